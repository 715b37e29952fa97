// The settings window as the running shell shows it: from the status menu's "Settings", at
// General, and back to a menu-bar-only application once it is closed.
#include <gtest/gtest.h>

#include "app/AppShellTestSupport.h"
#include "platform/desktop/Application.h"

namespace ondrel {
namespace {

using ui::NodeQuery;

TEST_F(ShellTest, StatusMenuSettingsOpensGeneralAndClosingGoesMenuBarOnly) {
  launch();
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
  env_.runUntilIdle();
  EXPECT_EQ(desktop_.application().activationPolicy(), platform::ActivationPolicy::accessory);
}

}  // namespace
}  // namespace ondrel
