/*
 * Checks the version text and the link list directly, then drives a hosted pane by taps. The pane
 * runs on in-memory defaults and without update settings, so the effects are read from the
 * defaults, the workspace's opened URLs and two counters.
 */
#include "settings/AboutSettingsPane.h"

#include <gtest/gtest.h>

#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Workspace.h"
#include "preferences/AppSettings.h"
#include "testing/DesktopEnvironment.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using ui::NodeQuery;

TEST(AboutSettingsPaneTest, VersionShowsTheBuildOnlyWhenThereIsOne) {
  EXPECT_EQ(aboutVersionText("2.1", "345"), "2.1 (345)");
  EXPECT_EQ(aboutVersionText("2.1", ""), "2.1");
  // A missing version does not suppress the build.
  EXPECT_EQ(aboutVersionText("", "345"), "Unknown (345)");
}

TEST(AboutSettingsPaneTest, UserGuideFollowsTheLanguageAndLinksOpenThroughTheWorkspace) {
  const auto english = aboutSupportLinks("en");
  // Five rows include the feedback row, so the mail link must be available here. The check is
  // fatal because the lines below index up to 4.
  ASSERT_EQ(english.size(), 5u);
  EXPECT_EQ(english[0].title, "User Guide");
  EXPECT_EQ(english[3].detail.front(), '@');
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(english[4].url.rfind("mailto:", 0), 0u);
  // "tlh" is not a supported language id, so its guide address equals the English one.
  EXPECT_EQ(aboutSupportLinks("tlh")[0].url, english[0].url);
  EXPECT_NE(aboutSupportLinks("ja")[0].url, english[0].url);

  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  // The workspace is shared, so it is cleared before the test looks at the URLs opened.
  platform::Workspace::shared().reset();
  auto defaults = platform::UserDefaults::inMemory();
  auto revision = std::make_shared<SettingsDefaultsRevision>(defaults);
  int checks = 0;
  int consentPosts = 0;
  auto token = platform::NotificationCenter::defaultCenter()->addObserver(
      notifications::kAnalyticsConsentChanged,
      [&](const platform::Notification&) { ++consentPosts; });
  auto host = std::make_shared<ui::HostingView>(std::make_shared<AboutSettingsPane>(
      nullptr, [&] { ++checks; }, revision));
  ui::ViewTester tester(*host, env);
  ASSERT_TRUE(tester.tap(NodeQuery::id("link-Website")));
  ASSERT_FALSE(platform::Workspace::shared().openedURLs().empty());
  EXPECT_EQ(platform::Workspace::shared().openedURLs().back(), english[1].url);
  ASSERT_TRUE(tester.tap(NodeQuery::id("checkForUpdates")));
  EXPECT_EQ(checks, 1);

  // Consent: stored, and the delegate is told.
  ASSERT_TRUE(tester.tap(NodeQuery::label("Help Improve Ondrel")));
  env.runUntilIdle();
  // Nothing was stored, so the switch began on and one tap stores false.
  EXPECT_EQ(defaults->boolValue(settings::kAnalyticsOptIn), false);
  EXPECT_EQ(consentPosts, 1);
  // Without an updater the switch reads off and does nothing.
  ASSERT_TRUE(tester.tap(NodeQuery::label("Automatically download and install updates")));
  // The row is looked up again after the tap and its binding read directly.
  EXPECT_FALSE(tester.require(NodeQuery::label("Automatically download and install updates"))
                   .controlExtras()
                   .boolBinding.get());
}

}  // namespace
}  // namespace ondrel
