/*
 * Trims Unicode white space from both ends of UTF-8 text, and builds the blank test, the
 * comparison key and the duplicate removal on that. Trimming decodes one code point at a time,
 * first from the front and then from the back, so a multi-byte character is removed whole or kept
 * whole.
 */
#include "app/settings/TextTrimming.h"

#include <cstdint>
#include <set>

namespace ondrel {
namespace {

bool isTrimmedCodePoint(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes the code point starting at `i`; invalid bytes decode as themselves and are never trimmed.
char32_t decodeAt(std::string_view s, std::size_t i, std::size_t& length) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) -> int {
    if (i + k >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  if (b0 < 0x80) {
    length = 1;
    return b0;
  }
  // C2 85 gives 2 << 6 | 5, which is 0x85 (NEL). A lone 85 byte is no lead byte and falls through
  // to the end, so it is not taken for NEL.
  if ((b0 & 0xE0) == 0xC0) {
    int c1 = cont(1);
    if (c1 >= 0) {
      length = 2;
      return (char32_t(b0 & 0x1F) << 6) | char32_t(c1);
    }
  } else if ((b0 & 0xF0) == 0xE0) {
    int c1 = cont(1), c2 = cont(2);
    if (c1 >= 0 && c2 >= 0) {
      length = 3;
      return (char32_t(b0 & 0x0F) << 12) | (char32_t(c1) << 6) | char32_t(c2);
    }
  }
  // Four-byte sequences end here too; no trimmed code point needs four bytes, so they are kept
  // either way.
  length = 1;
  return 0xFFFFFFFF;
}

// Length in bytes of the code point that ends right before `end`.
std::size_t lengthOfCodePointBefore(std::string_view s, std::size_t end) {
  // Needs end > 0, which the loop in trimmed ensures.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
    --start;
  }
  return end - start;
}

}  // namespace

std::string trimmed(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 1;
    if (!isTrimmedCodePoint(decodeAt(text, begin, length))) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t length = lengthOfCodePointBefore(text, end);
    std::size_t decoded = 1;
    const char32_t c = decodeAt(text, end - length, decoded);
    // For a space followed by a stray 80 byte, begin is 1 and the step back covers two bytes, but
    // only one decodes. Without the length check end would drop to 0, below begin.
    if (decoded != length || !isTrimmedCodePoint(c)) break;
    end -= length;
  }
  return std::string(text.substr(begin, end - begin));
}

bool isBlank(std::string_view text) { return trimmed(text).empty(); }

std::string lowercasedASCII(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

std::string normalizedToken(std::string_view text) { return lowercasedASCII(trimmed(text)); }

bool startsWith(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

std::vector<std::string> uniqueNonBlankStrings(const std::vector<std::string>& strings) {
  std::vector<std::string> result;
  std::set<std::string> seen;
  for (const auto& string : strings) {
    std::string key = trimmed(string);
    // " a" and "a" share the key "a", so whichever comes second is dropped.
    if (key.empty() || !seen.insert(std::move(key)).second) continue;
    result.push_back(string);
  }
  return result;
}

}  // namespace ondrel
