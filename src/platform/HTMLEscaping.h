#pragma once
// Text written into HTML as text: the markup characters as entities, quotes too inside an
// attribute value.
#include <string>
#include <string_view>

namespace ondrel::platform {

inline void appendHTMLEscaped(std::string& out, std::string_view text, bool escapeQuotes = false) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        if (escapeQuotes) {
          out += "&quot;";
          break;
        }
        [[fallthrough]];
      default:
        out.push_back(c);
    }
  }
}

inline std::string htmlEscaped(std::string_view text, bool escapeQuotes = false) {
  std::string out;
  appendHTMLEscaped(out, text, escapeQuotes);
  return out;
}

}  // namespace ondrel::platform
