#pragma once
// DeepSeek's two web tools over its HTTPS API, authorised with the user's DeepSeek API key: a page
// reader ("fetch") and a web search ("search"). The client posts a JSON body to one tool endpoint
// and maps HTTP failures to `DeepSeekWebToolsError`; the two services turn the answers into a
// fetched page and a search result. The key is read on every call; nothing is cached.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ai/core/credentials/CredentialStoring.h"
#include "platform/HttpClient.h"
#include "web/WebFetchProviding.h"
#include "web/WebServiceError.h"
#include "websearch/WebSearchTypes.h"

namespace ondrel {

struct DeepSeekWebToolsErrorTraits {
  enum class Kind {
    failed,
    missingAPIKey,
    emptyQuery,
    invalidURL,
    insufficientBalance,
    rateLimited,
    noResults,
    emptyPage
  };
  static std::string describe(Kind kind, int status, const std::string& message);
};
using DeepSeekWebToolsError = WebServiceError<DeepSeekWebToolsErrorTraits>;

class DeepSeekWebToolsClient {
 public:
  // The web tools' base (its path is "/v1/tools/") on the public API host unless the build names
  // another; tests pass a loopback server.
  static std::string defaultBaseURL();

  DeepSeekWebToolsClient(std::shared_ptr<const CredentialStoring> keychain,
                         std::shared_ptr<platform::HttpClient> http,
                         std::string baseURL = defaultBaseURL());

  // POSTs `body` (JSON) to the endpoint "fetch" or "search"; returns the answer's body.
  platform::Task<std::string> post(std::string endpoint, std::string body,
                                   double timeoutSeconds) const;

 private:
  std::shared_ptr<const CredentialStoring> keychain_;
  std::shared_ptr<platform::HttpClient> http_;
  std::string baseURL_;
};

class DeepSeekFetchService : public WebFetchProviding {
 public:
  static constexpr std::size_t urlLimit = 8192;
  static constexpr std::size_t markdownLimit = 20000;

  explicit DeepSeekFetchService(DeepSeekWebToolsClient client, double timeoutSeconds = 20);

  platform::Task<WebFetchedPage> fetch(std::string url) override;

  // The URL as given when it is a public http(s) URL of at most 8,192 characters without user
  // name or password; `invalidURL` otherwise.
  static std::string validatedURL(const std::string& url);
  static WebFetchedPage makePage(std::string_view body, const std::string& url);

 private:
  DeepSeekWebToolsClient client_;
  double timeoutSeconds_;
};

class DeepSeekSearchService : public WebSearchProviding {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  static constexpr std::size_t queryScalarLimit = 128;
  static constexpr std::size_t snippetLimit = 500;
  static constexpr std::size_t excerptLimit = 8000;

  DeepSeekSearchService(DeepSeekWebToolsClient client, Clock now, double timeoutSeconds = 15);

  WebSearchProviderCapabilities capabilities() const override { return {true}; }
  platform::Task<WebSearchResult> search(WebSearchRequest request) override;

  // The JSON body: "query" (with the operators, at most 128 scalars), "count", "need_content".
  static std::string makeRequestBody(const std::string& query, int limit,
                                     std::optional<WebSearchFreshness> freshness,
                                     const std::optional<std::string>& language,
                                     std::chrono::system_clock::time_point now);
  static std::optional<std::string> languageOperator(std::string_view language);
  static std::string afterOperator(WebSearchFreshness freshness,
                                   std::chrono::system_clock::time_point now);
  static WebSearchResult makeResult(std::string_view body, const std::string& query, int limit);

 private:
  platform::Task<WebSearchResult> attempt(const WebSearchRequest& request) const;

  DeepSeekWebToolsClient client_;
  Clock now_;
  double timeoutSeconds_;
};

}  // namespace ondrel
