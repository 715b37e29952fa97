/*
 * Runs an httplib server on a thread of its own and answers requests from scripts that tests build
 * with the chained ScriptedResponse calls. launch() routes the registered methods into
 * Impl::handle, which records the request, takes a script from scriptFor and either hands httplib
 * the whole body or lets writeBody stream it with delays, gates, drops and stalls. Queues,
 * handlers, records and the stopping flag sit in Impl behind one mutex, and one condition variable
 * wakes both tests waiting on counts and server threads in a pause. The destructor raises stopping
 * before it stops httplib and joins the thread.
 */
#include "testing/LoopbackHttpServer.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "testing/TestCertificates.h"

namespace ondrel::testing {

namespace {
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // The size check comes first because std::equal reads as many characters of b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values, which a plain char above 127 may be, hence
           // the casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return {};
}

// --- ScriptedResponse -------------------------------------------------------------------------

ScriptedResponse ScriptedResponse::text(std::string body, int status) {
  ScriptedResponse response;
  response.status = status;
  response.chunks.push_back({std::move(body), {}});
  return response;
}

ScriptedResponse ScriptedResponse::json(std::string body, int status) {
  // withContentType returns a reference into the temporary, and returning by value copies it
  // before the temporary dies.
  return text(std::move(body), status).withContentType("application/json");
}

ScriptedResponse ScriptedResponse::sse(std::vector<std::string> events,
                                       std::chrono::milliseconds gap) {
  ScriptedResponse response;
  response.contentType = "text/event-stream";
  for (std::size_t i = 0; i < events.size(); ++i) {
    // With three events and a 50 ms gap the delays are 0, 50 and 50, so the last is written about
    // 100 ms after the first.
    response.chunks.push_back({std::move(events[i]), i == 0 ? std::chrono::milliseconds(0) : gap});
  }
  return response;
}

ScriptedResponse ScriptedResponse::redirect(int status, std::string location) {
  ScriptedResponse response;
  response.status = status;
  response.header("Location", std::move(location));
  return response;
}

ScriptedResponse& ScriptedResponse::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

ScriptedResponse& ScriptedResponse::withContentType(std::string type) {
  contentType = std::move(type);
  return *this;
}

ScriptedResponse& ScriptedResponse::chunk(std::string bytes,
                                          std::chrono::milliseconds delayBefore) {
  chunks.push_back({std::move(bytes), delayBefore});
  return *this;
}

ScriptedResponse& ScriptedResponse::dropConnectionAfter(std::size_t bytes) {
  dropAfterBytes = bytes;
  return *this;
}

ScriptedResponse& ScriptedResponse::stall(std::chrono::milliseconds duration) {
  stallFor = duration;
  return *this;
}

ScriptedResponse& ScriptedResponse::holdBefore(std::size_t chunkIndex,
                                               std::shared_ptr<ResponseGate> gate) {
  // An index past the end is ignored without an error, so the chunks have to be added before the
  // gate is attached.
  if (chunkIndex < chunks.size()) chunks[chunkIndex].gateBefore = std::move(gate);
  return *this;
}

void ResponseGate::open() {
  {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  // Notified after the lock is released, so a woken waiter does not block on the mutex again.
  // Nothing sets open_ back to false: one gate can hold several chunks and lets them all through
  // for good.
  opened_.notify_all();
}

bool ResponseGate::isOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

bool ResponseGate::waitOpen(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate is checked before sleeping, so a gate opened earlier returns at once, and a
  // timeout reports the state at that moment.
  return opened_.wait_for(lock, timeout, [&] { return open_; });
}

std::size_t ScriptedResponse::bodySize() const {
  std::size_t total = 0;
  for (const auto& c : chunks) total += c.bytes.size();
  return total;
}

// --- Server -----------------------------------------------------------------------------------

struct LoopbackHttpServer::Impl {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;

  mutable std::mutex mutex;  // guards everything below
  // Shared by waiters with different conditions (stopping, request count, disconnect count), so it
  // is signalled with notify_all and waiters recheck their own predicate.
  mutable std::condition_variable changed;
  bool stopping = false;
  std::map<std::string, std::deque<ScriptedResponse>> queued;
  std::map<std::string, Handler> handlers;
  std::vector<RecordedRequest> requests;
  std::size_t clientDisconnects = 0;

  // Sleeps for `duration` unless the server stops first; false when it stops.
  bool pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex);
    // wait_for yields true when stopping was set and false when the full time passed, hence the
    // negation.
    return !changed.wait_for(lock, duration, [&] { return stopping; });
  }

  // Waits for the gate on the server's own thread; false when the server stops first.
  bool waitForGate(const ResponseGate& gate) {
    // The gate has its own condition variable, which the destructor cannot signal, so the wait is
    // cut into 20 ms slices with a look at stopping after each.
    while (!gate.waitOpen(std::chrono::milliseconds(20))) {
      std::lock_guard lock(mutex);
      if (stopping) return false;
    }
    return true;
  }

  // Reached from a failed write, so a client that leaves during a delay is noticed at the next
  // chunk, and one that leaves during the final stall is not counted.
  void noteDisconnect() {
    std::lock_guard lock(mutex);
    ++clientDisconnects;
    changed.notify_all();
  }

  ScriptedResponse scriptFor(const RecordedRequest& request) {
    Handler handler;
    {
      std::lock_guard lock(mutex);
      // Recorded before an answer is chosen, so waitForRequests can return while the response is
      // still being prepared or held.
      requests.push_back(request);
      changed.notify_all();
      auto queue = queued.find(request.path);
      // A used-up queue stays in the map as an empty entry, so finding the path is not enough; an
      // empty one falls through to the handler.
      if (queue != queued.end() && !queue->second.empty()) {
        ScriptedResponse next = std::move(queue->second.front());
        queue->second.pop_front();
        return next;
      }
      auto found = handlers.find(request.path);
      if (found != handlers.end()) handler = found->second;
    }
    // Called on a copy and without the lock, so a handler may itself call enqueue, setHandler or
    // requests; under the lock those would deadlock. Requests can run it concurrently, so state it
    // shares needs its own guard.
    if (handler) return handler(request);
    return ScriptedResponse::text("No script for " + request.path, 404);
  }

  // Writes the script's chunks; false when the connection is to be closed early.
  bool writeBody(const ScriptedResponse& script, httplib::DataSink& sink) {
    std::size_t sent = 0;
    for (const auto& chunk : script.chunks) {
      if (chunk.delayBefore.count() > 0 && !pause(chunk.delayBefore)) return false;
      if (chunk.gateBefore && !waitForGate(*chunk.gateBefore)) return false;
      std::string_view bytes = chunk.bytes;
      if (script.dropAfterBytes) {
        // The subtraction cannot wrap, because the loop returns as soon as sent reaches the limit.
        // With chunks of 4 and 6 bytes and a limit of 7, the first goes out whole, the second is
        // cut to 3 bytes, and the connection is then closed.
        bytes = bytes.substr(0, std::min(bytes.size(), *script.dropAfterBytes - sent));
      }
      if (!bytes.empty() && !sink.write(bytes.data(), bytes.size())) {
        noteDisconnect();
        return false;
      }
      sent += bytes.size();
      if (script.dropAfterBytes && sent >= *script.dropAfterBytes) return false;
    }
    if (script.stallFor) {
      pause(*script.stallFor);
      // False whether the stall ran out or the server is stopping: a stalled body is never
      // finished properly.
      return false;
    }
    return true;
  }

  void handle(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.path = request.path;
    recorded.target = request.target;
    recorded.body = request.body;
    for (const auto& [name, part] : request.files) {
      recorded.formParts.push_back({part.name, part.filename, part.content_type, part.content});
    }
    for (const auto& [name, value] : request.headers) {
      // httplib adds these itself; they were not on the wire.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
          name == "LOCAL_PORT") {
        continue;
      }
      recorded.headers.emplace_back(name, value);
    }
    // Shared with the content providers below, which httplib runs after this method has returned.
    auto script = std::make_shared<ScriptedResponse>(scriptFor(recorded));
    response.status = script->status;
    for (const auto& [name, value] : script->headers) response.set_header(name, value);

    // A single chunk without gate, delay, drop or stall can be sent whole with an ordinary
    // Content-Length; anything else needs writeBody.
    bool streams = script->chunks.size() > 1 ||
                   (!script->chunks.empty() && script->chunks[0].gateBefore) ||
                   script->dropAfterBytes || script->stallFor ||
                   (script->chunks.size() == 1 && script->chunks[0].delayBefore.count() > 0);
    if (!streams) {
      response.set_content(script->chunks.empty() ? std::string() : script->chunks[0].bytes,
                           script->contentType);
      return;
    }
    // Tested before the chunked case because truncation shows against a declared length: a 10-byte
    // body dropped after 4 announces 10 and delivers 4.
    if (script->dropAfterBytes) {
      response.set_content_provider(script->bodySize(), script->contentType,
                                    [this, script](size_t, size_t, httplib::DataSink& sink) {
                                      return writeBody(*script, sink);
                                    });
      return;
    }
    response.set_chunked_content_provider(script->contentType,
                                          [this, script](size_t, httplib::DataSink& sink) {
                                            // One call writes the entire script. Returning false
                                            // skips done(), so the client gets no terminating
                                            // chunk and sees an incomplete body.
                                            if (!writeBody(*script, sink)) return false;
                                            sink.done();
                                            return true;
                                          });
  }
};

LoopbackHttpServer::LoopbackHttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

namespace {
std::unique_ptr<LoopbackHttpServer> launch(std::unique_ptr<httplib::Server> server, bool tls);
}

std::unique_ptr<LoopbackHttpServer> LoopbackHttpServer::start() {
  return launch(std::make_unique<httplib::Server>(), false);
}

std::unique_ptr<LoopbackHttpServer> LoopbackHttpServer::startTls(
    const TestCertificates& certificates) {
  auto server = std::make_unique<httplib::SSLServer>(certificates.serverCertificateFile().c_str(),
                                                     certificates.serverKeyFile().c_str());
  if (!server->is_valid()) throw std::runtime_error("The TLS test server could not load its keys.");
  return launch(std::move(server), true);
}

namespace {
std::unique_ptr<LoopbackHttpServer> launch(std::unique_ptr<httplib::Server> server, bool tls) {
  auto impl = std::make_unique<LoopbackHttpServer::Impl>();
  // The routes and the thread keep this raw pointer. It stays valid when the unique_ptr moves into
  // the result, since the Impl itself does not move.
  auto* raw = impl.get();
  auto handler = [raw](const httplib::Request& request, httplib::Response& response) {
    raw->handle(request, response);
  };
  server->Get(".*", handler);
  server->Post(".*", handler);
  server->Put(".*", handler);
  server->Patch(".*", handler);
  server->Delete(".*", handler);
  server->Options(".*", handler);
  // In seconds; it keeps idle client connections from occupying server threads for long and
  // delaying the join at shutdown.
  server->set_keep_alive_timeout(1);
  server->set_tcp_nodelay(true);
  int port = server->bind_to_any_port("127.0.0.1");
  // Thrown before the thread exists, so unwinding has nothing to join.
  if (port <= 0) throw std::runtime_error("The test server could not listen on 127.0.0.1.");
  // The server has to be in place before the thread starts, because the thread reads it through
  // raw.
  impl->server = std::move(server);
  impl->thread = std::thread([raw] { raw->server->listen_after_bind(); });
  auto result = std::make_unique<LoopbackHttpServer>(std::move(impl));
  result->setEndpoint(static_cast<std::uint16_t>(port), tls);
  return result;
}
}  // namespace

LoopbackHttpServer::~LoopbackHttpServer() {
  {
    std::lock_guard lock(impl_->mutex);
    // Set before stop() so that pauses and gate waits end early; otherwise the join would last as
    // long as the longest stall or a gate that is never opened.
    impl_->stopping = true;
    impl_->changed.notify_all();
  }
  // stop() is a no-op until the listening thread has started.
  for (int i = 0; i < 500 && !impl_->server->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string LoopbackHttpServer::baseUrl() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string LoopbackHttpServer::url(std::string_view pathAndQuery) const {
  return baseUrl() + std::string(pathAndQuery);
}

std::string LoopbackHttpServer::localhostUrl(std::string_view pathAndQuery) const {
  return std::string(tls_ ? "https" : "http") + "://localhost:" + std::to_string(port_) +
         std::string(pathAndQuery);
}

void LoopbackHttpServer::enqueue(std::string path, ScriptedResponse response) {
  std::lock_guard lock(impl_->mutex);
  // Matched exactly against the request path, which has no query, so a key containing "?" would
  // not be found.
  impl_->queued[std::move(path)].push_back(std::move(response));
}

void LoopbackHttpServer::setHandler(std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handlers[std::move(path)] = std::move(handler);
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

void LoopbackHttpServer::clearRequests() {
  std::lock_guard lock(impl_->mutex);
  // Waits count from here on: after five requests and a clear, waitForRequests(1) waits for the
  // sixth.
  impl_->requests.clear();
  impl_->requests.shrink_to_fit();
}

std::size_t LoopbackHttpServer::requestCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests.size();
}

bool LoopbackHttpServer::waitForRequests(std::size_t count,
                                         std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

std::size_t LoopbackHttpServer::clientDisconnects() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->clientDisconnects;
}

bool LoopbackHttpServer::waitForClientDisconnects(std::size_t count,
                                                  std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->clientDisconnects >= count; });
}

}  // namespace ondrel::testing
