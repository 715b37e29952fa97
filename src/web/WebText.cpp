/*
 * Two helpers for UTF-8 text: one cuts it after a number of grapheme clusters, the other
 * recognizes a line break at a byte offset.
 */
#include "web/WebText.h"

#include "platform/Unicode.h"

namespace ondrel::webtext {

std::string prefixCharacters(std::string_view text, std::size_t count) {
  auto boundaries = unicode::graphemeBoundaries(text);
  // boundaries[0] is 0; boundaries[n] is the end of the n-th character.
  if (boundaries.size() <= count + 1) return std::string(text);
  // With count 2, three characters give four boundaries, so the cut falls at boundaries[2].
  return std::string(text.substr(0, boundaries[count]));
}

// `i` must be below text.size(), as text[i] is read unchecked.
std::size_t lineBreakLength(std::string_view text, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  if (c == '\r') return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
  if (c == '\n' || c == '\v' || c == '\f') return 1;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  if (c == 0xC2 && i + 1 < text.size() && at(i + 1) == 0x85) return 2;
  if (c == 0xE2 && i + 2 < text.size() && at(i + 1) == 0x80 &&
      (at(i + 2) == 0xA8 || at(i + 2) == 0xA9))
    return 3;
  return 0;
}

}  // namespace ondrel::webtext
