/*
 * Rebuilds a parsed address piece by piece into a text meant for comparing addresses. Query items
 * keep their order, so "?a=1&b=2" and "?b=2&a=1" give different keys. The fragment is dropped
 * simply by never being appended.
 */
#include "ai/core/WebURLKey.h"

#include <vector>

#include "platform/TextTrimming.h"
#include "platform/URL.h"

namespace ondrel {

namespace {
bool isTrackingItem(std::string_view name) {
  std::string lower = platform::lowercasedASCII(name);
  return lower.starts_with("utm_") || lower == "gclid" || lower == "fbclid" || lower == "msclkid";
}
}  // namespace

std::string normalizedWebURLKey(std::string_view url) {
  std::string text = platform::trimmed(url);
  auto parsed = platform::URL::parse(text);
  if (!parsed) return text;
  // Only the host is lower-cased; user information keeps its case.
  std::string key = parsed->scheme() + "://";
  if (parsed->user()) key += *parsed->user() + "@";
  key += platform::lowercasedASCII(parsed->host());
  if (parsed->port()) key += ":" + std::to_string(*parsed->port());
  // The parser writes "/" for an empty path; the key keeps the address as it was given.
  const auto authorityStart = text.find("://");
  const auto pathStart =
      text.find_first_of("/?#", authorityStart == std::string::npos ? 0 : authorityStart + 3);
  const bool hadPath = pathStart != std::string::npos && text[pathStart] == '/';
  if (hadPath || parsed->path() != "/") key += parsed->path();
  if (parsed->query()) {
    const std::string& items = *parsed->query();
    std::vector<std::string> kept;
    std::size_t start = 0;
    // The bound includes the size, so an empty query or a trailing "&" yields one empty item,
    // which is then dropped.
    while (start <= items.size()) {
      std::size_t end = items.find('&', start);
      if (end == std::string::npos) end = items.size();
      std::string item = items.substr(start, end - start);
      std::string name = item.substr(0, item.find('='));
      if (!item.empty() && !isTrackingItem(name)) kept.push_back(item);
      start = end + 1;
    }
    // "utm_source=x&&q=1" leaves "?q=1"; when no item is kept, no "?" is written either.
    for (std::size_t i = 0; i < kept.size(); ++i) key += (i == 0 ? "?" : "&") + kept[i];
  }
  return key;
}

}  // namespace ondrel
