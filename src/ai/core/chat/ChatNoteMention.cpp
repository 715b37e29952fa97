/*
 * Decides whether a mention still fits a given text. `range` turns the stored UTF-16 span into
 * bytes, compares what stands there with the token, and then asks the UTF-8 `hasTokenBoundaries`
 * about the neighbouring characters. The UTF-16 overload converts its offsets and defers to the
 * same check, so both apply one rule.
 */
#include "ai/core/chat/ChatNoteMention.h"

#include <algorithm>
#include <array>

#include "platform/Unicode.h"

namespace ondrel {
namespace {

// Sentence punctuation may follow a token but never precede one.
constexpr std::array<std::string_view, 12> kOpeningCharacters{
    "(", "[", "{", "\uFF08", "\u3010", "\u300A", "\u300C", "\u300E", "\"", "'", "\u201C", "\u2018"};
// The straight quotes stand in both sets, since the same character opens and closes.
constexpr std::array<std::string_view, 24> kClosingCharacters{
    ")",      "]",      "}",      ",",      ".",      "!",      "?",      ";",
    ":",      "\uFF0C", "\u3002", "\uFF01", "\uFF1F", "\uFF1B", "\uFF1A", "\uFF09",
    "\u3011", "\u300B", "\u300D", "\u300F", "\"",     "'",      "\u201D", "\u2019"};

// Takes a whole grapheme, which may hold several scalars: a CR LF pair passes, a space carrying a
// combining mark does not. Empty input is refused, as the loop alone would accept it.
bool isWhitespaceCharacter(std::string_view character) {
  if (character.empty()) return false;
  for (char32_t c : unicode::scalars(character)) {
    if (!unicode::isWhitespaceOrNewline(c)) return false;
  }
  return true;
}

template <std::size_t N>
bool isOneOf(std::string_view character, const std::array<std::string_view, N>& set) {
  return std::ranges::find(set, character) != set.end();
}

}  // namespace

bool ChatNoteMention::operator==(const ChatNoteMention& other) const {
  // Token and title match under canonical equivalence, so a precomposed é equals e plus a
  // combining accent; `noteID` must match exactly.
  return location == other.location && length == other.length &&
         canonicallyEqual(token, other.token) && noteID == other.noteID &&
         canonicallyEqual(title, other.title) && source == other.source;
}

bool ChatNoteMention::hasTokenBoundaries(std::size_t start, std::size_t end,
                                         std::string_view text) {
  if (start > end || end > text.size()) return false;
  const auto boundaries = unicode::graphemeBoundaries(text);
  if (start > 0) {
    // The first boundary at or after `start` has the preceding character's start just before it.
    // In "(@a)" with start 1 that is 0, giving "(", which is accepted.
    auto it = std::ranges::lower_bound(boundaries, start);
    if (it == boundaries.begin()) return false;
    auto before = text.substr(*(it - 1), start - *(it - 1));
    if (!isWhitespaceCharacter(before) && !isOneOf(before, kOpeningCharacters)) return false;
  }
  if (end == text.size()) return true;
  // `upper_bound` skips a boundary at `end` itself, so `after` reaches to the close of the next
  // character: for "(@a)" and end 3 it is ")".
  auto it = std::ranges::upper_bound(boundaries, end);
  if (it == boundaries.end()) return false;
  auto after = text.substr(end, *it - end);
  return isWhitespaceCharacter(after) || isOneOf(after, kClosingCharacters);
}

bool ChatNoteMention::hasTokenBoundaries(std::size_t start, std::size_t end,
                                         std::u16string_view text) {
  if (start > end || end > text.size()) return false;
  // True when `i` falls between a high and a low surrogate. This must be ruled out before the
  // pieces are converted separately below, because half a pair has no UTF-8 form of its own.
  auto splitsPair = [&](std::size_t i) {
    return i > 0 && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF &&
           text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF;
  };
  if (splitsPair(start) || splitsPair(end)) return false;
  // The UTF-8 length of the text before an offset is its byte offset. In "é @a" the range 2 to 4
  // becomes 3 to 5, as é takes one UTF-16 unit but two bytes.
  const std::size_t startByte = unicode::toUtf8(text.substr(0, start)).size();
  const std::size_t endByte = startByte + unicode::toUtf8(text.substr(start, end - start)).size();
  return hasTokenBoundaries(startByte, endByte, unicode::toUtf8(text));
}

std::optional<ChatNoteMention::TextRange> ChatNoteMention::range(std::string_view text) const {
  if (location < 0 || length < 1) return std::nullopt;
  // UTF-16 offset to byte offset, only at scalar boundaries.
  std::vector<std::pair<std::size_t, std::size_t>> offsets;  // (utf16, byte)
  // An emoji outside the basic plane followed by "@a" gives the pairs (0,0), (2,4), (3,5) and
  // (4,6). Unit 1, inside the emoji, has no entry, so a span starting there is rejected.
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    offsets.emplace_back(units, i);
    char32_t c = unicode::nextScalar(text, i);
    units += c > 0xFFFF ? 2 : 1;
  }
  // The closing entry lets a mention end exactly at the end of the text.
  offsets.emplace_back(units, text.size());
  const auto total = static_cast<std::int64_t>(units);
  // Subtracting after the first test avoids overflow from a huge stored length, and makes
  // `location + length` below safe to compute.
  if (total < location || total - location < length) return std::nullopt;
  auto byteAt = [&](std::int64_t unit) -> std::optional<std::size_t> {
    auto it = std::ranges::lower_bound(offsets, static_cast<std::size_t>(unit), {},
                                       &std::pair<std::size_t, std::size_t>::first);
    if (it == offsets.end() || it->first != static_cast<std::size_t>(unit)) return std::nullopt;
    return it->second;
  };
  auto start = byteAt(location);
  auto end = byteAt(location + length);
  if (!start || !end) return std::nullopt;
  // Scalar boundaries are not enough: a combining mark right after the token would belong to its
  // last character, so both ends must also be grapheme boundaries.
  const auto boundaries = unicode::graphemeBoundaries(text);
  if (!std::ranges::binary_search(boundaries, *start) ||
      !std::ranges::binary_search(boundaries, *end)) {
    return std::nullopt;
  }
  if (!canonicallyEqual(text.substr(*start, *end - *start), token)) return std::nullopt;
  if (!hasTokenBoundaries(*start, *end, text)) return std::nullopt;
  return TextRange{*start, *end};
}

}  // namespace ondrel
