#include "websearch/BraveSearchService.h"

#include <unicode/uloc.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_set>

#include "ai/core/credentials/CredentialStoreError.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/URL.h"
#include "platform/Unicode.h"
#include "platform/Utf8.h"
#include "web/WebText.h"
#include "websearch/internal/DecodedJSONBody.h"

#ifndef ONDREL_BRAVE_SEARCH_BASE_URL
#define ONDREL_BRAVE_SEARCH_BASE_URL "https://api.search.brave.com"
#endif

namespace ondrel {

namespace {

using platform::Task;

const std::unordered_set<std::string>& supportedLanguages() {
  static const std::unordered_set<std::string> languages{
      "ar", "eu", "bn", "bg", "ca", "hr", "cs", "da", "nl", "et", "fi", "fr", "gl", "de", "el",
      "gu", "he", "hi", "hu", "is", "it", "kn", "ko", "lv", "lt", "ms", "ml", "mr", "nb", "pl",
      "pa", "ro", "ru", "sr", "sk", "sl", "es", "sv", "ta", "te", "th", "tr", "uk", "vi"};
  return languages;
}

const std::unordered_set<std::string>& supportedCountries() {
  static const std::unordered_set<std::string> countries{
      "AR", "AU", "AT", "BE", "BR", "CA", "CL", "CN", "DK", "FI", "FR", "DE",
      "HK", "IN", "ID", "IT", "JP", "KR", "MY", "MX", "NL", "NZ", "NO", "PL",
      "PT", "PH", "RU", "SA", "ZA", "ES", "SE", "CH", "TW", "TR", "GB", "US"};
  return countries;
}

struct LocaleParts {
  std::string language, script, region;
};

LocaleParts parts(std::string_view identifier) {
  std::string id(identifier);
  std::ranges::replace(id, '-', '_');
  char buffer[64];
  LocaleParts result;
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = uloc_getLanguage(id.c_str(), buffer, sizeof buffer, &status);
  if (U_SUCCESS(status) && n > 0)
    result.language = platform::lowercasedASCII({buffer, std::size_t(n)});
  status = U_ZERO_ERROR;
  n = uloc_getScript(id.c_str(), buffer, sizeof buffer, &status);
  if (U_SUCCESS(status) && n > 0) result.script.assign(buffer, std::size_t(n));
  status = U_ZERO_ERROR;
  n = uloc_getCountry(id.c_str(), buffer, sizeof buffer, &status);
  if (U_SUCCESS(status) && n > 0) {
    result.region.assign(buffer, std::size_t(n));
    std::ranges::transform(result.region, result.region.begin(), ::toupper);
  }
  return result;
}

bool isParameterValidationMessage(std::string_view message) {
  std::string lower = platform::lowercasedASCII(message);
  if (lower.find("subscription token") != std::string::npos) return false;
  if (lower.find("invalid token") != std::string::npos) return false;
  for (const char* word : {"search_lang", "country", "validate request parameter", "validation",
                           "cache-control", "unprocessable"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::string BraveSearchErrorTraits::describe(Kind kind, int status, const std::string& message) {
  switch (kind) {
    case Kind::missingAPIKey:
      return platform::localized("Add a Brave Search API key in Settings first.");
    case Kind::invalidURL:
      return platform::localized("Brave Search URL is invalid.");
    case Kind::failed:
      return platform::localized("Brave Search returned status ") + std::to_string(status) + ": " +
             message;
    case Kind::noResults:
      return platform::localized("Brave Search did not return any web results.");
  }
  return {};
}

std::string BraveSearchService::defaultBaseURL() { return ONDREL_BRAVE_SEARCH_BASE_URL; }

BraveSearchService::BraveSearchService(std::shared_ptr<const CredentialStoring> keychain,
                                       std::shared_ptr<platform::HttpClient> http,
                                       std::function<std::string()> interfaceLocale,
                                       std::string baseURL, double timeoutSeconds)
    : keychain_(std::move(keychain)),
      http_(std::move(http)),
      interfaceLocale_(std::move(interfaceLocale)),
      baseURL_(std::move(baseURL)),
      timeoutSeconds_(timeoutSeconds) {}

std::optional<std::string> BraveSearchService::searchLanguage(std::string_view identifier) {
  LocaleParts p = parts(identifier);
  if (p.language.empty()) return std::nullopt;
  if (p.language == "zh") {
    if (p.script == "Hant") return "zh-hant";
    if (p.script == "Hans") return "zh-hans";
    return (p.region == "TW" || p.region == "HK" || p.region == "MO") ? "zh-hant" : "zh-hans";
  }
  if (p.language == "ja") return "jp";
  if (p.language == "no" || p.language == "nn") return "nb";
  if (p.language == "pt") return p.region == "PT" ? "pt-pt" : "pt-br";
  if (p.language == "en") return p.region == "GB" ? "en-gb" : "en";
  if (supportedLanguages().contains(p.language)) return p.language;
  return std::nullopt;
}

std::optional<std::string> BraveSearchService::country(std::string_view identifier) {
  LocaleParts p = parts(identifier);
  if (supportedCountries().contains(p.region)) return p.region;
  return std::nullopt;
}

std::string BraveSearchService::errorMessage(std::string_view body) {
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (!json.is_discarded() && json.is_object()) {
    if (auto e = json.find("error"); e != json.end() && e->is_object()) {
      std::optional<std::string> main;
      for (const char* key : {"detail", "message", "code"}) {
        if (auto v = e->find(key); v != e->end() && v->is_string()) {
          main = v->get<std::string>();
          break;
        }
      }
      std::vector<std::string> details;
      if (auto meta = e->find("meta"); meta != e->end() && meta->is_object()) {
        if (auto errors = meta->find("errors"); errors != meta->end() && errors->is_array()) {
          for (const auto& item : *errors) {
            if (!item.is_object()) continue;
            if (auto loc = item.find("loc"); loc != item.end() && loc->is_array()) {
              std::string path;
              for (const auto& piece : *loc) {
                if (!path.empty()) path += ".";
                path += piece.is_string() ? piece.get<std::string>() : piece.dump();
              }
              if (!path.empty()) details.push_back(path);
            }
            for (const char* key : {"msg", "type"}) {
              if (auto v = item.find(key);
                  v != item.end() && v->is_string() && !v->get<std::string>().empty())
                details.push_back(v->get<std::string>());
            }
          }
        }
      }
      std::string joined;
      for (const auto& d : details) joined += (joined.empty() ? "" : " ") + d;
      if (main && !joined.empty()) return *main + " " + joined;
      if (main) return *main;
      if (!joined.empty()) return joined;
    }
    if (auto m = json.find("message"); m != json.end() && m->is_string())
      return m->get<std::string>();
    if (auto m = json.find("error"); m != json.end() && m->is_string())
      return m->get<std::string>();
  }
  if (platform::isValidUTF8(body)) return std::string(body);
  return "Unknown error";
}

Task<std::string> BraveSearchService::readKey() const {
  auto stored = keychain_->readString(CredentialAccount::kBraveSearchAPIKey);
  if (!stored) throw stored.error();
  std::string key = stored->has_value() ? normalizedAPIKey(**stored) : "";
  if (key.empty()) throw BraveSearchServiceError(BraveSearchServiceError::Kind::missingAPIKey);
  co_return key;
}

Task<WebSearchResult> BraveSearchService::search(WebSearchRequest request) {
  std::string key = co_await readKey();
  std::string locale = interfaceLocale_ ? interfaceLocale_() : "en_US";
  try {
    co_return co_await attempt(request, key, locale);
  } catch (const BraveSearchServiceError& error) {
    if (error.kind != BraveSearchServiceError::Kind::noResults || !request.freshness) throw;
  }
  request.freshness.reset();
  co_return co_await attempt(request, key, locale);
}

Task<void> BraveSearchService::validateAPIKey() {
  std::string key = co_await readKey();
  std::string locale = interfaceLocale_ ? interfaceLocale_() : "en_US";
  co_await attempt(WebSearchRequest{"Ondrel", 1, std::nullopt, std::nullopt}, key, locale);
}

Task<WebSearchResult> BraveSearchService::attempt(WebSearchRequest request, std::string key,
                                                  std::string locale) {
  try {
    co_return co_await send(request, key, locale, true);
  } catch (const BraveSearchServiceError& error) {
    if (error.kind != BraveSearchServiceError::Kind::failed || error.status != 422 ||
        !isParameterValidationMessage(error.message))
      throw;
  }
  co_return co_await send(request, key, locale, false);
}

Task<WebSearchResult> BraveSearchService::send(const WebSearchRequest& request,
                                               const std::string& key, const std::string& locale,
                                               bool withLanguage) {
  using Error = BraveSearchServiceError;
  auto url = platform::URL::parse(baseURL_);
  if (url) url = url->withPath("/res/v1/web/search");
  auto add = [&](std::string_view name, std::string_view value) {
    if (url) url = url->appendingQueryItem(name, value);
  };
  add("q", request.query);
  add("count", std::to_string(std::clamp(request.limit, 1, 10)));
  add("text_decorations", "false");
  if (request.freshness) add("freshness", rawValue(*request.freshness));
  if (withLanguage) {
    std::optional<std::string> language;
    if (request.language) {
      std::string tag = platform::trimmed(*request.language);
      if (!tag.empty() && platform::lowercasedASCII(tag) != "zh") language = searchLanguage(tag);
    }
    if (!language) language = searchLanguage(locale);
    add("search_lang", language.value_or("en"));
    if (auto c = country(locale)) add("country", *c);
  }
  if (!url) throw Error(Error::Kind::invalidURL);

  platform::HttpRequest http;
  http.url = url->string();
  http.headers = {
      {"X-Subscription-Token", key}, {"Accept", "application/json"}, {"Cache-Control", "no-cache"}};
  http.idleTimeoutSeconds = timeoutSeconds_;
  auto response = co_await http_->data(std::move(http));
  int status = response.response.statusCode;
  if (status < 200 || status > 299)
    throw Error(Error::Kind::failed, status, errorMessage(response.body));

  auto json = websearch_internal::decodedJSONBody(response.body);
  std::vector<WebSearchSnippet> snippets;
  if (auto web = json.find("web"); web != json.end()) {
    auto found = web->is_object() ? web->find("results") : web->end();
    if (found == web->end()) websearch_internal::malformedBody("web.results");
    const auto& results = *found;
    for (const auto& item : results) {
      if (!item.is_object()) continue;
      auto u = item.find("url");
      if (u == item.end() || !u->is_string()) continue;
      std::string link = platform::trimmed(u->get<std::string>());
      if (link.empty() || !ChatMessage::WebSearchSource::isHTTPURL(link)) continue;
      std::string title;
      if (auto t = item.find("title"); t != item.end() && t->is_string())
        title = platform::trimmed(t->get<std::string>());
      if (title.empty()) title = displayHost(link);
      std::string text;
      if (auto d = item.find("description"); d != item.end() && d->is_string())
        text = platform::trimmed(d->get<std::string>());
      snippets.push_back({title, link, text, std::nullopt});
    }
  }
  snippets = deduplicatedSnippets(snippets);
  if (snippets.empty()) throw Error(Error::Kind::noResults);
  auto sources = sourcesForSnippets(snippets, false);
  co_return WebSearchResult{request.query, std::move(sources), std::move(snippets)};
}

}  // namespace ondrel
