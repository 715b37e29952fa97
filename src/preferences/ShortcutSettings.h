#pragma once
// The keyboard-shortcut settings read through the settings model's rules (FeatureSettings.h):
// absent gives the default, an empty text none, an unparsable text the default; the assistant
// shortcut has no default.
#include <optional>
#include <string>
#include <string_view>

#include "notes/interaction/QuickOpenKeyboardShortcut.h"

namespace ondrel {

namespace platform {
class UserDefaults;
}

std::optional<QuickOpenKeyboardShortcut> loadShortcut(const platform::UserDefaults& defaults,
                                                      const std::string& key,
                                                      std::string_view defaultStoredForm);
std::optional<QuickOpenKeyboardShortcut> loadAssistantShortcut(
    const platform::UserDefaults& defaults);

}  // namespace ondrel
