#pragma once
// The web-search backend over the Brave Search API's web-search endpoint. The result count is
// clamped to 1...10; the search language and country come from the planner's language tag and the
// interface language; a 422 about those parameters is retried once without them, and an empty
// result under a freshness filter once without the filter (at most four requests). The key is
// read from the credential store on every call.
#include <functional>
#include <memory>
#include <string>

#include "ai/core/credentials/CredentialStoring.h"
#include "platform/HttpClient.h"
#include "web/WebServiceError.h"
#include "websearch/WebSearchTypes.h"

namespace ondrel {

struct BraveSearchErrorTraits {
  enum class Kind { failed, missingAPIKey, invalidURL, noResults };
  static std::string describe(Kind kind, int status, const std::string& message);
};
using BraveSearchServiceError = WebServiceError<BraveSearchErrorTraits>;

class BraveSearchService : public WebSearchProviding {
 public:
  // The API's public host unless the build names another; tests pass a loopback server.
  static std::string defaultBaseURL();

  BraveSearchService(std::shared_ptr<const CredentialStoring> keychain,
                     std::shared_ptr<platform::HttpClient> http,
                     std::function<std::string()> interfaceLocale,
                     std::string baseURL = defaultBaseURL(), double timeoutSeconds = 5);

  WebSearchProviderCapabilities capabilities() const override { return {false}; }
  platform::Task<WebSearchResult> search(WebSearchRequest request) override;
  // Succeeds when a one-result search with the stored key returns a usable result.
  platform::Task<void> validateAPIKey();

  // The "search_lang" value for a locale identifier (or nothing).
  static std::optional<std::string> searchLanguage(std::string_view localeIdentifier);
  static std::optional<std::string> country(std::string_view localeIdentifier);
  static std::string errorMessage(std::string_view body);

 private:
  platform::Task<WebSearchResult> attempt(WebSearchRequest request, std::string key,
                                          std::string locale);
  platform::Task<WebSearchResult> send(const WebSearchRequest& request, const std::string& key,
                                       const std::string& locale, bool withLanguage);
  platform::Task<std::string> readKey() const;

  std::shared_ptr<const CredentialStoring> keychain_;
  std::shared_ptr<platform::HttpClient> http_;
  std::function<std::string()> interfaceLocale_;
  std::string baseURL_;
  double timeoutSeconds_;
};

}  // namespace ondrel
