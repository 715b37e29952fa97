// The permission guide over the simulated System Settings: delayed presentation, following the
// window, hiding while another application is frontmost, and the close button.
#include "system/AccessibilityPermissionGuideController.h"

#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/Cursor.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/apps/SystemSettings.h"
#include "platform/desktop/apps/TextApplication.h"
#include "testing/DesktopEnvironment.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace platform;
using std::chrono::milliseconds;

// Each test begins with both applications launched and the editor in front, so System Settings has
// to be activated before a banner can appear. Time moves only through env, which makes the delays
// exact.
struct AccessibilityPermissionGuideTest : ::testing::Test {
  void SetUp() override {
    Workspace::shared().launch(settings);
    Workspace::shared().launch(editor);
    editor->activate();
    env.runUntilIdle();
  }
  // Removes the observer and cancels the timers while the simulated desktop still exists. Google
  // Test runs this even after a failed ASSERT has left the test body early.
  void TearDown() override { guide->dismiss(); }
  // Both checks are needed: before the first presentation and after dismiss() there is no panel,
  // whereas a hidden banner still has one that is merely not visible.
  bool bannerShown() const { return guide->panel() && guide->panel()->isVisible(); }
  void openAccessibilityPane() {
    Workspace::shared().openURL("x-apple.systempreferences:" +
                                std::string(apps::SystemSettings::kAccessibilityPane));
    env.runUntilIdle();
  }

  // Members are destroyed in reverse order, so the environment and the desktop outlive the
  // applications and the guide that use them.
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  std::shared_ptr<apps::SystemSettings> settings = std::make_shared<apps::SystemSettings>();
  std::shared_ptr<apps::TextApplication> editor = std::make_shared<apps::TextApplication>();
  std::shared_ptr<AccessibilityPermissionGuideController> guide =
      AccessibilityPermissionGuideController::create();
};

TEST_F(AccessibilityPermissionGuideTest, TheBannerAppearsOverSystemSettingsAndFollowsItsWindow) {
  guide->start();
  env.advance(milliseconds(1000));
  EXPECT_FALSE(bannerShown());  // another application is frontmost

  openAccessibilityPane();
  // Stops one millisecond short of the 250 ms delay, and the next advance completes it.
  env.advance(milliseconds(249));
  EXPECT_FALSE(bannerShown());
  env.advance(milliseconds(1));
  ASSERT_TRUE(bannerShown());
  // The window (AX 360, 140, 715 × 600) is at y 160 on the 900-point screen.
  EXPECT_EQ(guide->panel()->frame(), (Rect{622, 184, 429, 108}));
  EXPECT_FALSE(guide->panel()->canBecomeKeyWindow());

  // The window's right edge moves to 100 + 715 = 815, so the banner's x becomes 815 - 429 - 24 =
  // 362 at the next poll.
  settings->moveWindow({100, 140});
  env.advance(milliseconds(500));
  EXPECT_EQ(guide->panel()->frame().minX(), 362);

  // A minimized window isn't on screen, so the poll orders the panel out but keeps running. That
  // is why restoring the window is enough to bring the banner back, without a new activation.
  settings->minimizeWindow(true);
  env.advance(milliseconds(500));
  EXPECT_FALSE(bannerShown());
  settings->minimizeWindow(false);
  env.advance(milliseconds(500));
  EXPECT_TRUE(bannerShown());

  editor->activate();
  // No time has to pass here, because the activation observer hides the banner directly instead of
  // waiting for a poll.
  env.runUntilIdle();
  EXPECT_FALSE(bannerShown());
  settings->activate();
  env.runUntilIdle();
  env.advance(milliseconds(250));
  EXPECT_TRUE(bannerShown());
}

TEST_F(AccessibilityPermissionGuideTest, TheBannerWidthFollowsTheWindowWidth) {
  // At 500 points, 60 percent is 300, which is less than 500 - 48 = 452.
  EXPECT_EQ(AccessibilityPermissionGuideController::bannerFrame({0, 0, 500, 400}).width(), 300);
  // At 100 points the margins decide: 100 - 48 = 52 is less than 60.
  EXPECT_EQ(AccessibilityPermissionGuideController::bannerFrame({0, 0, 100, 400}).width(), 52);
}

TEST_F(AccessibilityPermissionGuideTest, TheCloseButtonEndsGuidingUntilTheNextStart) {
  // System Settings is in front before start(), so this covers the immediate check in start() and
  // not the observer.
  openAccessibilityPane();
  guide->start();
  env.advance(milliseconds(250));
  ASSERT_TRUE(bannerShown());
  // This shared pointer keeps the hosting view alive for the tester when the tap below makes the
  // controller release its panel.
  auto host = std::dynamic_pointer_cast<ui::HostingView>(guide->panel()->contentView());
  ASSERT_TRUE(host);
  ui::ViewTester tester(*host, env);
  const auto texts = tester.texts();
  EXPECT_NE(std::ranges::find(texts, "Drag “Ondrel” into the list above to grant access"),
            texts.end());
  EXPECT_TRUE(tester.exists(ui::NodeQuery::label("Ondrel application")));
  EXPECT_TRUE(tester.tap(ui::NodeQuery::label("Close permission guide")));
  EXPECT_FALSE(guide->panel());
  EXPECT_FALSE(guide->isWatching());
  // Leaving and returning would bring back a guide that was merely hidden. Waiting well past the
  // 250 ms delay shows that nothing was scheduled.
  editor->activate();
  settings->activate();
  env.runUntilIdle();
  env.advance(milliseconds(1000));
  EXPECT_FALSE(bannerShown());
}

TEST_F(AccessibilityPermissionGuideTest, DraggingTheStripIntoTheListGrantsThePermission) {
  // Starts without the permission, so the final expectation can only be met by the drop.
  AccessibilityServer::shared().setProcessTrusted(false);
  openAccessibilityPane();
  guide->start();
  env.advance(milliseconds(250));
  ASSERT_TRUE(bannerShown());
  auto host = std::dynamic_pointer_cast<ui::HostingView>(guide->panel()->contentView());
  ASSERT_TRUE(host);
  ui::ViewTester tester(*host, env);
  // The strip's centre on the screen (the banner's content is laid out from its top-left).
  const Rect strip = tester.frame(ui::NodeQuery::label("Ondrel application"));
  const Rect content = guide->panel()->contentRect();
  // The strip's frame counts y down from the top of the content, while screen points count it up,
  // hence the subtraction from maxY.
  const Point press{content.minX() + strip.midX(), content.maxY() - strip.midY()};
  auto& server = WindowServer::shared();
  server.moveMouse(press);
  EXPECT_EQ(Cursor::current().kind(), CursorKind::openHand);

  // Less than 3 points is no drag yet; the list is above the banner.
  server.postMouseEvent(EventType::leftMouseDown, press);
  // The distance from the press is hypot(1.5, 2) = 2.5 points.
  server.postMouseEvent(EventType::leftMouseDragged, {press.x + 1.5, press.y + 2});
  EXPECT_FALSE(server.draggingSession());
  // Distance is measured from the press and not from the previous event: hypot(2, 3) is about 3.6,
  // enough to begin the session.
  server.postMouseEvent(EventType::leftMouseDragged, {press.x + 2, press.y + 3});
  const auto session = server.draggingSession();
  ASSERT_TRUE(session);
  // The 56-point image is centred on the pointer, so its origin lies 28 points left of and below
  // it.
  EXPECT_EQ(session->imageFrame(), Rect(press.x + 2 - 28, press.y + 3 - 28, 56, 56));
  EXPECT_EQ(session->items().front().image,
            Workspace::shared().icon(Workspace::mainBundle().bundlePath).image);
  const Rect list = *settings->accessibilityListFrame();
  // The list's frame is measured from the top of the 900-point screen, so y is flipped for the
  // mouse event.
  const Point target{list.midX(), 900 - list.midY()};
  server.postMouseEvent(EventType::leftMouseDragged, target);
  EXPECT_EQ(server.draggingSession(), session) << "one session per press";
  EXPECT_EQ(session->currentOperation(), kDragOperationCopy);
  // Modifier keys leave the copy as it is.
  server.postMouseEvent(EventType::leftMouseUp, target, Modifier::kCommand);
  env.runUntilIdle();
  EXPECT_TRUE(session->hasEnded());
  EXPECT_TRUE(AccessibilityServer::shared().isProcessTrusted());
}

}  // namespace
}  // namespace ondrel
