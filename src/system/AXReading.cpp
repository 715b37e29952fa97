/*
 * Reads text, ranges, frames and formatting from accessibility elements, and edits text through
 * their selection. The read functions return a value together with an error, so a caller can tell
 * a failed call from an attribute that holds another type, which gives no value but `success`.
 * Edits work in two steps, first setting the selected range and then writing the selected text, so
 * their order matters. Ranges count UTF-16 units while the strings here are UTF-8; `byteOffset`
 * converts between the two and refuses a position that would split a character. The text helpers
 * at the end work on plain strings and need no element.
 */
#include "system/AXReading.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "notes/interaction/NotesAttributedFormattingParser.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/WindowServer.h"

namespace ondrel {

using platform::Accessibility;
using platform::AXValue;
using platform::AXValueType;
namespace AXAttribute = platform::AXAttribute;

namespace {

// Covers LF, VT, FF and CR as one range, then NEL and the Unicode line and paragraph separators.
bool isLineBreakScalar(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// One scalar of well-formed UTF-8 at `i`; its byte length in `length`.
char32_t decodeAt(std::string_view text, std::size_t i, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(text[i]);
  // The lead byte alone tells the length: below 0x80 one byte, below 0xE0 two, below 0xF0 three,
  // otherwise four.
  std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // Keeps a sequence cut off at the end of the text from being read past it.
  n = std::min(n, text.size() - i);
  // The mask drops the length bits of the lead byte, and each further byte adds six bits. E2 80 A8
  // starts as 0x2, becomes 0x80 and ends as 0x2028, the line separator.
  char32_t c = n == 1 ? lead : n == 2 ? (lead & 0x1F) : n == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (std::size_t k = 1; k < n; ++k)
    c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  length = n;
  return c;
}

// The byte offset of `utf16Offset` (clamped to the text); nullopt when it falls inside a surrogate
// pair.
std::optional<std::size_t> byteOffset(std::string_view text, std::int64_t utf16Offset) {
  // Counted per byte: a lead byte of four bytes stands for two UTF-16 units, every other lead
  // byte for one, continuation bytes for none.
  std::int64_t units = 0;
  std::size_t i = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  // Stops at the target or at the end of the text, whichever comes first; an offset beyond the end
  // therefore gives the text's size, and callers that care must check for it.
  while (i < text.size() && units < utf16Offset) {
    // Runs of ASCII go eight bytes at a time: one unit each.
    if (i + 8 <= text.size() && units + 8 <= utf16Offset) {
      std::uint64_t word;
      // Copied instead of cast, because the bytes need not be aligned for a 64-bit read.
      std::memcpy(&word, bytes + i, 8);
      // A byte outside ASCII has its top bit set, so one test covers eight bytes. If it fails, the
      // slow path below handles one character and the fast path is tried again.
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        units += 8;
        continue;
      }
    }
    const unsigned char b = bytes[i++];
    // Units are added at the lead byte and the continuation bytes are then skipped, so `i` comes
    // to rest at the start of a character or at the end.
    if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
    while (i < text.size() && (bytes[i] & 0xC0) == 0x80) ++i;
  }
  // A four-byte character adds two units at once and can step over the target: offset 1 in a text
  // that starts with an emoji ends at 2 units. A negative offset ends here too.
  if (units > utf16Offset) return std::nullopt;
  return i;
}

// Whether the byte offset `at` of `line` lies between two grapheme clusters.
bool isGraphemeBoundary(std::string_view line, std::size_t at) {
  // Both ends of the line are boundaries by definition, which spares ICU the common case of a
  // caret at the end of a line.
  if (at == 0 || at == line.size()) return true;
  UErrorCode status = U_ZERO_ERROR;
  // Creating a break iterator is costly, so each thread makes one and keeps it. It outlives the
  // text of a call, so each call must set its own text before asking.
  thread_local std::unique_ptr<icu::BreakIterator> clusters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Wherever ICU fails, the position counts as a boundary, so the caller still gets its text.
  if (!clusters) return true;
  // Opened over the UTF-8 bytes directly, so ICU's indexes are byte offsets and `at` needs no
  // conversion.
  UText* utext =
      utext_openUTF8(nullptr, line.data(), static_cast<std::int64_t>(line.size()), &status);
  if (U_FAILURE(status)) return true;
  clusters->setText(utext, status);
  const bool boundary =
      U_SUCCESS(status) ? clusters->isBoundary(static_cast<std::int32_t>(at)) : true;
  utext_close(utext);
  return boundary;
}

// Location and length are in UTF-16 units, as in the ranges read from elements.
AXObject rangeObject(std::int64_t location, std::int64_t length) {
  return AXObject::value(AXValue::range({location, length}));
}

// An error while asking counts as not settable.
bool isSettable(const AXUIElement& element, std::string_view attribute) {
  const auto settable = Accessibility::isAttributeSettable(element, attribute);
  return settable && *settable;
}

// None means the range could not be read; 0 means a caret without a selection.
std::optional<std::int64_t> selectionLength(const AXUIElement& element) {
  const auto range = readSelectedTextRange(element);
  if (!range.value) return std::nullopt;
  return range.value->length;
}

}  // namespace

// An attribute that holds something other than a string gives no value with `success`; only a
// failed call carries an error.
AXRead<std::optional<std::string>> readStringAttribute(const AXUIElement& element,
                                                       std::string_view attribute) {
  const auto result = Accessibility::copyAttributeValue(element, attribute);
  if (!result) return {std::nullopt, result.error()};
  if (const auto* text = result->asString()) return {*text, AXError::success};
  return {std::nullopt, AXError::success};
}

// The check of the kind is what lets callers use `asValue()` on the result without testing the
// pointer.
AXRead<std::optional<AXObject>> readTypedAttribute(const AXUIElement& element,
                                                   std::string_view attribute,
                                                   AXObject::Kind kind) {
  auto result = Accessibility::copyAttributeValue(element, attribute);
  if (!result) return {std::nullopt, result.error()};
  if (result->kind() != kind) return {std::nullopt, AXError::success};
  return {std::move(*result), AXError::success};
}

AXRead<std::optional<AXUIElement>> readElementAttribute(const AXUIElement& element,
                                                        std::string_view attribute) {
  const auto result = Accessibility::copyAttributeValue(element, attribute);
  if (!result) return {std::nullopt, result.error()};
  if (const auto* found = result->asElement()) return {*found, AXError::success};
  return {std::nullopt, AXError::success};
}

// A value of another type reads as an empty list with `success`, so callers cannot tell it from a
// list that is really empty.
AXRead<std::vector<AXUIElement>> readElementArrayAttribute(const AXUIElement& element,
                                                           std::string_view attribute) {
  const auto result = Accessibility::copyAttributeValue(element, attribute);
  if (!result) return {{}, result.error()};
  return {result->asElementArray().value_or(std::vector<AXUIElement>{}), AXError::success};
}

AXRead<std::optional<AXValue>> readParameterizedValue(const AXUIElement& element,
                                                      std::string_view attribute,
                                                      const AXObject& parameter) {
  const auto result = Accessibility::copyParameterizedAttributeValue(element, attribute, parameter);
  if (!result) return {std::nullopt, result.error()};
  if (const auto* value = result->asValue()) return {*value, AXError::success};
  return {std::nullopt, AXError::success};
}

// A value that holds something else than a range, such as a point, is reported as `failure`, while
// an attribute that is no such value at all gives `success` without a range.
AXRead<std::optional<AXRange>> readSelectedTextRange(const AXUIElement& element) {
  const auto read =
      readTypedAttribute(element, AXAttribute::kSelectedTextRange, AXObject::Kind::value);
  if (!read.value) return {std::nullopt, read.error};
  const auto range = read.value->asValue()->rangeValue();
  if (!range) return {std::nullopt, AXError::failure};
  return {*range, AXError::success};
}

// Joins two separate reads, position and size, into one rectangle. It stays in accessibility
// coordinates; `convertAXRectToScreenRect` turns it into screen ones.
AXRead<std::optional<Rect>> readFrame(const AXUIElement& element) {
  const auto position = readTypedAttribute(element, AXAttribute::kPosition, AXObject::Kind::value);
  const auto size = readTypedAttribute(element, AXAttribute::kSize, AXObject::Kind::value);
  // Busy on either side is checked first, so that a passing state is not hidden behind the other
  // read's error.
  if (position.isBusy() || size.isBusy()) return {std::nullopt, AXError::cannotComplete};
  if (!position.value || !size.value) {
    // The position's error wins when both failed. If both calls worked but a value had the wrong
    // type, the result is no frame with `success`.
    return {std::nullopt, position.error != AXError::success ? position.error : size.error};
  }
  const auto point = position.value->asValue()->pointValue();
  const auto extent = size.value->asValue()->sizeValue();
  if (!point || !extent) return {std::nullopt, AXError::failure};
  return {Rect(*point, *extent), AXError::success};
}

// For callers that need only the rectangle; the error is dropped.
std::optional<Rect> boundsForRange(const AXUIElement& element, std::int64_t location,
                                   std::int64_t length) {
  return readBoundsForRange(element, location, length).value;
}

AXRead<std::optional<Rect>> readBoundsForRange(const AXUIElement& element, std::int64_t location,
                                               std::int64_t length) {
  const auto read =
      readParameterizedValue(element, AXAttribute::kBoundsForRange, rangeObject(location, length));
  if (!read.value) return {std::nullopt, read.error};
  const auto rect = read.value->rectValue();
  if (!rect) return {std::nullopt, AXError::failure};
  return {*rect, AXError::success};
}

AXRead<std::optional<platform::AXAttributedString>> attributedStringForRange(
    const AXUIElement& element, std::int64_t location, std::int64_t length) {
  const auto result = Accessibility::copyParameterizedAttributeValue(
      element, AXAttribute::kAttributedStringForRange, rangeObject(location, length));
  if (!result) return {std::nullopt, result.error()};
  if (const auto* string = result->asAttributedString()) return {*string, AXError::success};
  return {std::nullopt, AXError::success};
}

AXRead<NotesFormatCommandSet> readFormatCommands(const AXUIElement& element, std::int64_t location,
                                                 std::int64_t length) {
  // An empty range has no formatting, so the element is not asked at all.
  if (length < 1) return {};
  const auto read = attributedStringForRange(element, location, length);
  if (!read.value) return {{}, read.error};
  if (read.value->string.empty()) return {};
  return {NotesAttributedFormattingParser::formatCommands(&*read.value), AXError::success};
}

// Prefers the element's own selected text and falls back to cutting the selected range out of its
// whole value. With `preservingLineBreaks` the value is also consulted when the selected text came
// without any line break, since an element may leave them out there. A read that fails on that way
// leaves the selected text as the answer.
std::optional<std::string> readSelectedText(const AXUIElement& element, bool preservingLineBreaks) {
  const auto selected = readStringAttribute(element, AXAttribute::kSelectedText).value;
  if (selected && !selected->empty()) {
    if (!preservingLineBreaks || lineBreakCount(*selected) > 0) return selected;
    const auto range = readSelectedTextRange(element).value;
    if (!range || range->length < 1) return selected;
    const auto value = readStringAttribute(element, AXAttribute::kValue).value;
    if (!value) return selected;
    const auto part = substringAtUTF16Range(*value, *range);
    if (!part || part->empty()) return selected;
    // The part from the value is taken only if it differs by nothing but line breaks. For the
    // selected text "ab", the part "a\nb" is accepted; "a b" or "a\nc" is not, as the range and
    // the text then do not describe the same thing.
    if (lineBreakCount(*part) > lineBreakCount(*selected) && removingLineBreaks(*part) == *selected)
      return part;
    return selected;
  }
  // Reached when the selected text is missing or empty. A caret without a selection gives none,
  // not an empty string.
  const auto range = readSelectedTextRange(element).value;
  if (!range) return std::nullopt;
  const auto value = readStringAttribute(element, AXAttribute::kValue).value;
  if (!value || range->length < 1) return std::nullopt;
  return substringAtUTF16Range(*value, *range);
}

bool isSecureTextElement(const AXUIElement& element) {
  // The spaces keep the end of one attribute and the start of the next from forming a word
  // together.
  std::string joined =
      readStringAttribute(element, AXAttribute::kRole).value.value_or("") + " " +
      readStringAttribute(element, AXAttribute::kSubrole).value.value_or("") + " " +
      readStringAttribute(element, AXAttribute::kRoleDescription).value.value_or("");
  // Lowercase lets a subrole such as "AXSecureTextField" match "secure". The parameter is
  // `unsigned char` because `tolower` is undefined for negative values.
  std::transform(joined.begin(), joined.end(), joined.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return joined.contains("secure") || joined.contains("password");
}

// Puts the caret behind the selection: location 5 with length 3 becomes location 8 with length 0.
bool collapseSelectionToEnd(const AXUIElement& element) {
  const auto range = readSelectedTextRange(element).value;
  if (!range) return false;
  return Accessibility::setAttributeValue(element, AXAttribute::kSelectedTextRange,
                                          rangeObject(range->end(), 0)) == AXError::success;
}

// Writing the selected text replaces what is selected, so the selection is first reduced to a
// caret at its end; the same write then inserts and the original text stays.
bool insertTextAfterSelection(const AXUIElement& element, const std::string& text) {
  const auto range = readSelectedTextRange(element).value;
  if (!range) return false;
  if (Accessibility::setAttributeValue(element, AXAttribute::kSelectedTextRange,
                                       rangeObject(range->end(), 0)) != AXError::success)
    return false;
  return Accessibility::setAttributeValue(element, AXAttribute::kSelectedText,
                                          AXObject::string(text)) == AXError::success;
}

// Replaces `count` UTF-16 units before the start of the selection by selecting them and writing
// over them. With the caret at 10 and a count of 4, the range becomes location 6, length 4. Text
// that was selected after that start is not part of the range and stays.
bool replaceTextBeforeCaret(const AXUIElement& element, std::int64_t count,
                            const std::string& replacement) {
  const auto range = readSelectedTextRange(element).value;
  if (!range) return false;
  // Stops at the start of the text: caret 3 with count 5 gives start 0 and length 3.
  const std::int64_t start = std::max<std::int64_t>(range->location - count, 0);
  const std::int64_t length = range->location - start;
  // Nothing to remove and nothing to insert counts as done, without touching the selection.
  if (length < 1 && replacement.empty()) return true;
  if (Accessibility::setAttributeValue(element, AXAttribute::kSelectedTextRange,
                                       rangeObject(start, length)) != AXError::success)
    return false;
  if (Accessibility::setAttributeValue(element, AXAttribute::kSelectedText,
                                       AXObject::string(replacement)) == AXError::success) {
    return true;
  }
  // The text stays as it was; so must the caret, or the next key typed would replace the
  // selected text.
  Accessibility::setAttributeValue(element, AXAttribute::kSelectedTextRange,
                                   rangeObject(range->location, range->length));
  return false;
}

// Measures the text between the start of the current line and the caret, then lets
// `replaceTextBeforeCaret` replace that many units. In "ab\n/fix" with the caret at 7 the prefix
// is "/fix", so location 3, length 4 is overwritten and the first line stays.
bool replaceCurrentLinePrefix(const AXUIElement& element, const std::string& replacement) {
  const auto range = readSelectedTextRange(element).value;
  if (!range) return false;
  const auto value = readStringAttribute(element, AXAttribute::kValue).value;
  if (!value) return false;
  const auto prefix = textBeforeCaretOnCurrentLine(*value, range->location);
  if (!prefix) return false;
  // The length must be in UTF-16 units like the range, not in the bytes of `prefix`.
  return replaceTextBeforeCaret(element, platform::utf16Length(*prefix), replacement);
}

// Needs at least one selected unit; a bare caret gives false even if the attribute can be written.
bool canSetSelectedText(const AXUIElement& element) {
  const auto length = selectionLength(element);
  return length && *length >= 1 && isSettable(element, AXAttribute::kSelectedText);
}

// Stricter than `canSetSelectedText`: edits that move the selection before writing need both
// attributes to be settable.
bool canSetSelectedTextAndRange(const AXUIElement& element) {
  const auto length = selectionLength(element);
  return length && *length >= 1 && isSettable(element, AXAttribute::kSelectedText) &&
         isSettable(element, AXAttribute::kSelectedTextRange);
}

bool canSetSelectedTextRange(const AXUIElement& element) {
  const auto length = selectionLength(element);
  return length && *length >= 1 && isSettable(element, AXAttribute::kSelectedTextRange);
}

std::optional<std::string> textBeforeCaretOnCurrentLine(std::string_view text,
                                                        std::int64_t utf16Offset) {
  // A negative offset counts as 0 and one beyond the text as its end; only a position inside a
  // surrogate pair gives none here.
  const auto end = byteOffset(text, std::max<std::int64_t>(utf16Offset, 0));
  if (!end) return std::nullopt;
  // Every line break is a grapheme cluster of its own (CR LF together), so the line starts after
  // the last line-break scalar before the position.
  std::size_t start = *end;
  // Walks back one character at a time: `lead` steps over continuation bytes to a lead byte, and
  // `start` follows only if that character is no line break. It thus ends just behind the break or
  // at 0.
  while (start > 0) {
    std::size_t lead = start - 1;
    while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    std::size_t length = 1;
    if (isLineBreakScalar(decodeAt(text, lead, length))) break;
    start = lead;
  }
  // The rest of the line is needed as well, because what follows the position decides whether it
  // splits a cluster, for example an "e" followed by a combining accent.
  std::size_t lineEnd = *end;
  while (lineEnd < text.size()) {
    std::size_t length = 1;
    if (isLineBreakScalar(decodeAt(text, lineEnd, length))) break;
    lineEnd += length;
  }
  // The line alone is enough for the test, as clusters do not reach across its breaks; this keeps
  // ICU off the rest of a long text.
  if (!isGraphemeBoundary(text.substr(start, lineEnd - start), *end - start)) return std::nullopt;
  return std::string(text.substr(start, *end - start));
}

// The same preference as in `readSelectedText`, for values that were already read: the selected
// text if it is not empty, else the range cut from the value.
std::optional<std::string> resolveSelectedText(const std::optional<std::string>& selectedText,
                                               const std::optional<std::string>& value,
                                               AXRange range) {
  if (selectedText && !selectedText->empty()) return selectedText;
  if (value && range.length >= 1) return substringAtUTF16Range(*value, range);
  return std::nullopt;
}

// Flips from y downward, counted from the top of the first screen, to y upward. With a first
// screen 900 points high, a rectangle at y 100 with height 20 lands at 900 - 120 = 780. Rectangles
// on other screens are flipped against the first one too. Without a server or a screen the
// rectangle comes back unchanged.
Rect convertAXRectToScreenRect(const Rect& rect) {
  const auto server = platform::WindowServer::current();
  if (!server || server->screens().empty()) return rect;
  const Rect primary = server->screens().front().frame;
  return Rect(rect.minX(), primary.maxY() - rect.maxY(), rect.width(), rect.height());
}

std::size_t lineBreakCount(std::string_view text) {
  std::size_t count = 0;
  bool afterCR = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    const char32_t c = decodeAt(text, i, length);
    // An LF right after a CR belongs to the break already counted, so "a\r\nb" has one break while
    // "\n\r" has two.
    if (isLineBreakScalar(c) && !(c == 0x0A && afterCR)) ++count;
    afterCR = c == 0x0D;
    i += length;
  }
  return count;
}

// CR and LF are both dropped, so "a\r\nb" and "a\nb" give the same "ab"; `readSelectedText` relies
// on this to compare texts apart from their breaks.
std::string removingLineBreaks(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    const char32_t c = decodeAt(text, i, length);
    if (!isLineBreakScalar(c)) result.append(text.substr(i, length));
    i += length;
  }
  return result;
}

// Gives none for a negative range, for an end that splits a surrogate pair and for a range that
// runs past the text; it never shortens the range. An empty range within the text gives an empty
// string.
std::optional<std::string> substringAtUTF16Range(std::string_view text, AXRange range) {
  if (range.location < 0 || range.length < 0) return std::nullopt;
  const auto start = byteOffset(text, range.location);
  if (!start) return std::nullopt;
  // Counted from `start`, so the first part is not walked twice. `byteOffset` stops at the end of
  // the text, so the units are compared afterwards: for "abc" with location 2 and length 5 only 3
  // units are found, not 7, and the result is none.
  const auto end = byteOffset(text.substr(*start), range.length);
  if (!end) return std::nullopt;
  // Beyond the end of the text.
  if (platform::utf16Length(text.substr(0, *start + *end)) != range.end()) return std::nullopt;
  return std::string(text.substr(*start, *end));
}

}  // namespace ondrel
