// The operations of ChatMessage::WebSearchSource: address checks, labels, description cleaning and
// the merge of two reports of one page.
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <regex>

#include "ai/core/ChatMessage.h"
#include "app/settings/TextTrimming.h"
#include "notes/NotesUnicode.h"

namespace ondrel {

namespace {

// host is empty when the text has no "//" part, and holds an empty string when nothing stands
// between the "//" and the path. User information and a decimal port are already cut off, and a
// fragment is matched but not kept.
struct URLParts {
  std::string scheme;
  std::optional<std::string> host;
  std::string path;
  std::optional<std::string> query;
};

// Bytes from 0x80 up are refused before isalnum, whose answer for them would depend on the locale.
// A space, quote, backslash or angle bracket also fails, and one such byte makes parseURL give up
// on the whole text.
bool isURLCharacter(unsigned char c) {
  if (c >= 0x80) return false;
  if (std::isalnum(c)) return true;
  return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

// RFC 3986 split without repair: characters a URL cannot hold make the text unparsable.
std::optional<URLParts> parseURL(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (unsigned char c : text) {
    if (!isURLCharacter(c)) return std::nullopt;
  }
  static const std::regex kPattern(R"(^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\?([^#]*))?(#(.*))?$)");
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_match(text.begin(), text.end(), match, kPattern)) return std::nullopt;
  URLParts parts;
  if (match[2].matched) {
    parts.scheme = match[2].str();
    // The group needs at least one character, so index 0 exists. "1a:b" is refused here.
    if (!std::isalpha(static_cast<unsigned char>(parts.scheme[0]))) return std::nullopt;
  }
  if (match[4].matched) {
    std::string authority = match[4].str();
    if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    // A host that opens with a bracket is left whole, because the colons of an IPv6 address would
    // be taken for the port separator.
    if (!authority.starts_with('[')) {
      if (auto colon = authority.rfind(':'); colon != std::string::npos) {
        std::string port = authority.substr(colon + 1);
        // all_of is true for an empty port, so "a.org:" gives the host "a.org", while "a.org:x"
        // makes the text unparsable.
        if (!std::ranges::all_of(port, [](unsigned char c) { return std::isdigit(c); }))
          return std::nullopt;
        authority.resize(colon);
      }
    }
    parts.host = authority;
  }
  parts.path = match[5].str();
  if (match[7].matched) parts.query = match[7].str();
  return parts;
}

// Only the outer slashes go: "//a/b/" becomes "a/b", and a text of slashes alone becomes empty.
std::string stripSlashes(std::string_view text) {
  std::size_t start = text.find_first_not_of('/');
  if (start == std::string_view::npos) return "";
  std::size_t end = text.find_last_not_of('/');
  return std::string(text.substr(start, end - start + 1));
}

// Full Unicode folding, not ASCII lower-casing, so "Straße" equals "STRASSE".
bool equalIgnoringCase(std::string_view a, std::string_view b) {
  icu::UnicodeString left = icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), a.size()));
  icu::UnicodeString right = icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), b.size()));
  return left.caseCompare(right, U_FOLD_CASE_DEFAULT) == 0;
}

// A bad pattern or a failed match returns the text unchanged, so a cleaning step that fails loses
// nothing. ICU reads "$" and "\" in the replacement as special characters.
icu::UnicodeString replaceAll(const icu::UnicodeString& text, const icu::UnicodeString& pattern,
                              const icu::UnicodeString& replacement) {
  UErrorCode status = U_ZERO_ERROR;
  icu::RegexMatcher matcher(pattern, text, 0, status);
  if (U_FAILURE(status)) return text;
  icu::UnicodeString out = matcher.replaceAll(replacement, status);
  return U_FAILURE(status) ? text : out;
}

}  // namespace

std::optional<std::string> ChatMessage::WebSearchSource::httpURL(std::string_view text) {
  std::string candidate = trimmed(text);
  if (candidate.empty()) return std::nullopt;
  auto parts = parseURL(candidate);
  if (!parts || parts->scheme.empty()) return std::nullopt;
  std::string scheme = lowercasedASCII(parts->scheme);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  return candidate;
}

// The steps run in order: "[wordlim: 200] Published: 2024; Crawled: 2025; Lake  guide" loses the
// tag, then both metadata items in one match, then the double space, and ends as "Lake guide".
std::optional<std::string> ChatMessage::WebSearchSource::cleanedDescription(
    const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  icu::UnicodeString value = icu::UnicodeString::fromUTF8(*text);
  // Spans go first, since one at the very start would keep the anchored patterns below from
  // matching. An opening mark without its closing mark stays.
  value = replaceAll(value, icu::UnicodeString::fromUTF8("\uE200[^\uE201]*\uE201"), "");
  // Without the multiline flag "^" matches only at the start of the text, so the same words
  // further on are kept.
  value = replaceAll(value, icu::UnicodeString::fromUTF8(R"((?i)^\s*\[wordlim:\s*\d+\]\s*)"), "");
  value = replaceAll(
      value, icu::UnicodeString::fromUTF8(R"((?i)^\s*(?:(?:published|crawled):\s*[^;]+;\s*)+)"),
      "");
  value = replaceAll(value, icu::UnicodeString::fromUTF8(R"(\s+)"), " ");
  std::string utf8;
  value.toUTF8String(utf8);
  std::string result = trimmed(utf8);
  if (result.empty()) return std::nullopt;
  // Cutting at a grapheme boundary never splits a multi-byte character or a joined emoji. Exactly
  // 1000 characters give 1001 offsets and pass; 1001 characters give 1002 and are cut at the start
  // of the last one.
  auto boundaries = unicode::graphemeBoundaries(result);
  // boundaries holds the start offset of every character, then the end.
  if (boundaries.size() > 1001) result.resize(boundaries[1000]);
  return result;
}

std::string ChatMessage::WebSearchSource::displayHost() const {
  auto parts = parseURL(url);
  if (!parts || !parts->host || parts->host->empty()) return url;
  if (parts->host->starts_with("www.")) return parts->host->substr(4);
  return *parts->host;
}

std::string ChatMessage::WebSearchSource::displayName() const {
  std::string name = trimmed(title);
  return name.empty() ? displayHost() : name;
}

std::optional<std::string> ChatMessage::WebSearchSource::pathAndQuery() const {
  auto parts = parseURL(url);
  if (!parts) return std::nullopt;
  std::string out;
  if (std::string path = stripSlashes(parts->path); !path.empty()) out += "/" + path;
  if (parts->query) {
    if (std::string query = trimmed(*parts->query); !query.empty()) out += "?" + query;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Ranks titles for merged(): 0 blank, 1 the host, 2 an address, 3 a path, 10 a title of its own.
// titleRepeatsAddress() relies on the gap below 10, so a new grade for a poor title must stay
// under it.
int ChatMessage::WebSearchSource::titleQuality() const {
  std::string t = trimmed(title);
  if (t.empty()) return 0;
  if (equalIgnoringCase(t, displayHost())) return 1;
  if (t == url) return 2;
  std::string lower = lowercasedASCII(t);
  if (lower.starts_with("http://") || lower.starts_with("https://")) return 2;
  auto path = pathAndQuery();
  // With no path or query there is nothing left that the title could repeat.
  if (!path) return 10;
  if (t == *path || t.starts_with("/")) return 3;
  return 10;
}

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
  // The comparison is strict, so on a tie the title already held stays. The url is the receiver's
  // in either case.
  if (titleQuality() < other.titleQuality()) result.title = other.title;
  // A held description that cleans to something is kept in its raw form; only a useless one gives
  // way, and then to the cleaned text of the other.
  if (!cleanedDescription(description)) {
    if (auto cleaned = cleanedDescription(other.description)) result.description = cleaned;
  }
  // The kind moves from search to fetch and never back, whichever report came first.
  if (other.kind == Kind::fetch) result.kind = Kind::fetch;
  return result;
}

}  // namespace ondrel
