#pragma once
// Opens the Accessibility list of the Privacy & Security settings, where the user grants the
// application the Accessibility permission. Whether the settings application opened is not
// checked; calling it again only brings the same page forward. Main executor only.
#include <string_view>

namespace ondrel {

inline constexpr std::string_view kAccessibilitySettingsURL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

void openAccessibilitySettings();

}  // namespace ondrel
