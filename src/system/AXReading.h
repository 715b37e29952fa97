#pragma once
// The thin, stateless layer through which every Accessibility read and write of the system goes.
// A read answers its value together with the Accessibility error (`AXRead`), so that a caller can
// tell an element without such a value from an application that is busy and did not answer in time
// (`AXError::cannotComplete`, −25204), which the Notes monitor retries or polls for.
//
// Text positions count UTF-16 units of the element's "AXValue"; line breaks are U+000A, U+000B,
// U+000C, U+000D, U+0085, U+2028 and U+2029, a CR LF pair counting once. Frames read through
// Accessibility have their origin at the top-left of the primary screen;
// `convertAXRectToScreenRect` turns them into desktop coordinates (origin bottom-left).
//
// No state, no locks: any thread may call these; each call blocks until the application answers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notes/interaction/NotesFormatCommand.h"
#include "platform/desktop/AXValue.h"
#include "platform/desktop/Geometry.h"

namespace ondrel {

using platform::AXError;
using platform::AXObject;
using platform::AXRange;
using platform::AXUIElement;
using platform::Rect;

template <typename Value>
struct AXRead {
  Value value{};
  AXError error = AXError::success;
  bool isBusy() const { return error == AXError::cannotComplete; }
};

// Readers. A value of another type than expected is absent, with the call's own error (normally
// success).
AXRead<std::optional<std::string>> readStringAttribute(const AXUIElement& element,
                                                       std::string_view attribute);
AXRead<std::optional<AXObject>> readTypedAttribute(const AXUIElement& element,
                                                   std::string_view attribute, AXObject::Kind kind);
AXRead<std::optional<AXUIElement>> readElementAttribute(const AXUIElement& element,
                                                        std::string_view attribute);
// Empty when the call failed or the value is not an array of elements.
AXRead<std::vector<AXUIElement>> readElementArrayAttribute(const AXUIElement& element,
                                                           std::string_view attribute);
AXRead<std::optional<platform::AXValue>> readParameterizedValue(const AXUIElement& element,
                                                                std::string_view attribute,
                                                                const AXObject& parameter);
// "AXSelectedTextRange"; −25200 when the value is there but is no range.
AXRead<std::optional<AXRange>> readSelectedTextRange(const AXUIElement& element);
// From "AXPosition" and "AXSize", in Accessibility coordinates; −25204 as soon as either read was
// busy.
AXRead<std::optional<Rect>> readFrame(const AXUIElement& element);
std::optional<Rect> boundsForRange(const AXUIElement& element, std::int64_t location,
                                   std::int64_t length);
AXRead<std::optional<Rect>> readBoundsForRange(const AXUIElement& element, std::int64_t location,
                                               std::int64_t length);
AXRead<std::optional<platform::AXAttributedString>> attributedStringForRange(
    const AXUIElement& element, std::int64_t location, std::int64_t length);
// The formatting active over the whole range; empty without a read when the length is below 1.
AXRead<NotesFormatCommandSet> readFormatCommands(const AXUIElement& element, std::int64_t location,
                                                 std::int64_t length);
// The selected text, with the line breaks "AXValue" has where "AXSelectedText" drops them.
std::optional<std::string> readSelectedText(const AXUIElement& element, bool preservingLineBreaks);
// A password field, judged by role, subrole and role description.
bool isSecureTextElement(const AXUIElement& element);

// Writers and capability tests; false when the selected range cannot be read.
bool collapseSelectionToEnd(const AXUIElement& element);
bool insertTextAfterSelection(const AXUIElement& element, const std::string& text);
// Replaces the `count` UTF-16 units before the caret (the selection's length is ignored).
bool replaceTextBeforeCaret(const AXUIElement& element, std::int64_t count,
                            const std::string& replacement);
// Replaces the caret's line up to the caret.
bool replaceCurrentLinePrefix(const AXUIElement& element, const std::string& replacement);
bool canSetSelectedText(const AXUIElement& element);
bool canSetSelectedTextAndRange(const AXUIElement& element);
bool canSetSelectedTextRange(const AXUIElement& element);

// The text between the last line break before `utf16Offset` and it; absent when the offset falls
// inside a character (a surrogate pair or a composed character).
std::optional<std::string> textBeforeCaretOnCurrentLine(std::string_view text,
                                                        std::int64_t utf16Offset);
// "AXSelectedText" when not empty, else the part of "AXValue" at the range.
std::optional<std::string> resolveSelectedText(const std::optional<std::string>& selectedText,
                                               const std::optional<std::string>& value,
                                               AXRange range);
// Accessibility coordinates to desktop coordinates, by the primary screen; unchanged without
// screens.
Rect convertAXRectToScreenRect(const Rect& rect);

// Line breaks counted and removed per grapheme cluster (a CR LF pair is one).
std::size_t lineBreakCount(std::string_view text);
std::string removingLineBreaks(std::string_view text);

// The part of `text` at `range` (UTF-16 units); absent when the range does not lie on the text's
// characters.
std::optional<std::string> substringAtUTF16Range(std::string_view text, AXRange range);

}  // namespace ondrel
