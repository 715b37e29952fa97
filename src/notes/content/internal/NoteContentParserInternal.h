#pragma once
// What the files of NoteContentParser share beyond its header: the character-level helpers of
// the passes (ASCII classes, UTF-8 scalars, the regular-expression space class). Defined here so
// they inline into the passes' per-character loops. Only this folder includes it.
#include <unicode/uchar.h>

#include <cstddef>
#include <string_view>

#include "platform/TextTrimming.h"
#include "platform/Unicode.h"

namespace ondrel::note_content_parser {

inline constexpr std::size_t npos = std::string_view::npos;

inline bool isASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isASCIIDigit(char c) { return c >= '0' && c <= '9'; }

// The scalar at `pos` (a UTF-8 lead byte); `next`, when given, receives the position after it.
inline char32_t scalarAt(std::string_view s, std::size_t pos, std::size_t* next = nullptr) {
  std::size_t i = pos;
  const char32_t c = unicode::nextScalar(s, i);
  if (next) *next = i;
  return c;
}

// The scalar that ends at `pos`, which is above 0.
inline char32_t scalarBefore(std::string_view s, std::size_t pos) {
  std::size_t begin = pos - 1;
  while (begin > 0 && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80) --begin;
  return scalarAt(s, begin);
}

// The regular-expression space class: tab, line feed, form feed, carriage return, separators.
inline bool isPatternSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_Z_MASK) != 0;
}
inline std::size_t skipSpaces(std::string_view s, std::size_t pos) {
  while (pos < s.size()) {
    std::size_t next = pos;
    if (!isPatternSpace(scalarAt(s, pos, &next))) break;
    pos = next;
  }
  return pos;
}

}  // namespace ondrel::note_content_parser
