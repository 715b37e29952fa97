/*
 * Checks the setup's building blocks one at a time, without a controller or an account connection.
 * Each test passes `show` a function that makes a node, and `show` hosts it and returns a tester
 * for reading texts, line limits and frames and for tapping. There is one tester at a time:
 * calling `show` again replaces it, so read what is needed from the earlier one first.
 */
#include "app/PermissionsSetupView.h"

#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "testing/DesktopEnvironment.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using ui::NodeQuery;

using ui::NodeView;

class SetupRowsTest : public ::testing::Test {
 protected:
  ui::ViewTester& show(std::function<ui::Node()> make) {
    // The old tester works on the old host, so it goes before that host is replaced.
    tester.reset();
    host = std::make_shared<ui::HostingView>(std::make_shared<NodeView>(std::move(make)));
    tester.emplace(*host, env);
    return *tester;
  }
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  std::shared_ptr<ui::HostingView> host;
  std::optional<ui::ViewTester> tester;
};

TEST_F(SetupRowsTest, StepNavigationGoesBackOnlyWhenAllowedAndSaysWhereItIs) {
  struct Case {
    int current;
    bool canGoBack;
    const char* value;
  };
  for (const auto& c :
       std::vector<Case>{{0, false, "1 of 3"}, {1, true, "2 of 3"}, {2, true, "3 of 3"}}) {
    int backs = 0;
    auto& t = show([&] { return StepNavigation(c.current, 3, c.canGoBack, [&] { ++backs; }); });
    EXPECT_EQ(t.require(NodeQuery::label("Setup progress")).accessibilityExtras().axValue, c.value);
    // A tap on the disabled button reports false, and the count below confirms that the handler
    // did not run either.
    EXPECT_EQ(t.tap(NodeQuery::label("Back")), c.canGoBack);
    EXPECT_EQ(backs, c.canGoBack ? 1 : 0) << c.value;
  }
}

TEST_F(SetupRowsTest, AnAccountRowShowsItsErrorOnlyWhenThereIsOneInTwoLinesAtMost) {
  auto& t = show([] {
    return AISetupRow("openai", "ChatGPT", "Use your ChatGPT account.", "", ui::Text("x"));
  });
  EXPECT_EQ(t.texts(), (std::vector<std::string>{"ChatGPT", "Use your ChatGPT account.", "x"}));
  auto& failed = show([] {
    return AISetupRow("openai", "ChatGPT", "Use your ChatGPT account.", "The sign-in failed.",
                      ui::Text("x"));
  });
  EXPECT_EQ(failed.require(NodeQuery::text("The sign-in failed.")).resolvedLineLimit, 2);
  EXPECT_EQ(failed.require(NodeQuery::text("Use your ChatGPT account.")).resolvedLineLimit, 2);
}

TEST_F(SetupRowsTest, APermissionRowWrapsItsTextInThreeLinesAndKeepsTheBadgeWhole) {
  auto& t = show([] {
    return PermissionSetupRow(
               SetupIllustrationIcon::Kind::of(SetupIllustrationIcon::Case::accessibility),
               "Accessibility", "Detect the Notes cursor, selection, and keyboard shortcuts.",
               PermissionStatusBadge("Access Granted").id("badge"))
        .frame(420, 120);
  });
  EXPECT_EQ(
      t.require(NodeQuery::text("Detect the Notes cursor, selection, and keyboard shortcuts."))
          .resolvedLineLimit,
      3);
  const auto badge = t.frame(NodeQuery::id("badge"));
  // The 20 is the badge's horizontal padding, 10 on each side. The symbol adds more, hence at
  // least.
  EXPECT_GE(badge.width(), t.frame(NodeQuery::text("Access Granted")).width() + 20);
  // The row gives its action no more than 180 points.
  EXPECT_LE(badge.width(), 180);
}

}  // namespace
}  // namespace ondrel
