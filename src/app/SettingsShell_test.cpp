// The settings window as the running shell shows it: from the status menu's "Settings", at
// General, and back to a menu-bar-only application once it is closed.
#include <gtest/gtest.h>

#include "app/AppShellTestSupport.h"
#include "platform/desktop/Application.h"
#include "platform/desktop/LoginItemService.h"
#include "platform/desktop/StatusItem.h"
#include "preferences/AppSettings.h"
#include "settings/ShortcutRecordingSession.h"

namespace ondrel {
namespace {

using ui::NodeQuery;

TEST_F(ShellTest, StatusMenuSettingsOpensGeneralAndClosingGoesMenuBarOnly) {
  launch();
  // About is selected first, so finding General later proves that the menu command changed the
  // pane and that it was not merely the initial one.
  delegate_->controller()->selectSettingsPane(SettingsPane::about);
  auto& status = *delegate_->statusItemController();
  status.showMenu();
  status.lastOpenedMenu()->itemWithTitle("Settings")->performAction();
  env_.runUntilIdle();
  auto window = delegate_->settingsScene()->window();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(window->isVisible());
  EXPECT_EQ(desktop_.application().activationPolicy(), platform::ActivationPolicy::regular);
  auto host = std::dynamic_pointer_cast<ui::HostingView>(window->contentView());
  ASSERT_NE(host, nullptr);
  ui::ViewTester tester(*host, env_);
  EXPECT_TRUE(tester.exists(NodeQuery::id("pane-general")));
  EXPECT_TRUE(tester.exists(NodeQuery::text("App behavior, appearance, and permissions")));
  EXPECT_TRUE(tester.exists(NodeQuery::id("sidebar-about")));

  window->close();
  // Closing only posts the activation policy update to the main executor, so the queue must be
  // drained before the policy is read.
  env_.runUntilIdle();
  EXPECT_EQ(desktop_.application().activationPolicy(), platform::ActivationPolicy::accessory);
}

// Taps one toggle three times: the first registers the login item, the second tries to remove it
// and fails, the third removes it. The service's status and the toggle's binding are compared
// along the way, so a toggle that merely remembered the tap would be caught.
TEST_F(ShellTest, GeneralPaneShowsTheLoginItemsStateAndItsFailure) {
  launch();
  delegate_->settingsScene()->openSettings(SettingsPane::general);
  env_.runUntilIdle();
  auto host = std::dynamic_pointer_cast<ui::HostingView>(
      delegate_->settingsScene()->window()->contentView());
  // The tester keeps using this one host, which holds because the window stays open throughout;
  // showing it again after a close would install a new host.
  ui::ViewTester tester(*host, env_);
  const auto launchAtLogin = NodeQuery::label("Launch Ondrel at login");
  ASSERT_TRUE(tester.tap(launchAtLogin));
  EXPECT_EQ(loginItems_->status(), platform::LoginItemStatus::enabled);
  EXPECT_TRUE(tester.require(launchAtLogin).controlExtras().boolBinding.get());

  // Affects the next call alone, which is why the third tap succeeds with no reset in between.
  loginItems_->failNextCall();
  ASSERT_TRUE(tester.tap(launchAtLogin));
  // The failed tap asked for off, so the binding must read true again, in line with the item that
  // is still registered.
  EXPECT_TRUE(tester.require(launchAtLogin).controlExtras().boolBinding.get()) << "springs back";
  EXPECT_TRUE(tester.exists(
      NodeQuery::text("Could not update launch at login. Please try again in System Settings.")));
  // The next attempt clears the message.
  ASSERT_TRUE(tester.tap(launchAtLogin));
  EXPECT_FALSE(tester.exists(NodeQuery::id("launchAtLoginError")));
  EXPECT_EQ(loginItems_->status(), platform::LoginItemStatus::notRegistered);

  // Turning the menu-bar icon off removes the status item while the window stays open.
  ASSERT_TRUE(tester.tap(NodeQuery::label("Show menu bar icon")));
  // The shell's reaction to the changed setting may be queued, so it is run to the end before the
  // status bar is read.
  env_.runUntilIdle();
  EXPECT_TRUE(platform::StatusBar::system().items().empty());
  EXPECT_TRUE(delegate_->settingsScene()->window()->isVisible());
}

// The application menu owns Command-Q and Command-comma: while a row records, the recording takes
// them (and refuses them); otherwise Command-Q quits.
TEST_F(ShellTest, CommandQRecordedIsRefusedAndOtherwiseQuits) {
  launch();
  delegate_->settingsScene()->openSettings(SettingsPane::hotkey);
  env_.runUntilIdle();
  auto window = delegate_->settingsScene()->window();
  auto host = std::dynamic_pointer_cast<ui::HostingView>(window->contentView());
  ui::ViewTester tester(*host, env_);
  // The tap puts the row into recording, the state in which the next Command-Q must reach the
  // recorder and not the menu.
  ASSERT_TRUE(tester.tap(NodeQuery::id("shortcut-commandPaletteShortcut-field")));
  desktop_.server().pressKey(platform::KeyCode::kQ, platform::Modifier::kCommand, "q");
  env_.runUntilIdle();
  EXPECT_FALSE(desktop_.application().isTerminated());
  EXPECT_TRUE(tester.exists(NodeQuery::text("Shortcuts cannot use Command-Q or Command-Comma.")));
  // An absent value shows that the refused shortcut was not stored, beyond the message being
  // displayed.
  EXPECT_FALSE(defaults_->stringValue(settings::kCommandPaletteShortcut).has_value());

  // Escape ends the recording. The assertion after it matters, because a session still recording
  // would take the second Command-Q as well and the quit would never be tested.
  desktop_.server().pressKey(platform::KeyCode::kEscape, 0, "\x1b");
  env_.runUntilIdle();
  ASSERT_FALSE(delegate_->controller()->shortcutRecordingSession()->isRecording());
  // The same key press as before, now with no recording active, so the different outcome comes
  // from the session's state alone.
  desktop_.server().pressKey(platform::KeyCode::kQ, platform::Modifier::kCommand, "q");
  env_.runUntilIdle();
  EXPECT_TRUE(desktop_.application().isTerminated());
  terminated_ = true;
}

}  // namespace
}  // namespace ondrel
