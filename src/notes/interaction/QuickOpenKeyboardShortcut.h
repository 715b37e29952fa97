#pragma once
// A keyboard shortcut the user recorded (quick open, command palette, assistant, skills launcher):
// a virtual key code, modifier flags (the platform's device-independent bits) and the label shown
// for the key. Stored in the user defaults as "<key code>|<flags>|<label>"; that text is also its
// identity in lists and pickers. A plain value, safe to copy between threads.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop/Event.h"

namespace ondrel {

struct QuickOpenKeyboardShortcut {
  std::uint16_t keyCode = 0;
  platform::ModifierFlags modifierFlags = 0;
  std::string keyLabel;

  // The defaults that the settings window's reset restores (the assistant shortcut has none).
  static const QuickOpenKeyboardShortcut defaultCommandPalette;
  static const QuickOpenKeyboardShortcut defaultQuickOpen;
  static const QuickOpenKeyboardShortcut defaultGlobalQuickOpen;
  static const QuickOpenKeyboardShortcut defaultGlobalSkillsLauncher;

  // The stored text; only the Shift, Control, Option and Command bits are printed.
  std::string storedValue() const;
  // None unless the text has three "|"-separated pieces (the label keeps any further "|") with an
  // unsigned decimal key code of 16 bits and flags of 64 bits. The flags are masked to the four
  // modifier bits, so that a stored value with a stray bit (Caps Lock, a device bit) still matches
  // the masked flags of a key press. An empty label becomes "Key <key code>".
  static std::optional<QuickOpenKeyboardShortcut> fromStoredValue(std::string_view storedValue);

  // The label for a recorded key-down: its characters ignoring modifiers, trimmed and upper-cased,
  // else the name of Return, Enter, Delete, Escape and the arrow keys, else "Key <key code>".
  static std::string keyLabelFor(const platform::Event& keyDown);

  // Whether a key press with this key code and these flags is this shortcut. Both sides are masked
  // to the four shortcut modifiers, so a stray bit (Caps Lock, a device bit) on either side cannot
  // keep it from matching.
  bool matches(std::uint16_t pressedKeyCode, platform::ModifierFlags pressedFlags) const {
    return pressedKeyCode == keyCode && (pressedFlags & platform::Modifier::kShortcutMask) ==
                                            (modifierFlags & platform::Modifier::kShortcutMask);
  }

  bool operator==(const QuickOpenKeyboardShortcut&) const = default;
};

// "^", "⌥", "⇧", "⌘" for Control, Option, Shift and Command, in that order; other bits print
// nothing.
std::string modifierFlagsSymbols(platform::ModifierFlags flags);

}  // namespace ondrel
