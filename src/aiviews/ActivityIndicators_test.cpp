// Activity indicators: the thinking messages, the shimmer band and sheen on the reference clock,
// the streaming tail's quiet second and the reduced-motion forms.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "aiviews/ActivityIndicators.h"
#include "platform/async/TestEnvironment.h"
#include "ui/HostingView.h"
#include "ui/View.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;

using ui::NodeView;

std::shared_ptr<ui::HostingView> host(std::function<ui::Node()> make) {
  return std::make_shared<ui::HostingView>(std::make_shared<NodeView>(std::move(make)));
}

TEST(ActivityIndicatorsTest, MessagesBandAndSheenFollowTheReferenceClock) {
  const auto& messages = defaultThinkingStatusMessages();
  // 5.0 / 2.4 floors to 2, the third message; 9.7 / 2.4 floors to 4, which wraps round to the
  // first.
  EXPECT_EQ(thinkingStatusMessage(messages, 5.0), "Tuning");
  EXPECT_EQ(thinkingStatusMessage(messages, 9.7), "Vibing");
  EXPECT_EQ(thinkingStatusMessage({}, 3), "Generating");
  // 0.42 of 80 is 33.6, so the 42-point minimum holds; at 200 the share of 84 is larger. Halfway
  // through the sweep the leading edge is at 100.
  EXPECT_EQ(shimmerBand(80, 0).width, 42);
  EXPECT_EQ(shimmerBand(200, 0).width, 84);
  EXPECT_DOUBLE_EQ(shimmerBand(200, 0).leadingEdge, -84);
  EXPECT_NEAR(shimmerBand(200, 1.65 / 2).leadingEdge, (200 + 168) / 2.0 - 84, 1e-9);
  ActivitySheen sheen = activitySheen(0);
  // At 0 the sine behind offsetX is zero, while the 1.6 phase puts the rotation close to its
  // 40-degree maximum.
  EXPECT_NEAR(sheen.rotationDegrees, 27 + 13 * std::sin(1.6), 1e-9);
  EXPECT_NEAR(sheen.offsetX, 0, 1e-9);
  // The reference date is 1 January 2001.
  EXPECT_EQ(referenceDateSeconds(std::chrono::system_clock::from_time_t(978307200 + 12)), 12);
}

TEST(ActivityIndicatorsTest, TheTailShowsOnlyAfterOneQuietSecond) {
  platform::TestEnvironment env;
  long long revision = 0;
  bool immediately = false;
  // The closure reads immediately and revision by reference, so a change takes effect once
  // setNeedsUpdate has the tree built again.
  auto hosting = host([&] {
    return ui::embed(std::make_shared<AssistantStreamingTailActivity>(
        defaultThinkingStatusMessages(), immediately, revision));
  });
  ui::ViewTester tester(*hosting, env);
  // Deltas arrive every 500 ms for 2 s, each before a full quiet second has passed, so the
  // placeholder stays.
  for (int i = 0; i < 4; ++i) {
    tester.advance(500ms);
    revision += 10;
    hosting->setNeedsUpdate();
    tester.settle();
    EXPECT_TRUE(tester.exists(ui::NodeQuery::id("tailPlaceholder")));
  }
  // 999 ms after the last delta is one short; the next millisecond reaches kQuietDelay exactly,
  // and the comparison there includes equality.
  tester.advance(999ms);
  EXPECT_TRUE(tester.exists(ui::NodeQuery::id("tailPlaceholder")));
  tester.advance(1ms);
  EXPECT_TRUE(tester.exists(ui::NodeQuery::id("thinkingIndicator")));
  revision += 1;  // new content hides it at once
  hosting->setNeedsUpdate();
  tester.settle();
  EXPECT_TRUE(tester.exists(ui::NodeQuery::id("tailPlaceholder")));
  // No time is advanced here, so it is the flag and not a quiet second that brings the indicator
  // back.
  immediately = true;
  hosting->setNeedsUpdate();
  tester.settle();
  EXPECT_TRUE(tester.exists(ui::NodeQuery::id("thinkingIndicator")));
}

// Both views are created active, so the environment flag alone accounts for the missing shimmer
// and sheen.
TEST(ActivityIndicatorsTest, ReduceMotionGivesPlainTextAndABareCircle) {
  platform::TestEnvironment env;
  auto hosting = host([&] {
    return ui::VStack({ui::embed(std::make_shared<ShimmeringStatusText>(
                           "Drafting", ui::Font::system(13), true)),
                       ui::embed(std::make_shared<AIActivityButtonBackground>(
                                     ui::Color::accentColor(), true))
                           .frame(32, 32)})
        .environment(
            [](ui::EnvironmentValues& values) { values.accessibilityReduceMotion = true; });
  });
  ui::ViewTester tester(*hosting, env);
  EXPECT_EQ(tester.require(ui::NodeQuery::id("statusText")).foreground, ui::Color::secondary());
  EXPECT_TRUE(tester.exists(ui::NodeQuery::id("activityCircle")));
  EXPECT_FALSE(tester.exists(ui::NodeQuery::id("activitySheen")));
  EXPECT_FALSE(tester.exists(ui::NodeQuery::id("shimmerBand")));
}

}  // namespace
}  // namespace ondrel
