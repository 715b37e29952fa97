#include "chat/internal/TextSearch.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <vector>

namespace ondrel {

namespace {

// The folded form of a text and, for each of its UTF-16 units, the UTF-8 offset of the code
// point of the original it came from.
struct Folded {
  icu::UnicodeString text;
  std::vector<std::size_t> sourceStart;
  std::vector<std::size_t> sourceEnd;
};

Folded fold(std::string_view source, DiacriticHandling diacritics) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  Folded result;
  std::size_t i = 0;
  while (i < source.size()) {
    std::size_t start = i;
    UChar32 c = 0;
    int32_t index = static_cast<int32_t>(i);
    U8_NEXT(reinterpret_cast<const uint8_t*>(source.data()), index,
            static_cast<int32_t>(source.size()), c);
    i = static_cast<std::size_t>(index);
    if (c < 0) c = 0xFFFD;
    icu::UnicodeString piece(c);
    if (U_SUCCESS(status)) piece = nfd->normalize(piece, status);
    piece.foldCase();
    if (U_SUCCESS(status)) piece = nfd->normalize(piece, status);
    if (diacritics == DiacriticHandling::ignored) {
      icu::UnicodeString kept;
      for (int32_t k = 0; k < piece.length(); k = piece.moveIndex32(k, 1)) {
        UChar32 unit = piece.char32At(k);
        if (u_charType(unit) != U_NON_SPACING_MARK) kept.append(unit);
      }
      piece = kept;
    }
    for (int32_t k = 0; k < piece.length(); ++k) {
      result.sourceStart.push_back(start);
      result.sourceEnd.push_back(i);
    }
    result.text.append(piece);
  }
  return result;
}

}  // namespace

std::optional<TextMatch> findCaseInsensitive(std::string_view haystack, std::string_view needle,
                                             DiacriticHandling diacritics) {
  Folded folded = fold(haystack, diacritics);
  icu::UnicodeString pattern = fold(needle, diacritics).text;
  if (pattern.isEmpty()) return std::nullopt;
  // With diacritics significant, "cafe" must not match the decomposed "cafe\u0301": an occurrence
  // may not end inside a letter's combining marks.
  auto isMark = [](UChar32 c) { return u_charType(c) == U_NON_SPACING_MARK; };
  int32_t at = folded.text.indexOf(pattern);
  while (at >= 0) {
    int32_t after = at + pattern.length();
    if (after >= folded.text.length() || !isMark(folded.text.char32At(after))) break;
    at = folded.text.indexOf(pattern, at + 1);
  }
  if (at < 0) return std::nullopt;
  std::size_t start = folded.sourceStart[at];
  std::size_t end = folded.sourceEnd[at + pattern.length() - 1];
  if (diacritics == DiacriticHandling::ignored) {
    // Marks that were dropped from the folded text still belong to the matched letters.
    while (end < haystack.size()) {
      int32_t index = static_cast<int32_t>(end);
      UChar32 c = 0;
      U8_NEXT(reinterpret_cast<const uint8_t*>(haystack.data()), index,
              static_cast<int32_t>(haystack.size()), c);
      if (c < 0 || u_charType(c) != U_NON_SPACING_MARK) break;
      end = static_cast<std::size_t>(index);
    }
  }
  return TextMatch{start, end - start};
}

}  // namespace ondrel
