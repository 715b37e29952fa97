#include "web/WebURLKey.h"

#include <vector>

#include "platform/TextTrimming.h"
#include "platform/URL.h"
#include "platform/Unicode.h"
#include "web/WebText.h"

namespace ondrel {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes form style: "+" is a space, and a "%" without two hex digits after it stays as it is.
std::string percentDecoded(std::string_view text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      result.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      result.push_back(text[i] == '+' ? ' ' : text[i]);
    }
  }
  return result;
}

// Decoding first catches escaped names: in "utm%5Fsource" the escape is 5 * 16 + 15 = 95, "_".
bool isTrackingItem(std::string_view encodedName) {
  std::string name = platform::lowercasedASCII(percentDecoded(encodedName));
  return name.starts_with("utm_") || name == "fbclid" || name == "gclid";
}

bool hasEmptyPath(std::string_view text) {
  auto scheme = text.find("://");
  if (scheme == std::string_view::npos) return false;
  auto end = text.find_first_of("/?#", scheme + 3);
  return end == std::string_view::npos || text[end] != '/';
}

}  // namespace

std::string normalizedWebURLKey(std::string_view input) {
  std::string text = platform::trimmed(input);
  auto parsed = platform::URL::parse(text);
  if (!parsed) return std::string(input);
  auto url = parsed->withoutFragment();
  if (!url) return std::string(input);
  if (auto query = url->query()) {
    std::vector<std::string_view> kept;
    std::string_view items = *query;
    std::size_t start = 0;
    while (start <= items.size()) {
      std::size_t end = items.find('&', start);
      if (end == std::string_view::npos) end = items.size();
      std::string_view item = items.substr(start, end - start);
      if (!item.empty() && !isTrackingItem(item.substr(0, item.find('=')))) kept.push_back(item);
      start = end + 1;
    }
    // Stays unset when no item is kept, so that the query is removed instead of becoming an empty
    // one.
    std::optional<std::string> rebuilt;
    for (auto item : kept) {
      if (!rebuilt)
        rebuilt.emplace();
      else
        rebuilt->push_back('&');
      rebuilt->append(item);
    }
    url = url->withQuery(rebuilt);
    if (!url) return std::string(input);
  }
  std::string path = url->path();
  if (path != "/" && path.ends_with('/')) {
    // One slash goes, not all: "/p//" becomes "/p/".
    url = url->withPath(path.substr(0, path.size() - 1));
    if (!url) return std::string(input);
  }
  // libcurl lower-cases the scheme; the host is lower-cased here (an IPv6 literal included).
  if (!url->zoneID()) {
    const std::string& host = url->hostName();
    std::string lower = platform::lowercasedASCII(host);
    if (lower != host) {
      bool isIPv6 = lower.find(':') != std::string::npos;
      // An IPv6 host, recognized by its colon, needs its brackets put back. A refusal here is
      // tolerated: the host just keeps its case.
      auto changed = url->withHost(isIPv6 ? "[" + lower + "]" : lower);
      if (changed) url = changed;
    }
  }
  std::string result = url->string();
  if (result.empty()) return std::string(input);
  // libcurl writes an empty path as "/"; the key keeps it empty, so "https://a.example" and
  // "https://a.example/" stay two keys.
  if (hasEmptyPath(text) && url->path() == "/") {
    auto authority = result.find("://");
    auto slash =
        authority == std::string::npos ? std::string::npos : result.find('/', authority + 3);
    if (slash != std::string::npos) result.erase(slash, 1);
  }
  return result;
}

}  // namespace ondrel
