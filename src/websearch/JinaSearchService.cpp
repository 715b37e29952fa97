/*
 * Runs one web search and turns the JSON answer into snippets with page excerpts. search checks
 * the key and the query, builds the URL, awaits the reply, and passes the items of "data" one at a
 * time to jinaSnippetFrom, which drops those without a usable URL. makeWebSearchResult then builds
 * the result from what is left. A bad status, a missing key, a blank query and an empty result
 * become JinaSearchServiceError, while credential, transport and decoding errors keep their own
 * types.
 */
#include "websearch/JinaSearchService.h"

#include <nlohmann/json.hpp>

#include "platform/Localization.h"
#include "platform/Logger.h"
#include "platform/TextTrimming.h"
#include "platform/URL.h"
#include "platform/Utf8.h"
#include "web/WebText.h"
#include "websearch/internal/DecodedJSONBody.h"

#ifndef ONDREL_JINA_SEARCH_BASE_URL
#define ONDREL_JINA_SEARCH_BASE_URL "https://s.jina.ai"
#endif

namespace ondrel {

namespace {

using SearchError = JinaSearchServiceError;
using platform::Logger;

const Logger& jinaSearchLog() {
  static const Logger logger("JinaSearchService");
  return logger;
}

// A member of another type, such as null or a number, counts as missing, so one odd field doesn't
// fail the whole answer.
std::optional<std::string> stringMember(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The first line of the text that is not blank, trimmed.
std::string firstNonBlankLine(std::string_view text) {
  std::size_t start = 0;
  // Runs one step past the end, where a break of length 1 is assumed, so that a last line without
  // a break is examined too.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    std::size_t length = i < text.size() ? webtext::lineBreakLength(text, i) : 1;
    if (length == 0) continue;
    std::string line = platform::trimmed(text.substr(start, i - start));
    if (!line.empty()) return line;
    start = i + length;
    // The loop's ++i then lands exactly on start, past the whole break. In "\n \nLine two\nthree"
    // start moves from 0 to 1 to 3, and the break at 11 ends "Line two".
    i = start - 1;
  }
  return {};
}

// Text within the limit comes back untouched. Only a cut one is trimmed, since the cut may fall
// just after a space.
std::string cutText(std::string text, std::size_t limit) {
  std::string prefix = webtext::prefixCharacters(text, limit);
  if (prefix.size() == text.size()) return text;
  return platform::trimmed(prefix);
}

// Only the URL is required. A blank description is replaced by the page's first non-blank line, a
// blank title by the URL's host, and a blank page leaves the excerpt unset.
std::optional<WebSearchSnippet> jinaSnippetFrom(const nlohmann::json& item) {
  if (!item.is_object()) return std::nullopt;
  auto rawURL = stringMember(item, "url");
  if (!rawURL) return std::nullopt;
  std::string url = platform::trimmed(*rawURL);
  if (url.empty() || !ChatMessage::WebSearchSource::isHTTPURL(url)) return std::nullopt;
  std::string page = platform::trimmed(stringMember(item, "content").value_or(""));
  std::string text = platform::trimmed(stringMember(item, "description").value_or(""));
  if (text.empty()) text = firstNonBlankLine(page);
  text = cutText(std::move(text), JinaSearchService::snippetLimit);
  std::string title = platform::trimmed(stringMember(item, "title").value_or(""));
  if (title.empty()) title = displayHost(url);
  std::optional<std::string> excerpt;
  // Moves page away, so the description fallback above has to run first.
  if (!page.empty()) excerpt = cutText(std::move(page), JinaSearchService::excerptLimit);
  return WebSearchSnippet{std::move(title), std::move(url), std::move(text), std::move(excerpt)};
}

}  // namespace

std::string JinaSearchErrorTraits::describe(Kind kind, int status, const std::string& message) {
  switch (kind) {
    case Kind::failed:
      return platform::localized("Jina Search returned status ") + std::to_string(status) + ": " +
             message;
    case Kind::missingAPIKey:
      return platform::localized("Add a Jina Search API key in Settings first.");
    case Kind::invalidURL:
      return platform::localized("Jina Search URL is invalid.");
    case Kind::noResults:
      return platform::localized("Jina Search did not return any web results.");
  }
  return {};
}

std::string JinaSearchService::defaultBaseURL() { return ONDREL_JINA_SEARCH_BASE_URL; }

JinaSearchService::JinaSearchService(std::shared_ptr<const CredentialStoring> keychain,
                                     std::shared_ptr<platform::HttpClient> http,
                                     std::string baseURL, double timeoutSeconds)
    : keychain_(std::move(keychain)),
      http_(std::move(http)),
      baseURL_(std::move(baseURL)),
      timeoutSeconds_(timeoutSeconds) {}

// Keys are tried in this order, so {"readableMessage":"Key revoked","message":"401"} gives "Key
// revoked". A body without a string under one of them is returned whole if it is valid UTF-8.
std::string JinaSearchService::errorMessage(std::string_view body) {
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (!json.is_discarded() && json.is_object()) {
    for (const char* key : {"readableMessage", "message", "error", "name"}) {
      if (auto value = stringMember(json, key)) return *value;
    }
  }
  return platform::isValidUTF8(body) ? std::string(body) : "Unknown error";
}

// Passes on the query and the limit only; the request's other fields end here.
platform::Task<WebSearchResult> JinaSearchService::search(WebSearchRequest request) {
  co_return co_await search(std::move(request.query), request.limit);
}

platform::Task<WebSearchResult> JinaSearchService::search(std::string query, int limit) {
  auto stored = keychain_->readString(CredentialAccount::kJinaSearchAPIKey);
  if (!stored) throw stored.error();
  std::string key = stored->has_value() ? normalizedAPIKey(**stored) : "";
  // The key is mandatory and is tested before the query, so when both are missing the caller hears
  // about the key.
  if (key.empty()) throw SearchError(SearchError::Kind::missingAPIKey);

  std::string searched = platform::trimmed(query);
  // A blank query shares the kind used for a base URL that can't be built.
  if (searched.empty()) throw SearchError(SearchError::Kind::invalidURL);
  auto url = platform::URL::parse(baseURL_);
  // Any path or query in the base URL is replaced. Once a step fails, url stays empty and the
  // later steps are skipped, so one check at the end covers the chain.
  if (url) url = url->withPath("/");
  if (url) url = url->withQuery(std::nullopt);
  if (url) url = url->appendingQueryItem("q", searched);
  if (!url) throw SearchError(SearchError::Kind::invalidURL);

  jinaSearchLog().info("Requesting web search via Jina Search hasAPIKey=", {Logger::pub("true")});
  platform::HttpRequest http;
  http.url = url->string();
  http.headers = {{"Accept", "application/json"}, {"Authorization", "Bearer " + key}};
  http.idleTimeoutSeconds = timeoutSeconds_;
  auto response = co_await http_->data(std::move(http));
  int status = response.response.statusCode;
  // A 429 has no kind of its own here; it is a failure with that status.
  if (status < 200 || status > 299)
    throw SearchError(SearchError::Kind::failed, status, errorMessage(response.body));

  auto json = websearch_internal::decodedJSONBody(response.body);
  std::vector<WebSearchSnippet> snippets;
  if (json.is_object()) {
    // A missing or null "data" means no hits and ends as noResults. Any other type that isn't an
    // array is a decoding error.
    if (auto data = json.find("data"); data != json.end() && !data->is_null()) {
      if (!data->is_array()) websearch_internal::malformedBody("data");
      for (const auto& item : *data) {
        if (auto snippet = jinaSnippetFrom(item)) snippets.push_back(std::move(*snippet));
      }
    }
  }
  // The result carries the query as typed, while the trimmed copy was sent. The limit isn't sent
  // either and applies only here.
  auto result = makeWebSearchResult(std::move(query), snippets, limit);
  if (result.sources.empty()) throw SearchError(SearchError::Kind::noResults);
  co_return result;
}

}  // namespace ondrel
