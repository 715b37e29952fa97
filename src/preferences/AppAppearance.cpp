/*
 * Converts the appearance setting between its enum, its stored text and its localized label, and
 * pushes the choice out to the application and to single windows. The stored text is the shared
 * state: loadAppAppearance repairs it, while applyAppAppearance only reads it.
 * applyEffectiveColorScheme reads the application's effective appearance instead of the setting,
 * so a window picks up a new choice only when it is called after applyAppAppearance.
 */
#include "preferences/AppAppearance.h"

#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "platform/desktop/Application.h"
#include "platform/desktop/Window.h"
#include "preferences/AppSettings.h"
#include "ui/HostingView.h"

namespace ondrel {

std::string_view rawValue(AppAppearance value) {
  switch (value) {
    case AppAppearance::system:
      return "system";
    case AppAppearance::light:
      return "light";
    case AppAppearance::dark:
      return "dark";
  }
  // Reached only by a value outside the three enumerators, such as a cast integer.
  return "system";
}

std::optional<AppAppearance> appAppearanceFromRawValue(std::string_view text) {
  for (AppAppearance value : kAllAppAppearances) {
    if (rawValue(value) == text) return value;
  }
  return std::nullopt;
}

std::string title(AppAppearance value) {
  switch (value) {
    case AppAppearance::system:
      return platform::localized("System");
    case AppAppearance::light:
      return platform::localized("Light");
    case AppAppearance::dark:
      return platform::localized("Dark");
  }
  return {};
}

AppAppearance loadAppAppearance(platform::UserDefaults& defaults) {
  if (auto stored = defaults.stringValue(settings::kAppAppearance)) {
    if (auto appearance = appAppearanceFromRawValue(*stored)) return *appearance;
  }
  // Both an absent value and an unrecognised one such as "Dark" (matching is case-sensitive) end
  // here, so the next load finds "system".
  defaults.set(settings::kAppAppearance, std::string(rawValue(AppAppearance::system)));
  return AppAppearance::system;
}

void applyEffectiveColorScheme(platform::Window& window) {
  auto host = std::dynamic_pointer_cast<ui::HostingView>(window.contentView());
  // The cast gives null both for a missing content view and for one of another type.
  if (!host) return;
  auto environment = host->environment();
  environment.colorScheme =
      platform::Application::shared().effectiveAppearance() == platform::Appearance::darkAqua
          ? ui::ColorScheme::dark
          : ui::ColorScheme::light;
  // The edited environment is a copy, so comparing it with the host's current one skips the update
  // when the scheme is unchanged.
  if (environment != host->environment()) host->setEnvironment(std::move(environment));
}

void applyAppAppearance(platform::UserDefaults& defaults) {
  auto& application = platform::Application::shared();
  // An unknown stored value (a later version's) applies as System and stays stored as it is.
  const auto stored = defaults.stringValue(settings::kAppAppearance);
  switch (appAppearanceFromRawValue(stored.value_or("")).value_or(AppAppearance::system)) {
    case AppAppearance::system:
      application.setAppearance(std::nullopt);
      break;
    case AppAppearance::light:
      application.setAppearance(platform::Appearance::aqua);
      break;
    case AppAppearance::dark:
      application.setAppearance(platform::Appearance::darkAqua);
      break;
  }
}

}  // namespace ondrel
