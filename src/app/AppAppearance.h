#pragma once
// The application's appearance setting: follow the system, light or dark.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace ondrel {

namespace platform {
class UserDefaults;
}

enum class AppAppearance { system, light, dark };
inline constexpr std::array<AppAppearance, 3> kAllAppAppearances{
    AppAppearance::system, AppAppearance::light, AppAppearance::dark};
std::string_view rawValue(AppAppearance value);
std::optional<AppAppearance> appAppearanceFromRawValue(std::string_view text);  // exact match
std::string title(AppAppearance value);

// The stored appearance; an absent or unknown value writes "system" back and reads as system.
AppAppearance loadAppAppearance(platform::UserDefaults& defaults);

}  // namespace ondrel
