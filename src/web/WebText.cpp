#include "web/WebText.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace ondrel::webtext {

namespace {
bool isSpaceAt(std::string_view text, std::size_t& index, bool forward) {
  UChar32 c = 0;
  if (forward) {
    int32_t i = static_cast<int32_t>(index);
    U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
    if (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
      index = static_cast<std::size_t>(i);
      return true;
    }
    return false;
  }
  int32_t i = static_cast<int32_t>(index);
  U8_PREV(text.data(), 0, i, c);
  if (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
    index = static_cast<std::size_t>(i);
    return true;
  }
  return false;
}

// Grapheme boundaries of `text` up to `limit` clusters; returns the byte offset after them.
std::size_t offsetAfterCharacters(std::string_view text, std::size_t limit, std::size_t* counted) {
  // ASCII without CR: every byte is one character.
  if (std::ranges::all_of(text, [](unsigned char c) { return c < 0x80 && c != '\r'; })) {
    std::size_t n = std::min(limit, text.size());
    if (counted) *counted = n;
    return n;
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return text.size();
  it->setText(unicode);
  std::size_t count = 0;
  int32_t position = it->first();
  int32_t end = position;
  while (count < limit) {
    int32_t next = it->next();
    if (next == icu::BreakIterator::DONE) break;
    end = next;
    ++count;
  }
  if (counted) *counted = count;
  std::string bytes;
  unicode.tempSubString(0, end).toUTF8String(bytes);
  return bytes.size();
}
}  // namespace

std::string trimmed(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && isSpaceAt(text, start, true)) {
  }
  std::size_t end = text.size();
  while (end > start && isSpaceAt(text, end, false)) {
  }
  return std::string(text.substr(start, end - start));
}

std::string lowercasedASCII(std::string_view text) {
  std::string result(text);
  std::ranges::transform(result, result.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

std::string prefixCharacters(std::string_view text, std::size_t count) {
  return std::string(text.substr(0, offsetAfterCharacters(text, count, nullptr)));
}

std::size_t characterCount(std::string_view text) {
  std::size_t counted = 0;
  offsetAfterCharacters(text, text.size(), &counted);
  return counted;
}

}  // namespace ondrel::webtext
