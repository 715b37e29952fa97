// The example of docs/desktop.md, compiled and run. Change both together.
#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/AppPasteboard.h"
#include "platform/desktop/EventTap.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/apps/TextApplication.h"
#include "testing/DesktopEnvironment.h"

namespace ondrel::platform::apps {
namespace {

// doc:begin
TEST(DesktopDocExample, CopyFromAnotherApplicationThroughKeysAndAccessibility) {
  TestEnvironment env;                  // manual clock, main executor driven by this thread
  testing::DesktopEnvironment desktop;  // fresh desktop: no other applications, trusted, no faults

  // Another application, frontmost, with a selection.
  auto editor = std::make_shared<TextApplication>();
  Workspace::shared().launch(editor);
  editor->activate();
  editor->setText("Dear team, thanks", {0, 9});
  env.runUntilIdle();

  // The system reads it through Accessibility (from any thread)…
  auto app = AXUIElement::application(editor->processIdentifier());
  auto focused = Accessibility::copyAttributeValue(app, AXAttribute::kFocusedUIElement);
  auto selected =
      Accessibility::copyAttributeValue(*focused->asElement(), AXAttribute::kSelectedText);
  EXPECT_EQ(*selected->asString(), "Dear team");

  // …and copies it with a synthetic Command-C, down then up.
  for (bool down : {true, false}) {
    auto key = QuartzEvent::createKeyboardEvent(nullptr, KeyCode::kC, down);
    key->setFlags(Modifier::kCommand);
    key->post();
  }
  env.runUntilIdle();  // through the taps, then to the frontmost application
  EXPECT_EQ(AppPasteboard::read(PasteboardType::kPlainText), "Dear team");

  // A busy answer for the next read, as a slow application gives it.
  AccessibilityServer::shared().failNextCalls(1, AXError::cannotComplete);
  EXPECT_EQ(Accessibility::copyAttributeValue(app, AXAttribute::kFocusedUIElement).error(),
            AXError::cannotComplete);
}
// doc:end

}  // namespace
}  // namespace ondrel::platform::apps
