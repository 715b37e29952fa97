/*
 * Fits the settings model's shortcut rules to QuickOpenKeyboardShortcut: both loaders pass their
 * stored text through the one local parser and leave the choice of result to the shared templates.
 */
#include "preferences/ShortcutSettings.h"

#include "preferences/FeatureSettings.h"

namespace ondrel {

namespace {
std::optional<QuickOpenKeyboardShortcut> parse(const std::string& text) {
  return QuickOpenKeyboardShortcut::fromStoredValue(text);
}
}  // namespace

std::optional<QuickOpenKeyboardShortcut> loadShortcut(const platform::UserDefaults& defaults,
                                                      const std::string& key,
                                                      std::string_view defaultStoredForm) {
  // The default is parsed from its stored form too, so both candidates come from fromStoredValue.
  return resolveStoredShortcut<QuickOpenKeyboardShortcut>(
      storedShortcutText(defaults, key),
      QuickOpenKeyboardShortcut::fromStoredValue(defaultStoredForm), parse);
}

std::optional<QuickOpenKeyboardShortcut> loadAssistantShortcut(
    const platform::UserDefaults& defaults) {
  return loadAssistantShortcut<QuickOpenKeyboardShortcut>(defaults, parse);
}

}  // namespace ondrel
