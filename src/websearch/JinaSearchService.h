#pragma once
// The web-search backend over Jina Search: one GET with the query, answered with hits that carry
// the page text, so its snippets come with page excerpts. Freshness and language are not sent.
// The key is read from the credential store on every call; nothing is retried.
#include <memory>
#include <string>

#include "ai/core/credentials/CredentialStoring.h"
#include "platform/HttpClient.h"
#include "web/WebServiceError.h"
#include "websearch/WebSearchTypes.h"

namespace ondrel {

struct JinaSearchErrorTraits {
  enum class Kind { failed, missingAPIKey, invalidURL, noResults };
  static std::string describe(Kind kind, int status, const std::string& message);
};
using JinaSearchServiceError = WebServiceError<JinaSearchErrorTraits>;

class JinaSearchService : public WebSearchProviding {
 public:
  static constexpr std::size_t snippetLimit = 500;
  static constexpr std::size_t excerptLimit = 8000;
  // The service's public host unless the build names another; tests pass a loopback server.
  static std::string defaultBaseURL();

  JinaSearchService(std::shared_ptr<const CredentialStoring> keychain,
                    std::shared_ptr<platform::HttpClient> http,
                    std::string baseURL = defaultBaseURL(), double timeoutSeconds = 10);

  WebSearchProviderCapabilities capabilities() const override { return {true}; }
  platform::Task<WebSearchResult> search(WebSearchRequest request) override;
  // What the settings pane's key check calls (query "example", limit 1).
  platform::Task<WebSearchResult> search(std::string query, int limit);

  // The message of a failed response's body.
  static std::string errorMessage(std::string_view body);

 private:
  std::shared_ptr<const CredentialStoring> keychain_;
  std::shared_ptr<platform::HttpClient> http_;
  std::string baseURL_;
  double timeoutSeconds_;
};

}  // namespace ondrel
