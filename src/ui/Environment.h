#pragma once
// Environment values that flow from a hosting view down its tree; a node may override them for its
// subtree.
#include <string>

namespace ondrel::ui {

enum class ColorScheme { light, dark };

struct EnvironmentValues {
  ColorScheme colorScheme = ColorScheme::light;
  bool accessibilityReduceMotion = false;
  bool accessibilityReduceTransparency = false;
  std::string locale = "en_US";
  bool isGlassAvailable = false;
  bool isEnabled = true;
  bool operator==(const EnvironmentValues&) const = default;
};

}  // namespace ondrel::ui
