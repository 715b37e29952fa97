#include "platform/Unicode.h"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/Utf8.h"

namespace ondrel::unicode {
namespace {

// Decodes one scalar at `i`; returns -1 (and advances past the bad bytes) on ill-formed input.
int32_t nextScalar(const std::uint8_t* s, int32_t& i, int32_t length) {
  UChar32 c;
  U8_NEXT(s, i, length, c);
  return c;
}

}  // namespace

bool isValidUtf8(std::span<const std::uint8_t> bytes) {
  const auto* s = bytes.data();
  const auto length = bytes.size();
  std::size_t i = 0;
  while (i < length) {
    if (s[i] < 0x80) {
      i += asciiPrefixLength({reinterpret_cast<const char*>(s + i), length - i});
      continue;
    }
    if (length - i > static_cast<std::size_t>(INT32_MAX)) return false;
    int32_t offset = 0;
    const int32_t remaining = static_cast<int32_t>(std::min<std::size_t>(length - i, 4));
    if (nextScalar(s + i, offset, remaining) < 0) return false;
    i += static_cast<std::size_t>(offset);
  }
  return true;
}

void appendUtf8(std::string& out, char32_t c) { platform::appendUTF8(out, c); }

std::string lossyUtf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] < 0x80) {
      out.push_back(static_cast<char>(bytes[i++]));
      continue;
    }
    int32_t offset = 0;
    const int32_t remaining = static_cast<int32_t>(std::min<std::size_t>(bytes.size() - i, 4));
    const int32_t c = nextScalar(bytes.data() + i, offset, remaining);
    appendUtf8(out, c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    i += static_cast<std::size_t>(offset);
  }
  return out;
}

char32_t nextScalar(std::string_view utf8, std::size_t& i) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
  if (s[i] < 0x80) return s[i++];
  int32_t offset = 0;
  const int32_t remaining = static_cast<int32_t>(std::min<std::size_t>(utf8.size() - i, 4));
  const int32_t c = nextScalar(s + i, offset, remaining);
  i += static_cast<std::size_t>(offset);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

std::u32string scalars(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
  std::size_t i = 0;
  while (i < utf8.size()) {
    if (s[i] < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    int32_t offset = 0;
    const int32_t remaining = static_cast<int32_t>(std::min<std::size_t>(utf8.size() - i, 4));
    const int32_t c = nextScalar(s + i, offset, remaining);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    i += static_cast<std::size_t>(offset);
  }
  return out;
}

std::u16string toUtf16(std::string_view utf8) { return platform::utf16FromUTF8(utf8); }

std::string toUtf8(std::u16string_view utf16) { return platform::utf8FromUTF16(utf16); }

std::string toUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) appendUtf8(out, c);
  return out;
}

bool isWhitespace(char32_t c) {
  if (c < 0x80) return c == ' ' || c == '\t';
  return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isAlphanumeric(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool isLetter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}

bool isUppercase(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_LU_MASK | U_GC_LT_MASK)) != 0;
}

bool isLowercase(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_LOWERCASE_LETTER; }

bool isPunctuation(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_P_MASK) != 0;
}

bool isSymbol(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_S_MASK) != 0; }

bool isControl(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_CC_MASK | U_GC_CF_MASK)) != 0;
}

bool isKanaCJKOrHangul(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF);
}

bool isLineBreak(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

namespace {

icu::BreakIterator& characterIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    return it;
  }();
  return *iterator;
}

bool isPlainAscii(std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // CR LF is one character; other controls and printable ASCII are one each.
    if (u >= 0x80 || u == '\r') return false;
  }
  return true;
}

// True when every scalar of the text is a character of its own: ASCII but CR (CR LF is one), and
// U+0080 to U+02FF, two bytes each (Latin letters, symbols and controls; the combining marks that
// would join a character start at U+0300).
bool eachScalarIsOneCharacter(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    if (u < 0x80) {
      if (u == '\r') return false;
      continue;
    }
    if (u >= 0xC2 && u <= 0xCB && i + 1 < text.size() &&
        (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      ++i;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
  return graphemeBoundaries(text, text.size(), text.size());
}

std::vector<std::size_t> graphemeBoundaries(std::string_view text, std::size_t count,
                                            std::size_t pastByte) {
  std::vector<std::size_t> bounds;
  if (eachScalarIsOneCharacter(text)) {
    for (std::size_t i = 0;;) {
      bounds.push_back(i);
      if (i == text.size() || (bounds.size() > count && i > pastByte)) break;
      i += static_cast<unsigned char>(text[i]) < 0x80 ? 1 : 2;
    }
    return bounds;
  }
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  auto& it = characterIterator();
  it.setText(ut, status);
  if (U_FAILURE(status)) {
    utext_close(ut);
    for (std::size_t i = 0; i <= text.size(); ++i) bounds.push_back(i);
    return bounds;
  }
  bool ended = true;
  for (int32_t p = it.first(); p != icu::BreakIterator::DONE; p = it.next()) {
    bounds.push_back(static_cast<std::size_t>(p));
    if (bounds.size() > count && bounds.back() > pastByte && bounds.back() < text.size()) {
      ended = false;
      break;
    }
  }
  it.setText(icu::UnicodeString());
  utext_close(ut);
  if (ended && (bounds.empty() || bounds.back() != text.size())) bounds.push_back(text.size());
  return bounds;
}

std::size_t graphemeCount(std::string_view text) {
  if (isPlainAscii(text)) return text.size();
  return graphemeBoundaries(text).size() - 1;
}

FoldedText foldForSearch(std::string_view text, bool withOrigins, std::size_t stopPast) {
  FoldedText out;
  const std::size_t expected =
      stopPast < text.size() ? std::min(text.size(), stopPast + 1) : text.size();
  out.folded.reserve(expected);
  if (withOrigins) out.origins.reserve(expected);
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  int32_t i = 0;
  while (i < length && out.folded.size() <= stopPast) {
    const auto origin = static_cast<std::uint32_t>(i);
    if (s[i] < 0x80) {
      // A run of ASCII, the common case, lowercased in one pass; it folds byte for byte, so it
      // ends where the folded text would pass `stopPast`.
      const std::size_t room = stopPast - out.folded.size();
      const int32_t runLimit =
          room < static_cast<std::size_t>(length - i) ? i + static_cast<int32_t>(room) + 1 : length;
      int32_t end = i + 1;
      while (end < runLimit && s[end] < 0x80) ++end;
      const std::size_t at = out.folded.size();
      out.folded.resize(at + static_cast<std::size_t>(end - i));
      char* to = out.folded.data() + at;
      for (int32_t k = i; k < end; ++k) {
        const auto c = s[k];
        *to++ = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (withOrigins) out.origins.push_back(static_cast<std::uint32_t>(k));
      }
      i = end;
      continue;
    }
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) c = 0xFFFD;
    icu::UnicodeString pieces;
    if (nfd == nullptr || !nfd->getDecomposition(c, pieces)) pieces = icu::UnicodeString(c);
    const std::size_t before = out.folded.size();
    for (int32_t k = 0; k < pieces.length();) {
      const UChar32 piece = pieces.char32At(k);
      k += U16_LENGTH(piece);
      if (u_charType(piece) == U_NON_SPACING_MARK) continue;
      UChar source[2];
      int32_t sourceLength = 0;
      U16_APPEND_UNSAFE(source, sourceLength, piece);
      UChar folded[8];
      UErrorCode foldStatus = U_ZERO_ERROR;
      const int32_t foldedLength =
          u_strFoldCase(folded, 8, source, sourceLength, U_FOLD_CASE_DEFAULT, &foldStatus);
      if (U_FAILURE(foldStatus)) {
        appendUtf8(out.folded, static_cast<char32_t>(piece));
        continue;
      }
      for (int32_t f = 0; f < foldedLength;) {
        UChar32 scalar;
        U16_NEXT(folded, f, foldedLength, scalar);
        appendUtf8(out.folded, static_cast<char32_t>(scalar));
      }
    }
    if (withOrigins) out.origins.resize(out.origins.size() + (out.folded.size() - before), origin);
  }
  out.consumed = static_cast<std::size_t>(i);
  return out;
}

std::size_t findFolded(std::string_view folded, std::string_view needle) {
  if (needle.empty() || needle.size() > folded.size()) return std::string_view::npos;
  const void* hit = ::memmem(folded.data(), folded.size(), needle.data(), needle.size());
  if (hit == nullptr) return std::string_view::npos;
  return static_cast<std::size_t>(static_cast<const char*>(hit) - folded.data());
}

namespace {

// How common a byte is in folded text, higher for rarer: letters by their frequency in English
// prose (after the space), then the bytes of other scripts' letters, digits and punctuation.
int byteRarity(unsigned char c) {
  static constexpr std::string_view kByFrequency = " etaoinshrdlcumwfgypbvkjxqz";
  if (const auto at = kByFrequency.find(static_cast<char>(c)); at != std::string_view::npos)
    return static_cast<int>(at);
  if (c == '\n') return 16;
  if (c >= 0x80) return 20;
  if (c >= '0' && c <= '9') return 24;
  return 28;
}

}  // namespace

FoldedNeedle::FoldedNeedle(std::string needle) : needle_(std::move(needle)) {
  const auto rarer = [&](std::size_t a, std::size_t b) {
    return byteRarity(static_cast<unsigned char>(needle_[a])) >
           byteRarity(static_cast<unsigned char>(needle_[b]));
  };
  for (std::size_t i = 1; i < needle_.size(); ++i) {
    if (rarer(i, rare_)) rare_ = i;
  }
  second_ = rare_ == 0 ? 1 : 0;
  for (std::size_t i = 0; i < needle_.size(); ++i) {
    if (i != rare_ && rarer(i, second_)) second_ = i;
  }
}

std::size_t FoldedNeedle::findIn(std::string_view folded) const {
  const std::size_t n = needle_.size();
  if (n == 0 || n > folded.size()) return std::string_view::npos;
  const char* h = folded.data();
  if (n == 1) {
    const void* hit = std::memchr(h, needle_[0], folded.size());
    return hit == nullptr ? std::string_view::npos
                          : static_cast<std::size_t>(static_cast<const char*>(hit) - h);
  }
  // Candidates are the starts whose two rarest bytes both match; only those are compared (a
  // needle of two bytes is then found).
  const std::size_t lastStart = folded.size() - n;
  const char rare = needle_[rare_];
  const char second = needle_[second_];
  const auto matchesAt = [&](std::size_t at) {
    return n == 2 || std::memcmp(h + at, needle_.data(), n) == 0;
  };
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i rares = _mm_set1_epi8(rare);
  const __m128i seconds = _mm_set1_epi8(second);
  // Bit k: start `at` + k has both bytes in place. Every load ends by the last start's needle.
  const auto candidates = [&](std::size_t at) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + at + rare_));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + at + second_));
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, rares), _mm_cmpeq_epi8(b, seconds))));
  };
  const auto firstMatch = [&](std::size_t at, std::uint32_t mask) {
    for (; mask != 0; mask &= mask - 1) {
      const std::size_t start = at + static_cast<std::size_t>(__builtin_ctz(mask));
      if (matchesAt(start)) return start;
    }
    return std::string_view::npos;
  };
  // Two windows a turn: in a text without the needle most turns find no candidate at all.
  for (; i + 32 <= lastStart + 1; i += 32) {
    const std::uint32_t mask = candidates(i) | (candidates(i + 16) << 16);
    if (mask == 0) continue;
    if (const auto hit = firstMatch(i, mask); hit != std::string_view::npos) return hit;
  }
  for (; i + 16 <= lastStart + 1; i += 16) {
    if (const auto hit = firstMatch(i, candidates(i)); hit != std::string_view::npos) return hit;
  }
  // The starts left over are the end of one more window that overlaps the last: the starts it
  // checks again hold no match, so its first hit is still the first in the text.
  if (i <= lastStart && lastStart + 1 >= 16)
    return firstMatch(lastStart + 1 - 16, candidates(lastStart + 1 - 16));
#endif
  for (; i <= lastStart; ++i) {
    if (h[i + rare_] == rare && h[i + second_] == second && matchesAt(i)) return i;
  }
  return std::string_view::npos;
}

bool containsIgnoringCaseAndDiacritics(std::string_view haystack, std::string_view needle) {
  const auto foldedNeedle = foldForSearch(needle).folded;
  if (foldedNeedle.empty()) return false;
  return findFolded(foldForSearch(haystack).folded, foldedNeedle) != std::string_view::npos;
}

std::string lowercased(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; }))
    return platform::lowercasedASCII(text);
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

namespace {
// ICU makes its NFC instance once behind atomics of its own, which ThreadSanitizer cannot see in
// the uninstrumented library, so two threads' first normalizations were reported as racing on it.
// Asking once behind the language's guarded initialisation gives every thread the instance after
// a synchronisation that both ICU and the sanitizer see.
const icu::Normalizer2* nfcNormalizer() {
  static const icu::Normalizer2* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    return U_FAILURE(status) ? nullptr : normalizer;
  }();
  return instance;
}
}  // namespace

std::string nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = nfcNormalizer();
  if (normalizer == nullptr) return std::string(text);
  const auto source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  const auto normalized = normalizer->normalize(source, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
  thread_local std::unique_ptr<icu::Collator> collator = [] {
    // A process started without a language (LANG=C or POSIX) gets ICU's en_US_POSIX, whose
    // collation is code-point order: every capital before every small letter, so "Echo" sorted
    // before "charlie". No person chose that order; such a process sorts by the root order.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::strcmp(locale.getName(), "en_US_POSIX") == 0) locale = icu::Locale::getRoot();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(locale, status));
    if (c) c->setStrength(icu::Collator::SECONDARY);
    return c;
  }();
  if (!collator) return a.compare(b);
  UErrorCode status = U_ZERO_ERROR;
  const auto result =
      collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                            icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
  return static_cast<int>(result);
}

}  // namespace ondrel::unicode
