/*
 * Encodes text for URL paths byte by byte; both public functions share one loop and differ only in
 * whether "/" is kept. The input must be raw text, because "%" is itself encoded and "%20" would
 * become "%2520".
 */
#include "ai/core/PercentEncoding.h"

#include <cctype>

namespace ondrel {

namespace {

// RFC 3986 pchar: unreserved, sub-delims, ":" and "@".
bool isPathCharacter(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'': case '(':
    case ')': case '*': case '+': case ',': case ';': case '=': case ':': case '@':
      return true;
    default:
      return false;
  }
}

std::string encoded(std::string_view text, bool keepsSlash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (isPathCharacter(c) || (keepsSlash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // The high four bits give the first digit and the low four the second: a space, 0x20,
      // becomes "%20".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace

std::string percentEncodedPath(std::string_view text) { return encoded(text, true); }
std::string percentEncodedPathSegment(std::string_view text) { return encoded(text, false); }

}  // namespace ondrel
