#pragma once
// The application's appearance setting: follow the system, light or dark.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace ondrel {

namespace platform {
class UserDefaults;
class Window;
}  // namespace platform

enum class AppAppearance { system, light, dark };
inline constexpr std::array<AppAppearance, 3> kAllAppAppearances{
    AppAppearance::system, AppAppearance::light, AppAppearance::dark};
std::string_view rawValue(AppAppearance value);
std::optional<AppAppearance> appAppearanceFromRawValue(std::string_view text);  // exact match
std::string title(AppAppearance value);

// The stored appearance; an absent or unknown value writes "system" back and reads as system.
AppAppearance loadAppAppearance(platform::UserDefaults& defaults);
// Sets the application's appearance from the stored choice (system: none forced).
void applyAppAppearance(platform::UserDefaults& defaults);

// Gives the view hosted in `window` the colour scheme of the application's effective appearance,
// keeping its other environment values. A window without a hosted view is left alone.
void applyEffectiveColorScheme(platform::Window& window);

}  // namespace ondrel
