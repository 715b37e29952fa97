/*
 * Turns a link into page text and a query into web snippets by posting small JSON bodies to
 * DeepSeek's tool endpoints. Both services check their input and build the body first, then hand
 * it to the shared client, which looks up the key, sends the request and turns HTTP statuses into
 * error kinds. The answer comes back as raw text and is decoded by static functions that need no
 * network. The services then reinterpret some outcomes: a 404 on a fetch becomes an empty page,
 * and a date-limited search without sources is tried again without the limit.
 */
#include "websearch/DeepSeekWebTools.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <ctime>

#include "ai/core/wire/ChatCompletionMessage.h"
#include "platform/Localization.h"
#include "platform/Logger.h"
#include "platform/TextTrimming.h"
#include "platform/URL.h"
#include "platform/Utf8.h"
#include "web/PublicAddressPolicy.h"
#include "web/WebText.h"
#include "websearch/internal/DecodedJSONBody.h"

#ifndef ONDREL_DEEPSEEK_WEB_TOOLS_BASE_URL
// A build definition of this macro replaces the default; its trailing slash may be left out
// because `post` adds one.
#define ONDREL_DEEPSEEK_WEB_TOOLS_BASE_URL "https://api.deepseek.com/v1/tools/"
#endif

namespace ondrel {

namespace {

using Error = DeepSeekWebToolsError;
using platform::Logger;

// As a function-local static the logger is built on first use, and the language makes that
// initialisation thread-safe.
const Logger& fetchLog() {
  static const Logger logger("DeepSeekFetchService");
  return logger;
}
const Logger& searchLog() {
  static const Logger logger("DeepSeekSearchService");
  return logger;
}

// A trimmed string member; absent when missing, not a string or blank.
std::optional<std::string> trimmedMember(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  std::string value = platform::trimmed(it->get<std::string>());
  if (value.empty()) return std::nullopt;
  return value;
}

// Text that fits is returned untouched; only a real cut is trimmed, because it may end right after
// a space.
std::string cut(std::string text, std::size_t limit) {
  std::string prefix = webtext::prefixCharacters(text, limit);
  if (prefix.size() == text.size()) return text;
  return platform::trimmed(prefix);
}

// Counts the bytes that start a scalar: UTF-8 continuation bytes have the form 10xxxxxx, so the
// mask gives 0x80 for them. "é" takes two bytes but counts once.
std::size_t scalarCount(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(
      text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The first `count` Unicode scalars of valid UTF-8.
std::string scalarPrefix(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // `seen` advances on lead bytes only, so the cut never falls inside a multi-byte sequence,
    // which `dump()` would later reject. With `count` 2, "aéb" stops at byte 3 and gives "aé".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count)
      return std::string(text.substr(0, i));
  }
  return std::string(text);
}

// Valid JSON that is not an object, such as `[1, 2]`, counts as malformed too, so callers can look
// up members directly.
nlohmann::json decodedObject(std::string_view body) {
  auto json = websearch_internal::decodedJSONBody(body);
  if (!json.is_object()) websearch_internal::malformedBody("answer");
  return json;
}

// An entry without an http(s) link is dropped; other gaps have fallbacks. The description prefers
// `snippet` to `summary`, the excerpt prefers `content` to `summary`, and the title falls back to
// the host. With only a link and `summary` "Sum", both description and excerpt become "Sum".
std::optional<WebSearchSnippet> snippetFrom(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto url = trimmedMember(entry, "url");
  if (!url || !ChatMessage::WebSearchSource::isHTTPURL(*url)) return std::nullopt;
  auto summary = trimmedMember(entry, "summary");
  // `value_or` copies the summary here, which leaves it intact for the excerpt below.
  std::string description =
      trimmedMember(entry, "snippet").value_or(summary.value_or(std::string()));
  description = cut(std::move(description), DeepSeekSearchService::snippetLimit);
  std::optional<std::string> excerpt;
  if (auto content = trimmedMember(entry, "content"))
    excerpt = cut(std::move(*content), DeepSeekSearchService::excerptLimit);
  else
    excerpt = summary;
  std::string dateLine;
  if (auto date = trimmedMember(entry, "date")) dateLine = "Published: " + *date + "\n";
  // The host is read while `url` still holds its text; the return statement moves it out.
  std::string title = trimmedMember(entry, "title").value_or(displayHost(*url));
  // The date line is added after the cut, so it does not count towards `excerptLimit`. Without an
  // excerpt the date is dropped.
  if (excerpt) excerpt = dateLine + *excerpt;
  return WebSearchSnippet{std::move(title), std::move(*url), std::move(description),
                          std::move(excerpt)};
}

}  // namespace

// Only `failed` uses `status` and `message`. The switch has no default, so compilers that check
// enum switches can point out a newly added kind.
std::string DeepSeekWebToolsErrorTraits::describe(Kind kind, int status,
                                                  const std::string& message) {
  switch (kind) {
    case Kind::failed:
      return platform::localized("DeepSeek returned status ") + std::to_string(status) + ": " +
             message;
    case Kind::missingAPIKey:
      return platform::localized("Add a DeepSeek API key in Settings first.");
    case Kind::emptyQuery:
      return platform::localized("Web search did not produce a query.");
    case Kind::invalidURL:
      return platform::localized("That link isn't a valid web address.");
    case Kind::insufficientBalance:
      return platform::localized(
          "Your DeepSeek balance is too low for web search. Top up your DeepSeek account and try "
          "again.");
    case Kind::rateLimited:
      return platform::localized(
          "DeepSeek web search is rate-limited right now. Try again in a moment.");
    case Kind::noResults:
      return platform::localized("DeepSeek Search did not return any web results.");
    case Kind::emptyPage:
      return platform::localized("DeepSeek Fetch did not return any page content.");
  }
  return {};
}

std::string DeepSeekWebToolsClient::defaultBaseURL() { return ONDREL_DEEPSEEK_WEB_TOOLS_BASE_URL; }

DeepSeekWebToolsClient::DeepSeekWebToolsClient(std::shared_ptr<const CredentialStoring> keychain,
                                               std::shared_ptr<platform::HttpClient> http,
                                               std::string baseURL)
    : keychain_(std::move(keychain)), http_(std::move(http)), baseURL_(std::move(baseURL)) {}

// The strings are taken by value because this is a coroutine: its frame then owns them across the
// suspension.
platform::Task<std::string> DeepSeekWebToolsClient::post(std::string endpoint, std::string body,
                                                         double timeoutSeconds) const {
  auto stored = keychain_->readString(CredentialAccount::kDeepSeekAIAPIKey);
  // A keychain that cannot be read keeps its own error; only an absent or blank key becomes
  // `missingAPIKey`.
  if (!stored) throw stored.error();
  // Trimming is the only clean-up of this key (it is the chat provider's key as well).
  std::string key = stored->has_value() ? platform::trimmed(**stored) : "";
  if (key.empty()) throw Error(Error::Kind::missingAPIKey);
  std::string base = baseURL_;
  if (!base.ends_with('/')) base += '/';
  platform::HttpRequest request;
  request.url = base + endpoint;
  request.method = "POST";
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + key}};
  request.body = std::move(body);
  request.idleTimeoutSeconds = timeoutSeconds;
  auto response = co_await http_->data(std::move(request));
  int status = response.response.statusCode;
  // These two statuses must be tested before the general range check, which would report them as
  // `failed`.
  if (status == 429) throw Error(Error::Kind::rateLimited);
  if (status == 402) throw Error(Error::Kind::insufficientBalance);
  if (status < 200 || status > 299)
    throw Error(Error::Kind::failed, status,
                ChatCompletionAPIErrorResponse::message(response.body));
  // A member of a local is not moved implicitly, so without `std::move` the whole body would be
  // copied.
  co_return std::move(response.body);
}

// Fetch.

DeepSeekFetchService::DeepSeekFetchService(DeepSeekWebToolsClient client, double timeoutSeconds)
    : client_(std::move(client)), timeoutSeconds_(timeoutSeconds) {}

// Runs before the key is read or anything is sent, so a refused link never leaves the program. The
// length is counted in scalars, not bytes.
std::string DeepSeekFetchService::validatedURL(const std::string& url) {
  if (scalarCount(url) > urlLimit) throw Error(Error::Kind::invalidURL);
  auto parsed = platform::URL::parse(url);
  if (!parsed || !isPublicWebURL(*parsed)) throw Error(Error::Kind::invalidURL);
  // A user name or password in the link never goes to the service (an empty user name with a
  // password included).
  std::size_t authority = url.find("://") + 3;
  std::string_view userInfo =
      std::string_view(url).substr(authority, url.find_first_of("/?#", authority) - authority);
  if (parsed->user() || userInfo.find('@') != std::string_view::npos)
    throw Error(Error::Kind::invalidURL);
  return url;
}

// Both URL fields receive the requested link. Blank content is an error, while a blank title is
// merely absent.
WebFetchedPage DeepSeekFetchService::makePage(std::string_view body, const std::string& url) {
  auto json = decodedObject(body);
  std::string content = trimmedMember(json, "content").value_or("");
  if (content.empty()) throw Error(Error::Kind::emptyPage);
  return WebFetchedPage{url, url, trimmedMember(json, "title"),
                        webtext::prefixCharacters(content, markdownLimit)};
}

platform::Task<WebFetchedPage> DeepSeekFetchService::fetch(std::string url) {
  std::string valid = validatedURL(url);
  fetchLog().info("Requesting web page via DeepSeek Fetch url=", {Logger::priv(valid)});
  std::string body = nlohmann::json{{"url", valid}}.dump();
  std::string answer;
  try {
    answer = co_await client_.post("fetch", std::move(body), timeoutSeconds_);
  } catch (const Error& error) {
    // Only a 404 is reinterpreted, as a page without readable content; other failures go on to the
    // caller unchanged.
    if (error.kind != Error::Kind::failed || error.status != 404) throw;
    fetchLog().error("DeepSeek Fetch found no readable content url=", {Logger::priv(valid)});
    throw Error(Error::Kind::emptyPage);
  }
  auto page = makePage(answer, valid);
  fetchLog().info("Fetched web page via DeepSeek Fetch url=",
                  {Logger::priv(valid), Logger::pub(" markdownBytes="),
                   Logger::pub(static_cast<long>(page.markdown.size()))});
  co_return page;
}

// Search.

DeepSeekSearchService::DeepSeekSearchService(DeepSeekWebToolsClient client, Clock now,
                                             double timeoutSeconds)
    : client_(std::move(client)), now_(std::move(now)), timeoutSeconds_(timeoutSeconds) {}

// Takes the first non-empty part between "-" or "_" and accepts it only if it is two letters:
// "_pt_BR" gives "lang:pt", while "eng" gives nothing and the search runs without a language.
std::optional<std::string> DeepSeekSearchService::languageOperator(std::string_view language) {
  std::string first;
  for (std::size_t i = 0; i < language.size(); ++i) {
    if (language[i] == '-' || language[i] == '_') {
      if (!first.empty()) break;
      continue;
    }
    first.push_back(language[i]);
  }
  if (first.size() != 2 || !std::ranges::all_of(first, [](char c) {
        return std::isalpha(static_cast<unsigned char>(c));
      }))
    return std::nullopt;
  return "lang:" + platform::lowercasedASCII(first);
}

// Steps back a fixed number of seconds (a month is 31 days, a year 365) and writes the date in
// UTC, so the machine's time zone has no effect. From 20 December 2026, 10:00 UTC, `week` gives
// "after:2026-12-13".
std::string DeepSeekSearchService::afterOperator(WebSearchFreshness freshness,
                                                 std::chrono::system_clock::time_point now) {
  long long window = 0;
  switch (freshness) {
    case WebSearchFreshness::day:
      window = 86400;
      break;
    case WebSearchFreshness::week:
      window = 604800;
      break;
    case WebSearchFreshness::month:
      window = 2678400;
      break;
    case WebSearchFreshness::year:
      window = 31536000;
      break;
  }
  std::time_t instant = std::chrono::system_clock::to_time_t(now - std::chrono::seconds(window));
  std::tm utc{};
  gmtime_r(&instant, &utc);
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &utc);
  return std::string("after:") + date;
}

std::string DeepSeekSearchService::makeRequestBody(const std::string& query, int limit,
                                                   std::optional<WebSearchFreshness> freshness,
                                                   const std::optional<std::string>& language,
                                                   std::chrono::system_clock::time_point now) {
  std::string suffix;
  if (language) {
    if (auto op = languageOperator(*language)) suffix = *op;
  }
  if (freshness) suffix += (suffix.empty() ? "" : " ") + afterOperator(*freshness, now);
  // The operators are kept whole and the user's words give way. "lang:de after:2025-12-20" has 24
  // scalars, plus one for the joining space, which leaves 103 of 128 for the text.
  std::size_t budget =
      suffix.empty() ? queryScalarLimit : queryScalarLimit - (scalarCount(suffix) + 1);
  // The inner trim keeps leading blanks from using up the budget; the outer one removes a space
  // left at the cut.
  std::string text = platform::trimmed(scalarPrefix(platform::trimmed(query), budget));
  // Checked before the suffix is added, otherwise a blank query would be sent as operators alone.
  if (text.empty()) throw Error(Error::Kind::emptyQuery);
  if (!suffix.empty()) text += " " + suffix;
  return nlohmann::json{
      {"query", text}, {"count", std::clamp(limit, 1, 50)}, {"need_content", true}}
      .dump();
}

WebSearchResult DeepSeekSearchService::makeResult(std::string_view body, const std::string& query,
                                                  int limit) {
  auto json = decodedObject(body);
  std::vector<WebSearchSnippet> snippets;
  // A missing or null `results` means no hits, which `attempt` reports as `noResults`; any other
  // non-array is a decoding error.
  if (auto results = json.find("results"); results != json.end() && !results->is_null()) {
    if (!results->is_array())
      throw nlohmann::json::type_error::create(302, "results is not an array", nullptr);
    for (const auto& entry : *results) {
      if (auto snippet = snippetFrom(entry)) snippets.push_back(std::move(*snippet));
    }
  }
  // The result carries the caller's query as given, without the trimming or operators of the text
  // that was sent.
  return makeWebSearchResult(query, snippets, limit);
}

// `request` may be a reference because `search` holds the object in its own frame and awaits this
// task before changing it.
platform::Task<WebSearchResult> DeepSeekSearchService::attempt(
    const WebSearchRequest& request) const {
  std::string body =
      makeRequestBody(request.query, request.limit, request.freshness, request.language, now_());
  searchLog().info("Requesting web search via DeepSeek Search hasFreshness=",
                   {Logger::pub(request.freshness ? "true" : "false")});
  std::string answer = co_await client_.post("search", std::move(body), timeoutSeconds_);
  auto result = makeResult(answer, request.query, request.limit);
  // Judged on the built result, so an answer whose entries were all dropped counts as empty too.
  if (result.sources.empty()) throw Error(Error::Kind::noResults);
  co_return result;
}

platform::Task<WebSearchResult> DeepSeekSearchService::search(WebSearchRequest request) {
  try {
    co_return co_await attempt(request);
  } catch (const Error& error) {
    // Only an empty result under a freshness limit falls through to the second attempt; rate
    // limits and other errors are rethrown at once.
    if (error.kind != Error::Kind::noResults || !request.freshness) throw;
  }
  // The retry stands outside the handler because `co_await` is not allowed inside a catch block.
  // With freshness cleared it runs once, and its error goes to the caller.
  request.freshness.reset();
  co_return co_await attempt(request);
}

}  // namespace ondrel
