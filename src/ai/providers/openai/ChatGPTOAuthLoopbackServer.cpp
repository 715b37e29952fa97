/*
 * Turns one browser redirect into one result for a waiting coroutine. `start` binds the listeners
 * and spawns an accept loop for each, every connection gets its own `handle` task, and
 * `parseCallback` judges the request before `finish` stores the outcome. `finish` and
 * `waitForCode` meet under `lock_`: whichever comes second finds what the other left, a result or
 * a continuation. Background tasks hold weak references, so they do not keep an abandoned server
 * alive.
 */
#include "ai/providers/openai/ChatGPTOAuthLoopbackServer.h"

#include <chrono>
#include <vector>

#include "platform/Localization.h"
#include "platform/Logger.h"
#include "platform/PercentEncoding.h"

namespace ondrel {
namespace {

const platform::Logger kLoopbackLog("ChatGPTOAuth");

using Error = ChatGPTOAuthLoopbackServerError;

}  // namespace

namespace {

// These English sentences are also what is passed to `localized` for lookup, so changing one
// changes the key.
std::string_view englishText(ChatGPTOAuthLoopbackServerError::Code code) {
  using Code = ChatGPTOAuthLoopbackServerError::Code;
  switch (code) {
    case Code::unavailable:
      return "Could not start the ChatGPT sign-in callback server.";
    case Code::timedOut:
      return "ChatGPT sign-in timed out.";
    case Code::invalidCallback:
      return "ChatGPT sign-in returned an invalid callback.";
    case Code::stateMismatch:
      return "ChatGPT sign-in could not verify the callback.";
  }
  return "";
}

}  // namespace

ChatGPTOAuthLoopbackServerError::ChatGPTOAuthLoopbackServerError(Code code)
    : UserFacingError(platform::localized(englishText(code))), code_(code) {}

std::shared_ptr<ChatGPTOAuthLoopbackServer> ChatGPTOAuthLoopbackServer::start(
    std::uint16_t port, std::string expectedState) {
  auto listener = platform::TcpListener::listen(port, platform::LoopbackAddress::ipv4);
  if (!listener) {
    kLoopbackLog.error(
        "Could not start the sign-in callback listener",
        {platform::Logger::pub(port), platform::Logger::pub(listener.error().posixError)});
    throw Error(Error::Code::unavailable);
  }
  // Asks for the port the IPv4 listener really got. With `port` 0 the system might pick 40001, and
  // passing 0 again could put ::1 on a different port from the one in the redirect.
  auto ipv6 = platform::TcpListener::listen((*listener)->port(), platform::LoopbackAddress::ipv6);
  if (!ipv6) {
    // IPv4 alone still serves a browser that resolves "localhost" to 127.0.0.1.
    kLoopbackLog.info("No IPv6 sign-in callback listener",
                      {platform::Logger::pub(ipv6.error().posixError)});
  }
  auto server = std::make_shared<ChatGPTOAuthLoopbackServer>(
      Private{}, *listener, ipv6 ? *ipv6 : nullptr, std::move(expectedState));
  // Held until both accept tasks are stored. A connection served at once may call `finish`, which
  // must wait here, or it would take empty tasks and leave the real ones uncancelled.
  std::lock_guard guard(server->lock_);
  auto acceptOn = [&](const std::shared_ptr<platform::TcpListener>& on) {
    return platform::spawnOnBackground(
        [weak = std::weak_ptr(server), connections = on->takeConnections()]() mutable {
          return acceptConnections(weak, std::move(connections));
        });
  };
  server->acceptTask_ = acceptOn(server->listener_);
  if (server->ipv6Listener_) server->ipv6AcceptTask_ = acceptOn(server->ipv6Listener_);
  return server;
}

// `port_` is read from the member, as the parameter is already moved from; this relies on
// `listener_` being declared before `port_`.
ChatGPTOAuthLoopbackServer::ChatGPTOAuthLoopbackServer(
    Private, std::shared_ptr<platform::TcpListener> listener,
    std::shared_ptr<platform::TcpListener> ipv6Listener, std::string expectedState)
    : listener_(std::move(listener)),
      ipv6Listener_(std::move(ipv6Listener)),
      expectedState_(std::move(expectedState)),
      port_(listener_->port()) {}

// Takes no lock: the last strong reference is gone, and the tasks can no longer lock their weak
// ones.
ChatGPTOAuthLoopbackServer::~ChatGPTOAuthLoopbackServer() {
  listener_->close();
  if (ipv6Listener_) ipv6Listener_->close();
  acceptTask_.cancel();
  ipv6AcceptTask_.cancel();
  timeoutTask_.cancel();
}

platform::Task<void> ChatGPTOAuthLoopbackServer::acceptConnections(
    std::weak_ptr<ChatGPTOAuthLoopbackServer> weak,
    platform::AsyncStream<std::shared_ptr<platform::TcpConnection>> connections) {
  // The loop ends when the stream has no further connection, or at the next connection once the
  // server is gone.
  while (auto connection = co_await connections.next()) {
    if (weak.expired()) co_return;
    // Each connection on its own, so a silent peer cannot hold up the browser's request.
    platform::spawnOnBackground(
        [weak, connection = *connection] { return handle(weak, connection); });
  }
}

// Reads, judges, replies and only then reports. Replying before `finish` lets the browser get its
// page before the waiting sign-in goes on, and a failed write does not lose the result.
platform::Task<void> ChatGPTOAuthLoopbackServer::handle(
    std::weak_ptr<ChatGPTOAuthLoopbackServer> weak,
    std::shared_ptr<platform::TcpConnection> connection) {
  std::string data;
  try {
    // A peer that connects and never sends its request gives up its connection after the read
    // timeout (cancelling the read closes the connection).
    auto reading = connection->read(kMaximumRequestBytes);
    auto watchdog = platform::spawn([reading]() mutable -> platform::Task<void> {
      co_await platform::sleepFor(std::chrono::seconds(kReadTimeoutSeconds));
      reading.cancel();
    });
    // The watchdog is cancelled on both ways out; otherwise its timer would stay pending for the
    // rest of the ten seconds.
    try {
      data = co_await reading;
    } catch (...) {
      watchdog.cancel();
      throw;
    }
    watchdog.cancel();
  } catch (const platform::CancellationError&) {
    // The read timeout ends up here. Rethrowing skips `finish`, so a silent peer does not use up
    // the server's single result.
    connection->close();
    throw;
  } catch (...) {
    // Other read errors count as an empty request, which `parseCallback` reports as
    // `invalidCallback`; unlike the timeout, this does end the server.
    data.clear();
  }
  auto server = weak.lock();
  if (!server) {
    connection->close();
    co_return;
  }
  auto parsed = parseCallback(data, server->expectedState_);
  // Gives up the strong reference so that a slow write to the browser does not keep the server
  // alive.
  server.reset();
  try {
    co_await connection->write(replyBytes(parsed ? kSuccessPage : kFailurePage));
  } catch (const platform::CancellationError&) {
    connection->close();
    throw;
  } catch (...) {
  }
  connection->close();
  if (auto owner = weak.lock()) {
    if (parsed) {
      owner->finish(Result(std::move(*parsed)));
    } else {
      owner->finish(Result(std::make_exception_ptr(parsed.error())));
    }
  }
}

// Checks run from the outside in: request line, path, `error`, `state`, then `code`. The order
// decides which error is reported: a request lacking both state and code is a `stateMismatch`,
// while one with a non-empty `error` is `invalidCallback` whatever its state.
std::expected<std::string, ChatGPTOAuthLoopbackServerError>
ChatGPTOAuthLoopbackServer::parseCallback(std::string_view data, std::string_view expectedState) {
  auto invalid = std::unexpected(Error(Error::Code::invalidCallback));
  if (data.empty()) return invalid;
  // Without a newline `find` gives `npos`, and the whole input is taken as the line.
  std::string_view line = data.substr(0, data.find('\n'));
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start < line.size()) {
    auto space = line.find(' ', start);
    if (space == std::string_view::npos) space = line.size();
    // Runs of spaces give no empty pieces. "GET /auth/callback?code=a%2Fb&state=S HTTP/1.1" yields
    // three pieces, of which the second is the target; its code decodes to "a/b".
    if (space > start) pieces.push_back(line.substr(start, space - start));
    start = space + 1;
  }
  if (pieces.size() < 2 || pieces[0] != "GET") return invalid;
  std::string_view target = pieces[1];
  if (target.empty() || target.front() != '/') return invalid;
  target = target.substr(0, target.find('#'));
  auto questionMark = target.find('?');
  // The path is decoded before the comparison, so the query must be cut off first or an encoded
  // "?" could move the split.
  auto path = platform::percentDecoded(target.substr(0, questionMark));
  if (!path || *path != kCallbackPath) return invalid;
  auto decoded = platform::decodedQueryItems(questionMark == std::string_view::npos
                                                 ? std::string_view()
                                                 : target.substr(questionMark + 1));
  if (!decoded) return invalid;
  const auto& items = *decoded;
  if (auto error = platform::firstQueryItem(items, "error");
      error && error->value && !error->value->empty()) {
    return invalid;
  }
  // Without a matching state the code could be anyone's: it is never accepted.
  auto state = platform::firstQueryItem(items, "state");
  if (expectedState.empty() || !state || !state->value || *state->value != expectedState) {
    return std::unexpected(Error(Error::Code::stateMismatch));
  }
  auto code = platform::firstQueryItem(items, "code");
  if (!code || !code->value || code->value->empty()) return invalid;
  return *code->value;
}

// The length is counted in bytes, as HTTP requires. The status is 200 for the failure page too;
// only the page tells the user of the failure.
std::string ChatGPTOAuthLoopbackServer::replyBytes(std::string_view page) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + std::string(page);
}

// Callers must have released `lock_`, since resuming may run code that calls back into the server.
void ChatGPTOAuthLoopbackServer::deliver(const platform::Continuation<std::string>& continuation,
                                         Result result) {
  if (auto* code = std::get_if<std::string>(&result)) {
    continuation.resume(std::move(*code));
  } else {
    continuation.resumeWithException(std::get<std::exception_ptr>(std::move(result)));
  }
}

// The first caller stores the result and takes the continuation and tasks out under the lock; the
// cancelling and resuming happen after it is released.
void ChatGPTOAuthLoopbackServer::finish(Result result) {
  std::optional<platform::Continuation<std::string>> continuation;
  platform::Task<void> timeout;
  platform::Task<void> accept;
  platform::Task<void> ipv6Accept;
  {
    std::lock_guard guard(lock_);
    if (completedResult_) return;
    // Stored before the timer is cancelled, because a cancelled timer still calls `finish` and
    // must find a result there. The copy stays for a later `waitForCode`.
    completedResult_ = result;
    continuation = std::exchange(continuation_, std::nullopt);
    timeout = std::exchange(timeoutTask_, {});
    accept = std::exchange(acceptTask_, {});
    ipv6Accept = std::exchange(ipv6AcceptTask_, {});
  }
  timeout.cancel();
  listener_->close();
  if (ipv6Listener_) ipv6Listener_->close();
  accept.cancel();
  ipv6Accept.cancel();
  if (continuation) deliver(*continuation, std::move(result));
}

bool ChatGPTOAuthLoopbackServer::isFinished() const {
  std::lock_guard guard(lock_);
  return completedResult_.has_value();
}

platform::Task<std::string> ChatGPTOAuthLoopbackServer::waitForCode(int timeoutSeconds) {
  // Keeps the server alive for as long as the wait lasts, even if the caller drops its own
  // reference.
  auto self = shared_from_this();
  co_return co_await platform::withContinuation<std::string>(
      [self, timeoutSeconds](platform::Continuation<std::string> continuation) {
        std::optional<Result> ready;
        platform::Task<void> previous;
        {
          // Looking for a result and leaving the continuation share one lock, so a result cannot
          // slip in between and leave the waiter asleep.
          std::lock_guard guard(self->lock_);
          if (self->completedResult_) {
            ready = self->completedResult_;
          } else {
            self->continuation_ = continuation;
            previous = std::exchange(self->timeoutTask_, {});
            self->timeoutTask_ = platform::spawnOnBackground(
                [weak = std::weak_ptr(self), timeoutSeconds]() -> platform::Task<void> {
                  try {
                    co_await platform::sleepFor(std::chrono::seconds(timeoutSeconds));
                  } catch (const platform::CancellationError&) {
                  }
                  if (auto server = weak.lock()) {
                    server->finish(Result(std::make_exception_ptr(Error(Error::Code::timedOut))));
                  }
                });
          }
        }
        previous.cancel();
        // A result that was already there is delivered once the lock is released, and no timer is
        // started.
        if (ready) deliver(continuation, std::move(*ready));
      });
}

}  // namespace ondrel
