/*
 * Calls the function twice and expects two recorded openings of the same address. The workspace is
 * shared, so it is reset before and after to keep the record to this test.
 */
#include "ai/core/tools/AccessibilitySettings.h"

#include <gtest/gtest.h>

#include "platform/desktop/Workspace.h"

namespace ondrel {
namespace {

TEST(AccessibilitySettingsTest, OpensThePrivacyAccessibilityPageEachTimeItIsCalled) {
  auto& workspace = platform::Workspace::shared();
  workspace.reset();
  openAccessibilitySettings();
  openAccessibilitySettings();
  const std::string url =
      "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
  EXPECT_EQ(workspace.openedURLs(), (std::vector<std::string>{url, url}));
  workspace.reset();
}

}  // namespace
}  // namespace ondrel
