/*
 * Trims, compares and deduplicates UTF-8 text. The other helpers build on one scan that moves
 * inwards from both ends and returns a view into the caller's text, so that text must outlive the
 * view.
 */
#include "platform/TextTrimming.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <set>

namespace ondrel::platform {

bool isWhitespaceOrNewline(char32_t c) {
  // 0x09 to 0x0D are tab, line feed, vertical tab, form feed and carriage return.
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string_view trimmedView(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    // Advances `next` by a whole code point and makes `c` negative for ill-formed input, which
    // ends the trimming. For "\xC2\xA0x", `start` moves from 0 to 2 and stops at the x.
    U8_NEXT(s, next, length, c);
    if (c < 0 || !isWhitespaceOrNewline(static_cast<char32_t>(c))) break;
    start = next;
  }
  int32_t end = length;
  while (end > start) {
    int32_t previous = end;
    UChar32 c;
    // `start` bounds the backward step, so it cannot re-enter the trimmed prefix.
    U8_PREV(s, start, previous, c);
    if (c < 0 || !isWhitespaceOrNewline(static_cast<char32_t>(c))) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

bool isBlank(std::string_view text) { return trimmedView(text).empty(); }

std::string lowercasedASCII(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = lowercasedASCII(c);
  return result;
}

std::string normalizedToken(std::string_view text) { return lowercasedASCII(trimmedView(text)); }

std::vector<std::string> uniqueNonBlankStrings(const std::vector<std::string>& strings) {
  std::vector<std::string> result;
  std::set<std::string> seen;
  for (const auto& string : strings) {
    std::string key = trimmed(string);
    // The key is the trimmed form, but the original is kept: " a" then "a " leaves only " a".
    if (key.empty() || !seen.insert(std::move(key)).second) continue;
    result.push_back(string);
  }
  return result;
}

}  // namespace ondrel::platform
