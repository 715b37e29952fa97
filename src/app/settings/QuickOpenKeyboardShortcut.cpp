/*
 * Writes a shortcut as one line of text with bars between its fields, reads such text back, and
 * loads shortcuts from the user defaults. Parsing answers none rather than a half-filled shortcut.
 * The two load functions hand parse to shared templates, so the text format itself is handled in
 * one place.
 */
#include "app/settings/QuickOpenKeyboardShortcut.h"

#include <charconv>

#include "app/settings/FeatureSettings.h"

namespace ondrel {

namespace {
template <typename Number>
std::optional<Number> parseNumber(std::string_view text) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the end check turns away "36x";
  // 70000 fails as out of range for the 16-bit key code.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}
}  // namespace

std::string QuickOpenKeyboardShortcut::storedForm() const {
  return std::to_string(keyCode) + "|" + std::to_string(modifierFlags) + "|" + keyLabel;
}

std::optional<QuickOpenKeyboardShortcut> QuickOpenKeyboardShortcut::parse(std::string_view stored) {
  const auto first = stored.find('|');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = stored.find('|', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto keyCode = parseNumber<std::uint16_t>(stored.substr(0, first));
  auto flags = parseNumber<platform::ModifierFlags>(stored.substr(first + 1, second - first - 1));
  if (!keyCode || !flags) return std::nullopt;
  // The label is everything after the second bar, so it may hold bars itself: "42|0||" gives key
  // code 42, flags 0 and the label "|".
  return QuickOpenKeyboardShortcut{*keyCode, *flags, std::string(stored.substr(second + 1))};
}

std::optional<QuickOpenKeyboardShortcut> loadShortcut(const platform::UserDefaults& defaults,
                                                      const std::string& key,
                                                      std::string_view defaultStoredForm) {
  return resolveStoredShortcut<QuickOpenKeyboardShortcut>(
      storedShortcutText(defaults, key), QuickOpenKeyboardShortcut::parse(defaultStoredForm),
      [](const std::string& text) { return QuickOpenKeyboardShortcut::parse(text); });
}

std::optional<QuickOpenKeyboardShortcut> loadAssistantShortcut(
    const platform::UserDefaults& defaults) {
  return loadAssistantShortcut<QuickOpenKeyboardShortcut>(
      defaults, [](const std::string& text) { return QuickOpenKeyboardShortcut::parse(text); });
}

}  // namespace ondrel
