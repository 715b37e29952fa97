#pragma once
// Unicode helpers: UTF-8 checks and conversions, the character classes the text filters use,
// trimming, grapheme counts, lower-casing and the case- and diacritic-insensitive folding behind
// note search. Pure functions; safe from any thread.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/TextTrimming.h"
#include "platform/Utf8.h"

namespace ondrel::unicode {

bool isValidUtf8(std::span<const std::uint8_t> bytes);
using platform::asciiPrefixLength;
inline bool isValidUtf8(std::string_view text) {
  return isValidUtf8({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}
// Decodes UTF-8, replacing every ill-formed sequence by U+FFFD.
std::string lossyUtf8(std::span<const std::uint8_t> bytes);
std::u32string scalars(std::string_view utf8);
// The scalar at byte `i` (U+FFFD for an ill-formed sequence); advances `i` past it.
char32_t nextScalar(std::string_view utf8, std::size_t& i);
std::u16string toUtf16(std::string_view utf8);
std::string toUtf8(std::u16string_view utf16);
std::string toUtf8(std::u32string_view scalars);
void appendUtf8(std::string& out, char32_t scalar);

using platform::isWhitespaceOrNewline;
// Spaces and tabs only (no line breaks).
bool isWhitespace(char32_t c);
bool isAlphanumeric(char32_t c);  // letters, marks, numbers
bool isLetter(char32_t c);        // letters and marks
bool isUppercase(char32_t c);
bool isLowercase(char32_t c);
bool isPunctuation(char32_t c);
bool isSymbol(char32_t c);
bool isControl(char32_t c);  // Cc and Cf
bool isKanaCJKOrHangul(char32_t c);
bool isLineBreak(char32_t c);  // LF, VT, FF, CR, NEL, LS, PS

using platform::trimmed;
using platform::trimmedView;

// User-perceived characters.
std::size_t graphemeCount(std::string_view text);
// Byte offsets at which each user-perceived character starts, then the text's size.
std::vector<std::size_t> graphemeBoundaries(std::string_view text);
// The first boundaries of `graphemeBoundaries(text)`: at least `count` + 1 of them and one past
// byte `pastByte`, or all of them when the text ends first. The cost grows with what is returned,
// not with the text.
std::vector<std::size_t> graphemeBoundaries(std::string_view text, std::size_t count,
                                            std::size_t pastByte);

// Case- and diacritic-folded text for substring search; `origins[i]` is the byte offset in the
// original text of the scalar that produced folded byte i (filled only when asked for).
// Folding stops once the folded text is longer than `stopPast` bytes, so a caller that only needs
// to know a text is too long to match anything pays for that much, not for the whole text;
// `consumed` is how many bytes of `text` were read.
struct FoldedText {
  std::string folded;
  std::vector<std::uint32_t> origins;
  std::size_t consumed = 0;
};
FoldedText foldForSearch(std::string_view text, bool withOrigins = false,
                         std::size_t stopPast = std::string_view::npos);
// Byte offset in `folded` of the first occurrence of `needle`, or npos. An empty needle is never
// found.
std::size_t findFolded(std::string_view folded, std::string_view needle);
// One folded needle searched for in many folded texts: what the search needs is prepared once, so
// each text costs only its scan. Same answers as `findFolded`.
class FoldedNeedle {
 public:
  explicit FoldedNeedle(std::string needle);
  std::size_t findIn(std::string_view folded) const;
  bool isIn(std::string_view folded) const { return findIn(folded) != std::string_view::npos; }
  const std::string& text() const { return needle_; }

 private:
  std::string needle_;
  // The offsets of the two bytes of the needle least common in text (first the rarest): a scan
  // stops only where both are in place, which in prose is far less often than where the first
  // and last bytes are.
  std::size_t rare_ = 0;
  std::size_t second_ = 0;
};
// Whether `haystack` contains `needle`, ignoring case and diacritics.
bool containsIgnoringCaseAndDiacritics(std::string_view haystack, std::string_view needle);

// Full Unicode lower-casing by the root locale's rules: the same text for every user and every
// process locale (a Turkish locale does not turn "I" into a dotless "ı"). ASCII takes a short path.
std::string lowercased(std::string_view text);

// Unicode canonical composition (NFC), for comparing texts under canonical equivalence.
std::string nfc(std::string_view text);

// Localized, case-insensitive comparison; negative when a sorts before b.
int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);

}  // namespace ondrel::unicode
