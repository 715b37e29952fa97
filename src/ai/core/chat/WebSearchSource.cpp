// The operations of ChatMessage::WebSearchSource: address checks, labels, description cleaning and
// the merge of two reports of one page.
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "ai/core/chat/ChatMessage.h"
#include "platform/TextTrimming.h"
#include "platform/URL.h"
#include "platform/Unicode.h"

namespace ondrel {

namespace {

// Bytes from 0x80 up are refused first, so a non-ASCII character fails whatever the locale makes
// of `isalnum`. A "%" passes without a look at the digits behind it.
bool isURLCharacter(unsigned char c) {
  if (c >= 0x80) return false;
  if (std::isalnum(c)) return true;
  return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

// Without repair: characters a URL cannot hold make the text unparsable.
std::optional<platform::URL> parseURL(std::string_view text) {
  if (!std::ranges::all_of(text, [](unsigned char c) { return isURLCharacter(c); })) {
    return std::nullopt;
  }
  return platform::URL::parse(text);
}

// Inner slashes stay: "/a//b/" becomes "a//b", and a text of slashes alone becomes empty.
std::string stripSlashes(std::string_view text) {
  std::size_t start = text.find_first_not_of('/');
  if (start == std::string_view::npos) return "";
  std::size_t end = text.find_last_not_of('/');
  return std::string(text.substr(start, end - start + 1));
}

// Full case folding lets one letter match two, as "ß" matches "SS". Nothing is normalized, so
// composed and decomposed accents still differ.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
  icu::UnicodeString left = icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), a.size()));
  icu::UnicodeString right = icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), b.size()));
  return left.caseCompare(right, U_FOLD_CASE_DEFAULT) == 0;
}

// A pattern or matching error gives back the text unchanged, so a failed cleaning step costs no
// content. In the replacement, "$" would refer to a capture group.
icu::UnicodeString replaceAll(const icu::UnicodeString& text, const icu::UnicodeString& pattern,
                              const icu::UnicodeString& replacement) {
  UErrorCode status = U_ZERO_ERROR;
  icu::RegexMatcher matcher(pattern, text, 0, status);
  if (U_FAILURE(status)) return text;
  icu::UnicodeString out = matcher.replaceAll(replacement, status);
  return U_FAILURE(status) ? text : out;
}

}  // namespace

// Returns the trimmed input itself rather than a rebuilt address, so its spelling survives the
// check.
std::optional<std::string> ChatMessage::WebSearchSource::httpURL(std::string_view text) {
  std::string candidate = platform::trimmed(text);
  if (candidate.empty()) return std::nullopt;
  auto parts = parseURL(candidate);
  if (!parts || (parts->scheme() != "http" && parts->scheme() != "https")) return std::nullopt;
  return candidate;
}

std::optional<std::string> ChatMessage::WebSearchSource::cleanedDescription(
    const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  icu::UnicodeString value = icu::UnicodeString::fromUTF8(*text);
  // Marked spans go first: one at the very front would otherwise keep the two patterns below, both
  // anchored at the start, from matching. A span without its end mark stays.
  value = replaceAll(value, icu::UnicodeString::fromUTF8("\uE200[^\uE201]*\uE201"), "");
  value = replaceAll(value, icu::UnicodeString::fromUTF8(R"((?i)^\s*\[wordlim:\s*\d+\]\s*)"), "");
  // Takes a whole run of such fields, each closed by a semicolon: "Published: May; Crawled: June;
  // Text" leaves "Text". A field without a semicolon is kept.
  value = replaceAll(
      value, icu::UnicodeString::fromUTF8(R"((?i)^\s*(?:(?:published|crawled):\s*[^;]+;\s*)+)"),
      "");
  value = replaceAll(value, icu::UnicodeString::fromUTF8(R"(\s+)"), " ");
  std::string utf8;
  value.toUTF8String(utf8);
  std::string result = platform::trimmed(utf8);
  if (result.empty()) return std::nullopt;
  auto boundaries = unicode::graphemeBoundaries(result);
  // boundaries holds the start offset of every character, then the end.
  if (boundaries.size() > 1001) result.resize(boundaries[1000]);
  return result;
}

// An address that does not parse is returned whole, so callers still have something to show.
std::string ChatMessage::WebSearchSource::displayHost() const {
  auto parts = parseURL(url);
  if (!parts) return url;
  if (parts->host().starts_with("www.")) return parts->host().substr(4);
  return parts->host();
}

std::string ChatMessage::WebSearchSource::displayName() const {
  std::string name = platform::trimmed(title);
  return name.empty() ? displayHost() : name;
}

// The path gets exactly one leading slash and no trailing one: "/docs/a/" gives "/docs/a". A root
// path adds nothing, so with a query "q=1" the result is "?q=1", and without a query it is absent.
std::optional<std::string> ChatMessage::WebSearchSource::pathAndQuery() const {
  auto parts = parseURL(url);
  if (!parts) return std::nullopt;
  std::string out;
  if (std::string path = stripSlashes(parts->path()); !path.empty()) out += "/" + path;
  if (parts->query()) {
    if (std::string query = platform::trimmed(*parts->query()); !query.empty()) out += "?" + query;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Ranks titles for `merged`: blank 0, the host 1, an address 2, the path 3, other wording 10. The
// host test comes first, so a title equal to an unparsable address scores 1, because `displayHost`
// returns that address.
int ChatMessage::WebSearchSource::titleQuality() const {
  std::string t = platform::trimmed(title);
  if (t.empty()) return 0;
  if (equalIgnoringCase(t, displayHost())) return 1;
  if (t == url) return 2;
  std::string lower = platform::lowercasedASCII(t);
  if (lower.starts_with("http://") || lower.starts_with("https://")) return 2;
  auto path = pathAndQuery();
  if (!path) return 10;
  if (t == *path || t.starts_with("/")) return 3;
  return 10;
}

// Drops a description that, once cleaned, merely repeats the label or the host, ignoring case.
std::optional<std::string> ChatMessage::WebSearchSource::displayDescription() const {
  std::string label =
      titleRepeatsAddress() ? displayHost() + pathAndQuery().value_or("") : displayName();
  auto cleaned = cleanedDescription(description);
  if (!cleaned) return std::nullopt;
  if (equalIgnoringCase(*cleaned, label) || equalIgnoringCase(*cleaned, displayHost()))
    return std::nullopt;
  return cleaned;
}

ChatMessage::WebSearchSource ChatMessage::WebSearchSource::merged(
    const WebSearchSource& other) const {
  WebSearchSource result = *this;
  // On equal rank this report's title stays. The address is always taken from this report too, so
  // swapping the two sides can change the result.
  if (titleQuality() < other.titleQuality()) result.title = other.title;
  // A description of its own that has content after cleaning is kept in its raw form; one taken
  // from the other report is stored cleaned.
  if (!cleanedDescription(description)) {
    if (auto cleaned = cleanedDescription(other.description)) result.description = cleaned;
  }
  if (other.kind == Kind::fetch) result.kind = Kind::fetch;
  return result;
}

}  // namespace ondrel
