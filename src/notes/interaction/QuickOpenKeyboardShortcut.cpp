/*
 * Turns a shortcut into its stored text and back, a recorded key press into a label, and modifier
 * flags into symbols. storedValue() and fromStoredValue() apply the same mask to the flags, so a
 * shortcut that has been through the stored form carries no other bit. The label plays no part in
 * matching a key press, but it does count in the stored text and in equality.
 */
#include "notes/interaction/QuickOpenKeyboardShortcut.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <limits>

namespace ondrel {

namespace {

namespace Modifier = platform::Modifier;

// The unsigned decimal parse of stored numbers: digits only, an optional leading "+", a leading
// "-" only for the value zero, no spaces, no overflow.
template <typename Number>
std::optional<Number> parseUnsigned(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  Number value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const Number digit = static_cast<Number>(c - '0');
    // Tested before multiplying, so that value * 10 + digit cannot exceed the type. With 16 bits,
    // 65535 passes because 6553 is not above (65535 - 5) / 10 = 6553, while 65536 fails because
    // 6553 is above (65535 - 6) / 10 = 6552.
    if (value > (std::numeric_limits<Number>::max() - digit) / 10) return std::nullopt;
    value = static_cast<Number>(value * 10 + digit);
  }
  if (negative && value != 0) return std::nullopt;
  return value;
}

// White space and line breaks: the Unicode White_Space property.
bool isTrimmedAway(UChar32 c) { return u_isUWhiteSpace(c); }

}  // namespace

// Nothing derives the label from the key code, so a default moved to another key needs both
// changed.
const QuickOpenKeyboardShortcut QuickOpenKeyboardShortcut::defaultCommandPalette{
    40, Modifier::kCommand, "K"};
const QuickOpenKeyboardShortcut QuickOpenKeyboardShortcut::defaultQuickOpen{31, Modifier::kCommand,
                                                                            "O"};
const QuickOpenKeyboardShortcut QuickOpenKeyboardShortcut::defaultGlobalQuickOpen{
    31, Modifier::kCommand | Modifier::kOption, "O"};
const QuickOpenKeyboardShortcut QuickOpenKeyboardShortcut::defaultGlobalSkillsLauncher{
    35, Modifier::kCommand | Modifier::kOption, "P"};

std::string QuickOpenKeyboardShortcut::storedValue() const {
  return std::to_string(keyCode) + "|" + std::to_string(modifierFlags & Modifier::kShortcutMask) +
         "|" + keyLabel;
}

std::optional<QuickOpenKeyboardShortcut> QuickOpenKeyboardShortcut::fromStoredValue(
    std::string_view stored) {
  const auto first = stored.find('|');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = stored.find('|', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto keyCode = parseUnsigned<std::uint16_t>(stored.substr(0, first));
  auto flags = parseUnsigned<platform::ModifierFlags>(stored.substr(first + 1, second - first - 1));
  if (!keyCode || !flags) return std::nullopt;
  std::string label(stored.substr(second + 1));
  if (label.empty()) label = "Key " + std::to_string(*keyCode);
  return QuickOpenKeyboardShortcut{*keyCode, *flags & Modifier::kShortcutMask, std::move(label)};
}

std::string QuickOpenKeyboardShortcut::keyLabelFor(const platform::Event& keyDown) {
  if (keyDown.charactersIgnoringModifiers) {
    auto text = icu::UnicodeString::fromUTF8(*keyDown.charactersIgnoringModifiers);
    // The indexes count UTF-16 units but move by whole code points, so a surrogate pair is never
    // split.
    int32_t start = 0, end = text.length();
    while (start < end && isTrimmedAway(text.char32At(start))) start = text.moveIndex32(start, 1);
    while (end > start) {
      const int32_t previous = text.moveIndex32(end, -1);
      if (!isTrimmedAway(text.char32At(previous))) break;
      end = previous;
    }
    if (end > start) {
      std::string label;
      // Upper-casing follows ICU's default locale and may lengthen the text, as "ß" becomes "SS".
      text.tempSubStringBetween(start, end).toUpper().toUTF8String(label);
      return label;
    }
  }
  // Reached when the characters are absent or blank. Return sends "\r", which the trimming
  // removes, so its key code has to name it. Space and Tab are blank too but have no case here,
  // and come out as "Key 49" and "Key 48".
  switch (keyDown.keyCode) {
    case platform::KeyCode::kReturn:
    case platform::KeyCode::kKeypadEnter:
      return "Return";
    case platform::KeyCode::kDelete:
      return "Delete";
    case platform::KeyCode::kEscape:
      return "Esc";
    case platform::KeyCode::kDownArrow:
      return "Down";
    case platform::KeyCode::kUpArrow:
      return "Up";
  }
  return "Key " + std::to_string(keyDown.keyCode);
}

std::string modifierFlagsSymbols(platform::ModifierFlags flags) {
  std::string symbols;
  if (flags & Modifier::kControl) symbols += "^";
  if (flags & Modifier::kOption) symbols += "⌥";
  if (flags & Modifier::kShift) symbols += "⇧";
  if (flags & Modifier::kCommand) symbols += "⌘";
  return symbols;
}

}  // namespace ondrel
