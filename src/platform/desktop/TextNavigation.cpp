/*
 * Steps through UTF-16 text by character and by word, and maps key presses to the names of editing
 * commands. Word movement is built on the character steps, so it does not stop inside a surrogate
 * pair, and on one test of what a word character is, which uses ICU's character properties. The
 * key mapping is separate: it reads only the event and returns a selector for the editor to carry
 * out.
 */
#include "platform/desktop/TextNavigation.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <map>

namespace ondrel::platform {
namespace {

bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// Joins a surrogate pair only when `index` is at its high half; a lone half is returned as it
// stands and so counts as no word character.
UChar32 codePointAt(std::u16string_view text, std::size_t index) {
  UChar32 c = text[index];
  if (isHighSurrogate(text[index]) && index + 1 < text.size() && isLowSurrogate(text[index + 1]))
    c = U16_GET_SUPPLEMENTARY(text[index], text[index + 1]);
  return c;
}

// Combining marks count, so an accent stored as its own code point does not split a word; the
// apostrophe keeps "don't" whole.
bool isWordCharacter(UChar32 c) {
  if (u_isalnum(c)) return true;
  const auto type = u_charType(c);
  return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK ||
         type == U_ENCLOSING_MARK || c == '_' || c == '\'';
}

// Looks at the character that ends at `index`, stepping back over a whole pair where there is one.
bool isWordBefore(std::u16string_view text, std::size_t index) {
  return index > 0 && isWordCharacterAt(text, previousCharacter(text, index));
}

// Key bindings by key: plain, Shift, Option, Option-Shift, Command, Command-Shift.
struct KeyBinding {
  const char* plain;
  // Null here or in `command` means the key has no binding of its own for that modifier and the
  // plain one is used.
  const char* option;
  const char* command;
};

// "moveLeft:" becomes "moveLeftAndModifySelection:". The selector must end in its colon, since the
// last character is dropped unchecked.
std::string withSelection(std::string selector) {
  selector.pop_back();  // the colon
  return selector + "AndModifySelection:";
}

}  // namespace

bool isWordCharacterAt(std::u16string_view text, std::size_t index) {
  return index < text.size() && isWordCharacter(codePointAt(text, index));
}

std::size_t previousCharacter(std::u16string_view text, std::size_t index) {
  // An index past the end is treated as the end, so the step back lands on the last character.
  index = std::min(index, text.size());
  if (index == 0) return 0;
  --index;
  if (index > 0 && isLowSurrogate(text[index]) && isHighSurrogate(text[index - 1])) --index;
  return index;
}

std::size_t nextCharacter(std::u16string_view text, std::size_t index) {
  if (index >= text.size()) return text.size();
  ++index;
  if (index < text.size() && isLowSurrogate(text[index]) && isHighSurrogate(text[index - 1]))
    ++index;
  return index;
}

// Skips back over non-word characters, then over the word: in "foo bar, " from 9 it passes the
// space and comma and stops at 4. Without a word before it, the result is 0.
std::size_t previousWordStart(std::u16string_view text, std::size_t index) {
  index = std::min(index, text.size());
  while (index > 0 && !isWordBefore(text, index)) index = previousCharacter(text, index);
  while (index > 0 && isWordBefore(text, index)) index = previousCharacter(text, index);
  return index;
}

// The mirror of `previousWordStart`: in "foo bar" from 3 it skips the space and stops at 7, behind
// the word.
std::size_t nextWordEnd(std::u16string_view text, std::size_t index) {
  while (index < text.size() && !isWordCharacterAt(text, index)) index = nextCharacter(text, index);
  while (index < text.size() && isWordCharacterAt(text, index)) index = nextCharacter(text, index);
  return std::min(index, text.size());
}

std::optional<std::string> editingSelector(const platform::Event& event) {
  if (event.type != EventType::keyDown) return std::nullopt;
  const auto modifiers = event.modifierFlags & Modifier::kShortcutMask;
  const bool shift = modifiers & Modifier::kShift;
  const bool option = modifiers & Modifier::kOption;
  const bool command = modifiers & Modifier::kCommand;
  const bool control = modifiers & Modifier::kControl;
  // The Command shortcuts by letter. A combination not listed, such as Command-Shift-C, leaves the
  // switch and ends as nullopt below, because its key is in neither later table.
  if (command && !option && !control) {
    switch (event.keyCode) {
      case KeyCode::kA:
        if (!shift) return "selectAll:";
        break;
      case KeyCode::kC:
        if (!shift) return "copy:";
        break;
      case KeyCode::kX:
        if (!shift) return "cut:";
        break;
      case KeyCode::kV:
        if (!shift) return "paste:";
        break;
      case KeyCode::kZ:
        return shift ? "redo:" : "undo:";
      default:
        break;
    }
  }
  if (control) return std::nullopt;
  static const std::map<std::uint16_t, KeyBinding> bindings{
      {KeyCode::kLeftArrow, {"moveLeft:", "moveWordLeft:", "moveToBeginningOfLine:"}},
      {KeyCode::kRightArrow, {"moveRight:", "moveWordRight:", "moveToEndOfLine:"}},
      {KeyCode::kUpArrow, {"moveUp:", "moveToBeginningOfParagraph:", "moveToBeginningOfDocument:"}},
      {KeyCode::kDownArrow, {"moveDown:", "moveToEndOfParagraph:", "moveToEndOfDocument:"}},
      {KeyCode::kHome, {"moveToBeginningOfDocument:", nullptr, nullptr}},
      {KeyCode::kEnd, {"moveToEndOfDocument:", nullptr, nullptr}},
  };
  if (auto it = bindings.find(event.keyCode); it != bindings.end()) {
    // Command wins over Option when both are down, here and for the delete keys.
    const char* selector = command  ? it->second.command
                           : option ? it->second.option
                                    : it->second.plain;
    // Command-Home therefore acts like Home.
    if (!selector) selector = it->second.plain;
    return shift ? withSelection(selector) : std::string(selector);
  }
  switch (event.keyCode) {
    case KeyCode::kDelete:
      return command  ? "deleteToBeginningOfLine:"
             : option ? "deleteWordBackward:"
                      : "deleteBackward:";
    case KeyCode::kForwardDelete:
      return command ? "deleteToEndOfLine:" : option ? "deleteWordForward:" : "deleteForward:";
    case KeyCode::kReturn:
    case KeyCode::kKeypadEnter:
      if (command) return std::nullopt;
      return option ? "insertNewlineIgnoringFieldEditor:" : "insertNewline:";
    case KeyCode::kEscape:
      return "cancelOperation:";
    default:
      return std::nullopt;
  }
}

}  // namespace ondrel::platform
