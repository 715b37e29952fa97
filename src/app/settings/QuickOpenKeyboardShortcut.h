#pragma once
// A recorded keyboard shortcut: a virtual key code, modifier flags (macOS device-independent bits)
// and the label shown for the key. Stored in the user defaults as "<key code>|<flags>|<label>".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop/Event.h"

namespace ondrel {

namespace platform {
class UserDefaults;
}

struct QuickOpenKeyboardShortcut {
  std::uint16_t keyCode = 0;
  platform::ModifierFlags modifierFlags = 0;
  std::string keyLabel;

  std::string storedForm() const;
  // None when the text is not three "|"-separated fields with a numeric key code and flags.
  static std::optional<QuickOpenKeyboardShortcut> parse(std::string_view stored);

  bool operator==(const QuickOpenKeyboardShortcut&) const = default;
};

// The shortcut settings read through the settings model's rules.
std::optional<QuickOpenKeyboardShortcut> loadShortcut(const platform::UserDefaults& defaults,
                                                      const std::string& key,
                                                      std::string_view defaultStoredForm);
std::optional<QuickOpenKeyboardShortcut> loadAssistantShortcut(
    const platform::UserDefaults& defaults);

}  // namespace ondrel
