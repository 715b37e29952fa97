/*
 * Turns one page URL into a title, a final URL and Markdown text by asking the reader endpoint for
 * it. fetch drives the work: it reads the key, refuses URLs that aren't public before anything is
 * sent, awaits the HTTP reply, and sorts the reply by status. A 2xx body goes to
 * parseReaderResponse, while a failing body goes to readerErrorMessage for its text. Failures
 * found here leave as JinaReaderServiceError; credential and transport errors pass through with
 * their own types.
 */
#include "websearch/JinaReaderService.h"

#include <nlohmann/json.hpp>

#include "platform/Localization.h"
#include "platform/Logger.h"
#include "platform/TextTrimming.h"
#include "platform/URL.h"
#include "platform/Utf8.h"
#include "web/PublicAddressPolicy.h"
#include "web/WebText.h"
#include "websearch/WebSearchTypes.h"

#ifndef ONDREL_JINA_READER_ENDPOINT
#define ONDREL_JINA_READER_ENDPOINT "https://r.jina.ai/"
#endif

namespace ondrel {

namespace {

using ReaderError = JinaReaderServiceError;
using platform::Logger;

const Logger& jinaReaderServiceLog() {
  static const Logger logger("JinaReaderService");
  return logger;
}

// The prefix must stand at the very start of the line, so "  Title: x" is no header. A blank value
// counts as absent, which lets a later line supply it: after "Title: " the line "Title: Docs"
// still gives "Docs".
std::optional<std::string> headerValue(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  std::string value = platform::trimmed(line.substr(prefix.size()));
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::string JinaReaderErrorTraits::describe(Kind kind, int status, const std::string& message) {
  switch (kind) {
    case Kind::failed:
      return platform::localized("Jina Reader returned status ") + std::to_string(status) + ": " +
             message;
    case Kind::invalidURL:
      return platform::localized("That link isn't a valid web address.");
    case Kind::rateLimited:
      return platform::localized(
          "Jina Reader is rate-limited right now. Add a Jina Reader API key in Settings for a "
          "higher limit.");
    case Kind::empty:
      return platform::localized("Jina Reader did not return any page content.");
  }
  return {};
}

std::string JinaReaderService::defaultEndpoint() { return ONDREL_JINA_READER_ENDPOINT; }

// The endpoint must end in "/", because fetch joins the page URL to it with no separator.
JinaReaderService::JinaReaderService(std::shared_ptr<const CredentialStoring> keychain,
                                     std::shared_ptr<platform::HttpClient> http,
                                     std::string endpoint, double timeoutSeconds)
    : keychain_(std::move(keychain)),
      http_(std::move(http)),
      endpoint_(std::move(endpoint)),
      timeoutSeconds_(timeoutSeconds) {}

// Walks the reply line by line and stops at the marker, so a "Title:" line inside the page text is
// never taken for a header. The first non-blank value of each header wins. A missing source line
// falls back to requestedURL, and a missing title stays empty.
WebFetchedPage JinaReaderService::parseReaderResponse(std::string_view reply,
                                                      const std::string& requestedURL) {
  std::optional<std::string> title, finalURL, markdown;
  std::size_t start = 0;
  while (start <= reply.size() && !markdown) {
    std::size_t end = start, length = 0;
    while (end < reply.size() && (length = webtext::lineBreakLength(reply, end)) == 0) ++end;
    std::string_view line = reply.substr(start, end - start);
    if (!title) title = headerValue(line, "Title:");
    if (!finalURL) finalURL = headerValue(line, "URL Source:");
    if (platform::trimmed(line) == "Markdown Content:") {
      // When the marker ends the reply with no line break after it, this gives an empty string
      // rather than no value. The fallback below then stays out of play and fetch reports the page
      // as empty.
      std::size_t after = end < reply.size() ? end + length : reply.size();
      markdown = webtext::prefixCharacters(platform::trimmed(reply.substr(after)), markdownLimit);
    }
    if (end >= reply.size()) break;
    start = end + length;
  }
  // Without a marker the whole reply is the page, header lines included: "Title: T\nplain text"
  // gives the title "T" and keeps both lines as Markdown.
  if (!markdown) markdown = webtext::prefixCharacters(platform::trimmed(reply), markdownLimit);
  return WebFetchedPage{requestedURL, finalURL.value_or(requestedURL), title, *markdown};
}

// Prefers "message" over "error" and accepts only strings, so {"error":{"code":1}} yields the raw
// body instead.
std::string JinaReaderService::readerErrorMessage(std::string_view body) {
  // The false turns off exceptions: a plain-text body gives a discarded value and falls through to
  // the raw text.
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (!json.is_discarded() && json.is_object()) {
    for (const char* key : {"message", "error"}) {
      if (auto it = json.find(key); it != json.end() && it->is_string())
        return it->get<std::string>();
    }
  }
  return platform::isValidUTF8(body) ? std::string(body) : "Unknown error";
}

// The URL is taken by value so that it lives in the coroutine's frame; it is still used for
// logging and parsing after the await.
platform::Task<WebFetchedPage> JinaReaderService::fetch(std::string url) {
  auto stored = keychain_->readString(CredentialAccount::kJinaReaderAPIKey);
  // Two layers are unwrapped here: the outer one holds a failed read, which is thrown, and the
  // inner one is empty when no key is stored, which is allowed.
  if (!stored) throw stored.error();
  std::string key = stored->has_value() ? normalizedAPIKey(**stored) : "";
  auto page = platform::URL::parse(url);
  // Only the page's address must be public. The endpoint isn't tested this way, so a loopback
  // endpoint works.
  if (!page || !isPublicWebURL(*page)) throw ReaderError(ReaderError::Kind::invalidURL);
  // The page URL goes after the endpoint as written: the reader reads it from its path.
  std::string readerURL = endpoint_ + url;
  if (!platform::URL::parse(readerURL)) throw ReaderError(ReaderError::Kind::invalidURL);
  platform::HttpRequest request;
  request.url = readerURL;
  request.headers = {{"Accept", "text/plain"}};
  if (!key.empty()) request.headers.add("Authorization", "Bearer " + key);
  request.idleTimeoutSeconds = timeoutSeconds_;
  jinaReaderServiceLog().info(
      "Requesting web page via Jina Reader url=",
      {Logger::priv(url), Logger::pub(" hasAPIKey="), Logger::pub(key.empty() ? "false" : "true")});
  platform::HttpDataResponse response;
  try {
    response = co_await http_->data(std::move(request));
  } catch (const std::exception& error) {
    jinaReaderServiceLog().error(
        "Jina Reader request threw url=",
        {Logger::priv(url), Logger::pub(" error="), Logger::priv(error.what())});
    // The bare throw keeps the exception's type, so callers can still catch a platform::HttpError
    // and read its code.
    throw;
  }
  int status = response.response.statusCode;
  // This must come before the range check, which would otherwise report 429 as a plain failure.
  if (status == 429) {
    jinaReaderServiceLog().error("Jina Reader rate-limited url=", {Logger::priv(url)});
    throw ReaderError(ReaderError::Kind::rateLimited);
  }
  if (status < 200 || status > 299) {
    std::string message = readerErrorMessage(response.body);
    jinaReaderServiceLog().error("Jina Reader request failed url=",
                                 {Logger::priv(url), Logger::pub(" status="), Logger::pub(status),
                                  Logger::pub(" message="), Logger::priv(message)});
    throw ReaderError(ReaderError::Kind::failed, status, message);
  }
  // A body that isn't valid UTF-8 is reported as empty too, so the parser only gets valid text.
  if (!platform::isValidUTF8(response.body) || platform::trimmed(response.body).empty()) {
    jinaReaderServiceLog().error("Jina Reader returned an empty body url=", {Logger::priv(url)});
    throw ReaderError(ReaderError::Kind::empty);
  }
  auto result = parseReaderResponse(response.body, url);
  // Catches what the check above lets through: a body such as "Title: T\nMarkdown Content:\n  "
  // isn't blank, but has nothing after its marker.
  if (result.markdown.empty()) {
    jinaReaderServiceLog().error("Jina Reader returned no markdown content url=",
                                 {Logger::priv(url)});
    throw ReaderError(ReaderError::Kind::empty);
  }
  jinaReaderServiceLog().info(
      "Fetched web page via Jina Reader url=",
      {Logger::priv(url), Logger::pub(" finalURL="), Logger::priv(result.finalURL),
       Logger::pub(" markdownBytes="), Logger::pub(static_cast<long>(result.markdown.size()))});
  co_return result;
}

}  // namespace ondrel
