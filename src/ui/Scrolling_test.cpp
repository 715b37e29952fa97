/*
 * Drives a hosted scroll view with gestures, wheel turns, keys and programmatic scrolls, and
 * checks the offset, the phases and the rows it reports. All but the last test host the list built
 * by `rows()`, whose callbacks append to a shared `ScrollLog`. A `ViewTester` then acts on the
 * host, and the test compares the log and the host's own state with worked positions. The content
 * is 400 pt high in a 100 pt viewport, so offsets run from 0 to 300.
 */
#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "testing/DesktopEnvironment.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel::ui {
namespace {

// Each callback appends one entry, so `back()` is the latest report and `size()` tells whether a
// new one came. A phase entry holds just the phase entered, not the one left.
struct ScrollLog {
  std::vector<std::string> phases;
  std::vector<std::vector<std::string>> visible;
  std::vector<Rect> rowFrames;
};

// Twenty rows of 20 pt in a 100 pt viewport, reporting phases, visible rows and row 3's frame in
// the scroll view's coordinate space.
std::shared_ptr<HostingView> rows(std::shared_ptr<ScrollLog> log, double threshold = 0.01,
                                  double margin = 0) {
  // The callbacks run long after `rows()` has returned, so they capture the log's shared pointer
  // by value, and the threshold and margin too.
  auto view = std::make_shared<FunctionView>([log, threshold, margin](ViewContext&) {
    std::vector<int> numbers;
    for (int i = 0; i < 20; ++i) numbers.push_back(i);
    // With no spacing, row i starts at 20 * i in the content; the offsets and frames expected
    // below rest on this.
    Node list = LazyVStack(HorizontalAlignment::leading, 0,
                           {ForEach(
                               numbers, [](int i) { return "row" + std::to_string(i); },
                               [log](int i) {
                                 Node row = Text("Row " + std::to_string(i)).frame(200, 20);
                                 if (i == 3) {
                                   // The name has to match the `coordinateSpace` given to the
                                   // scroll view below. Measured there, the frame moves as the
                                   // list scrolls, whereas a frame relative to the content would
                                   // stay at 60.
                                   row = row.onGeometryChange(
                                       "list", [log](Rect r) { log->rowFrames.push_back(r); });
                                 }
                                 return row;
                               })})
                    .scrollTargetLayout();
    // A positive top margin becomes part of the scrolled content and lengthens it; a margin of 0
    // keeps the automatic placement.
    return ScrollView(Axis::vertical, list)
        .contentMargins(
            Edge::kTop, margin,
            margin > 0 ? ContentMarginPlacement::scrollContent : ContentMarginPlacement::automatic)
        .onScrollPhaseChange(
            [log](ScrollPhase, ScrollPhase now) { log->phases.push_back(scrollPhaseName(now)); })
        .onScrollTargetVisibilityChange(
            threshold, [log](const std::vector<std::string>& ids) { log->visible.push_back(ids); })
        .coordinateSpace("list")
        .frame(200, 100)
        .id("scroll");
  });
  auto host = std::make_shared<HostingView>(view);
  host->setFrameSize({200, 100});
  return host;
}

// The host's scroll getters take an identity, which is looked up from the one scroll view in the
// tree.
std::string scrollIdentity(ViewTester& tester) {
  return tester.require(NodeQuery::kind(NodeKind::scrollView)).identity();
}

TEST(ScrollingTest, GesturesGoThroughTheirPhases) {
  platform::TestEnvironment env;
  auto log = std::make_shared<ScrollLog>();
  auto host = rows(log);
  ViewTester tester(*host, env);
  auto scroll = NodeQuery::kind(NodeKind::scrollView);

  // A drag of 40 pt passes through tracking before it moves anything, then ends idle at offset 40.
  tester.scrollDrag(scroll, 40);
  EXPECT_EQ(log->phases, (std::vector<std::string>{"tracking", "interacting", "idle"}));
  EXPECT_EQ(host->scrollOffset(scrollIdentity(tester)), 40);

  // Clearing the log before each gesture lets the next comparison see that gesture's phases alone.
  log->phases.clear();
  // A wheel turn has no finger to track, so it starts at interacting. It adds to the offset: 40 +
  // 10 = 50.
  tester.scrollWheel(scroll, 10);
  EXPECT_EQ(log->phases, (std::vector<std::string>{"interacting", "idle"}));
  EXPECT_EQ(host->scrollOffset(scrollIdentity(tester)), 50);

  log->phases.clear();
  tester.scrollRest(scroll);
  // The phase is read between rest and lift, as the lift ends tracking at once.
  EXPECT_EQ(host->scrollPhase(scrollIdentity(tester)), ScrollPhase::tracking);
  tester.scrollLift(scroll);
  EXPECT_EQ(log->phases, (std::vector<std::string>{"tracking", "idle"}));
  EXPECT_EQ(host->scrollOffset(scrollIdentity(tester)), 50);  // a resting finger moves nothing

  log->phases.clear();
  tester.scrollCoast(scroll, 80, 8);
  // The flick goes straight from interacting to decelerating: no idle in between.
  EXPECT_EQ(log->phases,
            (std::vector<std::string>{"tracking", "interacting", "decelerating", "idle"}));
  // The flick's 80 pt add to the 50 already scrolled, which gives 130.
  EXPECT_DOUBLE_EQ(host->scrollOffset(scrollIdentity(tester)), 130);

  // Scrolling past the end stops at the end.
  tester.scrollWheel(scroll, 1000);
  // The limit is the content less the viewport: 400 - 100 = 300, though the wheel asked for 1130.
  EXPECT_EQ(host->scrollOffset(scrollIdentity(tester)), 300);
}

TEST(ScrollingTest, AnAnimatedScrollToIsAnimatingUntilItsAnimationEnds) {
  platform::TestEnvironment env;
  auto log = std::make_shared<ScrollLog>();
  auto host = rows(log);
  ViewTester tester(*host, env);
  // Row 10 starts at 10 * 20 = 200, and the top anchor brings that edge to the top of the
  // viewport.
  withAnimation(Animation::easeOut(0.18), [&] { host->scrollTo("row10", UnitPoint::top()); });
  tester.settle();
  // The offset reads as its final value while the animation still runs, so the phase is what tells
  // that the scroll has not ended.
  EXPECT_EQ(host->scrollOffset(scrollIdentity(tester)), 200);
  EXPECT_EQ(log->phases, (std::vector<std::string>{"animating"}));
  // The animation lasts 180 ms. Stopping at 179 and then adding 1 pins the change to idle to the
  // exact end, neither earlier nor later.
  tester.advance(std::chrono::milliseconds(179));
  EXPECT_EQ(host->scrollPhase(scrollIdentity(tester)), ScrollPhase::animating);
  tester.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(log->phases, (std::vector<std::string>{"animating", "idle"}));
}

TEST(ScrollingTest, VisibilityReportsHonourTheThresholdAndGeometryFollowsTheScroll) {
  platform::TestEnvironment env;
  auto log = std::make_shared<ScrollLog>();
  auto host = rows(log, 0.5);
  ViewTester tester(*host, env);
  // A first report has to arrive from the initial layout, before any scroll. The assertion also
  // guards `back()`, which must not be called on an empty vector.
  ASSERT_FALSE(log->visible.empty());
  EXPECT_EQ(log->visible.back(),
            (std::vector<std::string>{"row0", "row1", "row2", "row3", "row4"}));
  ASSERT_FALSE(log->rowFrames.empty());
  // Row 3 starts at 3 * 20 = 60 while the list is unscrolled.
  EXPECT_EQ(log->rowFrames.back(), (Rect{0, 60, 200, 20}));

  // 9 pt down: row 0 shows 11 of its 20 pt (enough), row 5 only 9 pt (not enough).
  tester.scrollWheel(NodeQuery::kind(NodeKind::scrollView), 9);
  EXPECT_EQ(log->visible.back(),
            (std::vector<std::string>{"row0", "row1", "row2", "row3", "row4"}));
  // At 11 pt in all, row 0 shows 9 of its 20 pt and drops below one half, while row 5 shows 11 and
  // comes in.
  tester.scrollWheel(NodeQuery::kind(NodeKind::scrollView), 2);
  EXPECT_EQ(log->visible.back(),
            (std::vector<std::string>{"row1", "row2", "row3", "row4", "row5"}));
  // The frame follows the scroll: 60 - 11 = 49.
  EXPECT_EQ(log->rowFrames.back(), (Rect{0, 49, 200, 20}));
  std::size_t reports = log->visible.size();
  // At 12 pt row 0 shows 8 pt and row 5 shows 12, so both stay on the same side of the threshold.
  tester.scrollWheel(NodeQuery::kind(NodeKind::scrollView), 1);  // same rows: no new report
  EXPECT_EQ(log->visible.size(), reports);
}

TEST(ScrollingTest, ContentMarginsInsetTheContentOrOnlyTheIndicators) {
  platform::TestEnvironment env;
  auto log = std::make_shared<ScrollLog>();
  auto host = rows(log, 0.01, 30);
  ViewTester tester(*host, env);
  EXPECT_EQ(tester.require(NodeQuery::text("Row 0")).frame.minY(), 30 + 2);  // centred in its 20 pt
  // The margin counts towards the content's height: 30 + 20 * 20 = 430.
  EXPECT_EQ(tester.require(NodeQuery::kind(NodeKind::scrollView)).scrollExtras().contentSize.height,
            430);

  // The same 30 pt placed on the indicators is the counterpart: it is recorded for them but leaves
  // the content where it was.
  auto indicators = std::make_shared<HostingView>(std::make_shared<FunctionView>([](ViewContext&) {
    return ScrollView(Axis::vertical, Text("Only").frame(100, 300))
        .contentMargins(Edge::kTop, 30, ContentMarginPlacement::scrollIndicators)
        .frame(100, 100);
  }));
  ViewTester second(*indicators, env);
  NodeData& scroll = second.require(NodeQuery::kind(NodeKind::scrollView));
  EXPECT_EQ(scroll.scrollExtras().contentMarginsIndicators.top, 30);
  // The 16 pt line is centred in its 300 pt frame at 142; a margin applied to the content would
  // make it 172.
  EXPECT_EQ(second.require(NodeQuery::text("Only")).frame.minY(), (300 - 16) / 2);  // not moved
}

TEST(ScrollingTest, TheWindowServerDeliversWheelTurnsToTheScrollViewUnderThePointer) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto log = std::make_shared<ScrollLog>();
  auto host = rows(log);
  // Without a title bar the content view takes the whole 200 by 100 pt, the size `rows()` gives
  // its host.
  auto window = std::make_shared<platform::Window>(platform::Rect{100, 100, 200, 100},
                                                   platform::StyleMask::kBorderless);
  window->setContentView(host);
  window->orderFrontRegardless();
  ViewTester tester(*host, env);
  // The point is the middle of the view in screen coordinates. A negative delta here scrolls down,
  // so -25 gives an offset of +25, the reverse of the sign the tester's `scrollWheel` takes.
  desktop.server().scrollWheel(host->convertToScreen({100, 50}), -25);
  // The event comes through the window server rather than the tester, so the pending work is run
  // before the results are read.
  env.runUntilIdle();
  EXPECT_EQ(host->scrollOffset(scrollIdentity(tester)), 25);
  EXPECT_EQ(log->phases, (std::vector<std::string>{"interacting", "idle"}));
}

// Twenty rows of 20 pt in the 100 pt viewport: a page is 84 pt, Home and End go to either end.
TEST(ScrollingTest, ThePageKeysScrollByAPageAndToEitherEnd) {
  platform::TestEnvironment env;
  auto host = rows(std::make_shared<ScrollLog>());
  ViewTester tester(*host, env);
  // Scrolling leaves the identity unchanged, so one lookup serves the whole test.
  const std::string scroll = scrollIdentity(tester);
  tester.pressKey(platform::KeyCode::kPageDown);
  EXPECT_EQ(host->scrollOffset(scroll), 84);
  tester.pressKey(platform::KeyCode::kEnd);
  EXPECT_EQ(host->scrollOffset(scroll), 300);
  tester.pressKey(platform::KeyCode::kPageDown);  // already at the end
  EXPECT_EQ(host->scrollOffset(scroll), 300);
  tester.pressKey(platform::KeyCode::kPageUp);
  // One page back from the end: 300 - 84 = 216.
  EXPECT_EQ(host->scrollOffset(scroll), 216);
  tester.pressKey(platform::KeyCode::kHome);
  EXPECT_EQ(host->scrollOffset(scroll), 0);
}

// A button scrolled above the viewport lies, by its frame, where the view above the scroll view
// is drawn: a click there is not the button's.
TEST(ScrollingTest, AControlScrolledOutOfViewTakesNoClickAtItsOldPlace) {
  platform::TestEnvironment env;
  // The button's action holds a reference to this counter, so it is declared before the view and
  // outlives it.
  int taps = 0;
  auto view = std::make_shared<FunctionView>([&taps](ViewContext&) {
    std::vector<Node> rows{Button("Top", [&taps] { ++taps; }).frame(200, 20).id("top")};
    for (int i = 0; i < 19; ++i) rows.push_back(Text("Row").frame(200, 20));
    // The header takes y 0 to 40 and the scroll view 40 to 140, which fills the 140 pt host. The
    // button starts at 40 to 60.
    return VStack(HorizontalAlignment::leading, 0,
                  {Text("Header").frame(200, 40),
                   ScrollView(Axis::vertical, VStack(HorizontalAlignment::leading, 0, rows))
                       .frame(200, 100)});
  });
  auto host = std::make_shared<HostingView>(view);
  host->setFrameSize({200, 140});
  ViewTester tester(*host, env);
  // This first click proves that the button works in view, so the unchanged count later means
  // something.
  tester.clickAt(tester.frame(NodeQuery::id("top")).center());
  EXPECT_EQ(taps, 1);
  tester.scrollWheel(NodeQuery::kind(NodeKind::scrollView), 30);  // the button moves up 30 pt
  const Rect top = tester.frame(NodeQuery::id("top"));
  // The frame is now 10 to 30 with its centre at 20, inside the header. Without this check the
  // second click could miss the header and still pass.
  ASSERT_LT(top.center().y, 40);  // now under the header
  tester.clickAt(top.center());
  EXPECT_EQ(taps, 1);
}

}  // namespace
}  // namespace ondrel::ui
