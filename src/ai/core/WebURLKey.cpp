#include "ai/core/WebURLKey.h"

#include <vector>

#include "app/settings/TextTrimming.h"

namespace ondrel {

namespace {
bool isTrackingItem(std::string_view name) {
  std::string lower = lowercasedASCII(name);
  return lower.starts_with("utm_") || lower == "gclid" || lower == "fbclid" || lower == "msclkid";
}
}  // namespace

std::string normalizedWebURLKey(std::string_view url) {
  std::string text = trimmed(url);
  auto schemeEnd = text.find("://");
  if (schemeEnd == std::string::npos || schemeEnd == 0) return text;
  if (auto hash = text.find('#'); hash != std::string::npos) text.resize(hash);
  std::string scheme = lowercasedASCII(text.substr(0, schemeEnd));
  std::size_t hostStart = schemeEnd + 3;
  std::size_t hostEnd = text.find_first_of("/?", hostStart);
  if (hostEnd == std::string::npos) hostEnd = text.size();
  std::string authority = text.substr(hostStart, hostEnd - hostStart);
  // Only the host is lower-cased; user information keeps its case.
  auto at = authority.rfind('@');
  std::size_t hostOffset = at == std::string::npos ? 0 : at + 1;
  authority = authority.substr(0, hostOffset) + lowercasedASCII(authority.substr(hostOffset));
  std::string rest = text.substr(hostEnd);
  std::string path = rest;
  std::string query;
  if (auto mark = rest.find('?'); mark != std::string::npos) {
    path = rest.substr(0, mark);
    std::string items = rest.substr(mark + 1);
    std::vector<std::string> kept;
    std::size_t start = 0;
    while (start <= items.size()) {
      std::size_t end = items.find('&', start);
      if (end == std::string::npos) end = items.size();
      std::string item = items.substr(start, end - start);
      std::string name = item.substr(0, item.find('='));
      if (!item.empty() && !isTrackingItem(name)) kept.push_back(item);
      start = end + 1;
    }
    for (std::size_t i = 0; i < kept.size(); ++i) query += (i == 0 ? "?" : "&") + kept[i];
  }
  return scheme + "://" + authority + path + query;
}

}  // namespace ondrel
