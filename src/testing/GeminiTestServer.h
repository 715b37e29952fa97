#pragma once
// A loopback server speaking the Gemini content-generation API: POST
// "/v1beta/models/<model>:generateContent" answered with whole reply documents (candidates with
// text parts, grounding chunks, usage metadata) or error documents.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/LoopbackHttpServer.h"

namespace ondrel::testing {

class GeminiTestServer {
 public:
  struct Source {
    std::string uri;
    std::string title;
  };
  struct Reply {
    // One candidate per element, each with one text part.
    std::vector<std::string> candidateTexts;
    std::vector<Source> grounding;
    std::optional<std::string> usageJSON;
  };

  static std::unique_ptr<GeminiTestServer> start();
  static std::string document(const Reply& reply);
  // "/v1beta/models/<encoded model>:generateContent"
  static std::string path(std::string_view encodedModel);

  void enqueue(std::string_view encodedModel, const Reply& reply);
  void enqueueError(std::string_view encodedModel, int status, std::string message);

  std::string baseUrl() const { return http_->baseUrl(); }
  LoopbackHttpServer& http() { return *http_; }

 private:
  explicit GeminiTestServer(std::unique_ptr<LoopbackHttpServer> http) : http_(std::move(http)) {}
  std::unique_ptr<LoopbackHttpServer> http_;
};

}  // namespace ondrel::testing
