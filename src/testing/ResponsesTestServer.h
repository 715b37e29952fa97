#pragma once
// A loopback server speaking the streamed Responses format, for provider tests: scripted replies
// are sequences of real Responses events (text deltas, reasoning summaries, web-search calls,
// function calls, image results, completion with usage, failures), each written as one
// server-sent event, plus error replies with any status and headers.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "testing/LoopbackHttpServer.h"

namespace ondrel::testing {

class ResponsesTestServer {
 public:
  static std::unique_ptr<ResponsesTestServer> start(std::string path = "/v1/responses");

  // One "data:" event per JSON text (its "type" is also sent as the "event:" line).
  static std::vector<std::string> events(const std::vector<std::string>& jsonEvents);
  // The usual events of a plain answer: deltas, the done text and a completion with usage.
  static std::vector<std::string> textAnswer(const std::vector<std::string>& deltas,
                                             int inputTokens = 11, int outputTokens = 7);

  void enqueueEvents(const std::vector<std::string>& jsonEvents,
                     std::chrono::milliseconds gap = std::chrono::milliseconds(0));
  void enqueueError(int status, std::string body,
                    std::vector<std::pair<std::string, std::string>> headers = {});

  std::string baseUrl() const { return http_->baseUrl(); }
  LoopbackHttpServer& http() { return *http_; }
  const std::string& path() const { return path_; }

  ResponsesTestServer(std::unique_ptr<LoopbackHttpServer> http, std::string path)
      : http_(std::move(http)), path_(std::move(path)) {}

 private:
  std::unique_ptr<LoopbackHttpServer> http_;
  std::string path_;
};

}  // namespace ondrel::testing
