/*
 * Copies the constant address into a string and hands it to the shared workspace.
 */
#include "ai/core/tools/AccessibilitySettings.h"

#include <string>

#include "platform/desktop/Workspace.h"

namespace ondrel {

void openAccessibilitySettings() {
  platform::Workspace::shared().openURL(std::string(kAccessibilitySettingsURL));
}

}  // namespace ondrel
