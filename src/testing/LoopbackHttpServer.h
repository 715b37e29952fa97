#pragma once
// A scriptable HTTP(S) server on 127.0.0.1 for tests, on an ephemeral port.
//
// Each request is recorded, then answered by the first queued response for its path (served once),
// else by the path's handler, else with 404. A response can stream its body as timed chunks,
// drop the connection after N body bytes, or stall (send nothing more for a while). Real short
// sleeps happen on the server's own threads. Thread-safe; the destructor stops the server and ends
// every stall at once.
//
//   auto server = LoopbackHttpServer::start();
//   server->enqueue("/v1/responses",
//                   ScriptedResponse::sse({"data: a\n\n", "data: b\n\n"}, 50ms));
//   client->send({.url = server->url("/v1/responses"), .method = "POST"});
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ondrel::testing {

class TestCertificates;

// Holds a streamed body before a chunk until the test opens it, so a test can look at what a
// client made of the first part of a stream while the rest is held back. Thread-safe.
class ResponseGate {
 public:
  void open();
  bool isOpen() const;
  // Waits up to `timeout` for the gate to open; true when it is open.
  bool waitOpen(std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable opened_;
  bool open_ = false;
};

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as sent: path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // empty for a multipart form, whose parts are below
  struct FormPart {
    std::string name;
    std::string filename;
    std::string contentType;
    std::string content;
  };
  std::vector<FormPart> formParts;

  // The first header with this name (case-insensitive), or "".
  std::string header(std::string_view name) const;
};

struct ScriptedResponse {
  struct Chunk {
    std::string bytes;
    std::chrono::milliseconds delayBefore{0};
    std::shared_ptr<ResponseGate> gateBefore;  // the chunk waits for it to open
  };

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string contentType = "text/plain";
  std::vector<Chunk> chunks;
  // Close the connection once this many body bytes went out (declares the full Content-Length,
  // so the client sees a truncated body).
  std::optional<std::size_t> dropAfterBytes;
  // After the chunks, keep the connection open without sending anything for this long, then close.
  std::optional<std::chrono::milliseconds> stallFor;

  static ScriptedResponse text(std::string body, int status = 200);
  static ScriptedResponse json(std::string body, int status = 200);
  // Server-sent events: each item is written as one chunk, `gap` apart (the first at once).
  static ScriptedResponse sse(std::vector<std::string> events,
                              std::chrono::milliseconds gap = std::chrono::milliseconds(0));
  static ScriptedResponse redirect(int status, std::string location);

  ScriptedResponse& header(std::string name, std::string value);
  ScriptedResponse& withContentType(std::string type);
  ScriptedResponse& chunk(std::string bytes,
                          std::chrono::milliseconds delayBefore = std::chrono::milliseconds(0));
  ScriptedResponse& dropConnectionAfter(std::size_t bytes);
  ScriptedResponse& stall(std::chrono::milliseconds duration);
  // Sends chunks before `chunkIndex` at once and the rest only once `gate` is open (or the server
  // stops).
  ScriptedResponse& holdBefore(std::size_t chunkIndex, std::shared_ptr<ResponseGate> gate);

  std::size_t bodySize() const;
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

  // Plain HTTP. Throws std::runtime_error when it cannot listen.
  static std::unique_ptr<LoopbackHttpServer> start();
  // HTTPS with the server certificate of `certificates` (which must outlive the server).
  static std::unique_ptr<LoopbackHttpServer> startTls(const TestCertificates& certificates);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" (https for the TLS variant).
  std::string baseUrl() const;
  // The base URL followed by `pathAndQuery` (which starts with "/").
  std::string url(std::string_view pathAndQuery) const;
  // The same address spelled with the host name "localhost".
  std::string localhostUrl(std::string_view pathAndQuery) const;

  void enqueue(std::string path, ScriptedResponse response);
  void setHandler(std::string path, Handler handler);

  std::vector<RecordedRequest> requests() const;
  std::size_t requestCount() const;
  // Forgets the requests recorded so far (and their count), so that a long run keeps none.
  void clearRequests();
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
  // Responses whose write failed because the client had closed the connection.
  std::size_t clientDisconnects() const;
  bool waitForClientDisconnects(std::size_t count, std::chrono::milliseconds timeout) const;

  struct Impl;
  explicit LoopbackHttpServer(std::unique_ptr<Impl> impl);
  void setEndpoint(std::uint16_t port, bool tls) {
    port_ = port;
    tls_ = tls;
  }

 private:
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
  bool tls_ = false;
};

}  // namespace ondrel::testing
