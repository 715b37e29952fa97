#include "assistant/conversation/navigator/AIAssistantConversationNavigator.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "assistant/conversation/navigator/internal/ConversationNavigatorHoverReader.h"
#include "platform/async/TestEnvironment.h"
#include "testing/DesktopEnvironment.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using Role = ChatMessage::Role;
using ui::NodeQuery;

TEST(AIAssistantConversationNavigatorTest, MarksAndChevronsPickStepsAndHoverPreviewsAfterAMoment) {
  platform::TestEnvironment env;
  std::vector<AIAssistantConversationStep> steps{{"U1", Role::user, 0},
                                                 {"A1", Role::assistant, 1},
                                                 {"U2", Role::user, 2},
                                                 {"A2", Role::assistant, 3}};
  ui::Observable<std::optional<std::string>> active;
  std::vector<std::string> picked;
  auto host =
      std::make_shared<ui::HostingView>(std::make_shared<ui::FunctionView>([&](ui::ViewContext&) {
        return AIAssistantConversationNavigator(
                   {.steps = AIAssistantConversationStepList(steps),
                    .activeStepID = active.get(),
                    .previewText =
                        [](const AIAssistantConversationStep& s) { return "Preview of " + s.id; },
                    .onSelect =
                        [&picked](const AIAssistantConversationStep& s) {
                          picked.push_back(s.id.str());
                        }})
            .frame(246, 400);
      }));
  ui::ViewTester tester(*host, env);
  // Without an active step the last one is active: next is disabled, previous leads to U2.
  EXPECT_TRUE(tester.require(NodeQuery::id("navigator.next")).resolvedDisabled);
  tester.tap(NodeQuery::id("navigator.previous"));
  tester.tap(NodeQuery::id("navigator.mark.A1"));
  // The whole row of a mark takes the click, not only its capsule at the trailing edge.
  ui::Rect row = tester.frame(NodeQuery::id("navigator.mark.U1"));
  tester.clickAt({row.minX() + 1, row.midY()});
  EXPECT_EQ(picked, (std::vector<std::string>{"U2", "A1", "U1"}));
  EXPECT_EQ(tester.require(NodeQuery::label("User message 1 of 4")).axTraits &
                ui::AccessibilityTrait::kSelected,
            0u);

  tester.moveMouse(tester.frame(NodeQuery::id("navigator.mark.U1")).center());
  EXPECT_FALSE(tester.exists(NodeQuery::id("navigator.preview")));
  tester.advance(std::chrono::milliseconds(70));
  EXPECT_TRUE(tester.exists(NodeQuery::text("Preview of U1")));
  // The pointer leaves the rail: the card goes at once.
  tester.moveMouse({-10, 200});
  EXPECT_FALSE(tester.exists(NodeQuery::text("Preview of U1")));
}

std::vector<AIAssistantConversationStep> manySteps(int count) {
  std::vector<AIAssistantConversationStep> steps;
  for (int i = 0; i < count; ++i)
    steps.push_back({"S" + std::to_string(i), i % 2 ? Role::assistant : Role::user, i});
  return steps;
}

// A rail of the given height over a button that stands for the transcript underneath.
struct RailScene {
  ui::Observable<std::optional<std::string>> active;
  ui::Observable<bool> scrolling{false};
  ui::Observable<double> height{400};
  std::vector<AIAssistantConversationStep> steps;
  std::vector<std::string> picked;
  int transcriptTaps = 0;
  std::shared_ptr<ui::HostingView> host;

  explicit RailScene(std::vector<AIAssistantConversationStep> s) : steps(std::move(s)) {
    host = std::make_shared<ui::HostingView>(
        std::make_shared<ui::FunctionView>([this](ui::ViewContext&) {
          return ui::ZStack(ui::Alignment::topTrailing(),
                            {ui::Button(ui::Text("Transcript")
                                            .frame(246, height.get())
                                            .contentShape(ui::Shape::rectangle()),
                                        [this] { ++transcriptTaps; })
                                 .buttonStyle(ui::ButtonStyleKind::plain),
                             AIAssistantConversationNavigator(
                                 {.steps = AIAssistantConversationStepList(steps),
                                  .activeStepID = active.get(),
                                  .isScrollActive = scrolling.get(),
                                  .previewText =
                                      [](const AIAssistantConversationStep& step) {
                                        return step.id == "S1" ? std::string(60, 'w')
                                                               : "Step " + step.id;
                                      },
                                  .onSelect =
                                      [this](const AIAssistantConversationStep& step) {
                                        picked.push_back(step.id.str());
                                      }})
                                 .frame(246, height.get())})
              .frame(246, height.get(), ui::Alignment::topTrailing());
        }));
  }
  ui::Rect column(ui::ViewTester& tester) {
    return tester.frame(NodeQuery::id("navigator.hoverTracker"));
  }
};

TEST(AIAssistantConversationNavigatorTest,
     ThePointerOverTheColumnShowsTheChevronsAndClicksPassAround) {
  platform::TestEnvironment env;
  RailScene scene(manySteps(4));
  ui::ViewTester tester(*scene.host, env);
  ui::Rect column = scene.column(tester);
  EXPECT_EQ(column.size, (ui::Size{18, 400}));
  EXPECT_EQ(tester.require(NodeQuery::id("navigator.previous")).opacity, 0);
  // The pointer enters the column far above the marks: the chevrons appear.
  tester.moveMouse({column.midX(), column.minY() + 10});
  EXPECT_EQ(tester.require(NodeQuery::id("navigator.previous")).opacity, 1);
  // A click there, where the rail draws nothing, reaches the transcript underneath.
  tester.clickAt({column.midX(), column.minY() + 10});
  EXPECT_EQ(scene.transcriptTaps, 1);
  EXPECT_TRUE(scene.picked.empty());
  // A click on the gap between a chevron and the marks stays with the rail.
  ui::Rect previous = tester.frame(NodeQuery::id("navigator.previous"));
  tester.clickAt({column.midX(), previous.maxY() + 4});
  EXPECT_EQ(scene.transcriptTaps, 1);
  tester.clickAt(previous.center());
  EXPECT_EQ(scene.picked, std::vector<std::string>{"S2"});
  tester.moveMouse({column.minX() - 40, column.minY() + 10});
  EXPECT_EQ(tester.require(NodeQuery::id("navigator.previous")).opacity, 0);

  // The rail grows: the newly covered part of the column hears the pointer too.
  scene.height.set(600);
  tester.settle();
  EXPECT_EQ(scene.column(tester).height(), 600);
  tester.moveMouse({column.midX(), 590});
  EXPECT_EQ(tester.require(NodeQuery::id("navigator.previous")).opacity, 1);
}

TEST(AIAssistantConversationNavigatorTest, TheHoverTrackerReportsToItsLatestCallbackOnly) {
  platform::TestEnvironment env;
  ui::Observable<int> which{1};
  std::vector<std::string> heard;
  auto host =
      std::make_shared<ui::HostingView>(std::make_shared<ui::FunctionView>([&](ui::ViewContext&) {
        int current = which.get();
        return ConversationNavigatorHoverReader([&heard, current](bool inside) {
                 heard.push_back(std::to_string(current) + (inside ? " in" : " out"));
               })
            .frame(18, 100);
      }));
  // The rail's window is not key: another window is.
  testing::DesktopEnvironment desktop;
  auto window = std::make_shared<platform::Window>(platform::Rect{100, 100, 18, 100},
                                                   platform::StyleMask::kTitled);
  window->setContentView(host);
  window->orderFrontRegardless();
  auto other = std::make_shared<platform::Window>(platform::Rect{400, 400, 50, 50},
                                                  platform::StyleMask::kTitled);
  other->makeKeyAndOrderFront();
  ASSERT_FALSE(window->isKeyWindow());
  ui::ViewTester tester(*host, env);
  auto& tracker = static_cast<HoverTrackingView&>(
      *tester.require(NodeQuery::id("navigator.hoverTracker")).lifecycleExtras().platformView);
  ASSERT_EQ(tracker.trackingAreas().size(), 1u);
  EXPECT_EQ(tracker.trackingAreas()[0].options, 641u);
  tester.moveMouse({9, 50});
  which.set(2);
  tester.settle();
  tester.moveMouse({60, 50});
  EXPECT_EQ(heard, (std::vector<std::string>{"1 in", "2 out"}));
  EXPECT_EQ(tracker.hitTest({9, 50}), nullptr);
}

TEST(AIAssistantConversationNavigatorTest, MarksBeyondTheRailScrollAndKeepTheActiveOneCentred) {
  platform::TestEnvironment env;
  // 40 marks need 480 points; a 300-point rail leaves 244 for them.
  RailScene scene(manySteps(40));
  scene.height.set(300);
  scene.active.set("S20");
  ui::ViewTester tester(*scene.host, env);
  tester.settle();
  auto& marks = tester.require(NodeQuery::id("navigator.marks"));
  EXPECT_EQ(marks.frame.height(), 244);
  ui::Rect viewport = tester.frame(NodeQuery::id("navigator.marks"));
  auto centreOf = [&](const std::string& id) {
    return tester.frame(NodeQuery::id("navigator.mark." + id)).midY();
  };
  EXPECT_NEAR(centreOf("S20"), viewport.midY(), 0.5);
  scene.active.set("S25");
  tester.settle();
  EXPECT_NEAR(centreOf("S25"), viewport.midY(), 0.5);
  // The user scrolls the marks with a gesture over the rail.
  tester.scrollDrag(NodeQuery::id("navigator.marks"), 24);
  EXPECT_NEAR(centreOf("S25"), viewport.midY() - 24, 0.5);

  // Exactly as many marks as fit stand in a plain column.
  RailScene fitting(manySteps(12));
  fitting.height.set(12 * 12 + 56);
  ui::ViewTester fittingTester(*fitting.host, env);
  EXPECT_FALSE(fittingTester.exists(NodeQuery::id("navigator.marks")));
}

// A change builds again only the parts of the marks it changes the looks of: the capsule a mark
// draws and the button around it; the others stay the nodes they were. The emphasis gone, the marks
// are again the nodes they were before it came.
TEST(AIAssistantConversationNavigatorTest, AChangeBuildsOnlyTheMarksItChanges) {
  platform::TestEnvironment env;
  RailScene scene(manySteps(10));
  scene.active.set("S3");
  ui::ViewTester tester(*scene.host, env);
  tester.settle();
  // Each mark's button and the capsule it holds.
  auto nodes = [&] {
    std::vector<std::pair<const ui::NodeData*, const ui::NodeData*>> found;
    for (int i = 0; i < 10; ++i) {
      auto& button = tester.require(NodeQuery::id("navigator.mark.S" + std::to_string(i)));
      found.emplace_back(&button, button.children.front().shared().get());
    }
    return found;
  };
  constexpr int kAll = -1;
  struct Case {
    const char* name;
    void (*change)(RailScene&);
    std::vector<int> buttons, capsules;  // rebuilt; kAll: all of them
    double userWidth, answerWidth;       // of the capsules that are neither active nor hovered
    const char* activeLabel;
    int backTo = -1;  // the case after which the marks were the nodes they are again now
  };
  const Case cases[] = {
      {"another step active",
       [](RailScene& s) { s.active.set("S5"); },
       {3, 5},
       {3, 5},
       5,
       13,
       "Assistant message 6 of 10"},
      {"the same step active again",
       [](RailScene& s) { s.active.set("S5"); },
       {},
       {},
       5,
       13,
       "Assistant message 6 of 10"},
      {"the transcript scrolls, which emphasises every mark",
       [](RailScene& s) { s.scrolling.set(true); },
       {kAll},
       {kAll},
       8,
       15,
       "Assistant message 6 of 10"},
      {"it stops",
       [](RailScene& s) { s.scrolling.set(false); },
       {kAll},
       {kAll},
       5,
       13,
       "Assistant message 6 of 10",
       1},
      {"a step more, which every label counts",
       [](RailScene& s) {
         s.steps.push_back({"S10", Role::user, 10});
         s.active.set("S10");
       },
       {kAll},
       {5},
       5,
       13,
       "User message 11 of 11"},
  };
  // The capsule a mark draws: at the trailing edge of its row, in the middle of its height.
  auto capsule = [&](const std::string& id) {
    auto& button = tester.require(NodeQuery::id("navigator.mark." + id));
    ui::Rect frame;
    ui::forEachNode(button, [&](ui::NodeData& node) {
      if (node.kind == ui::NodeKind::shape) frame = node.frame;
    });
    EXPECT_EQ(frame.maxX(), button.frame.maxX()) << id;
    EXPECT_EQ(frame.midY(), button.frame.midY()) << id;
    return frame.size;
  };
  auto rebuilt = [](const std::vector<int>& which, std::size_t i) {
    return (!which.empty() && which.front() == kAll) ||
           std::count(which.begin(), which.end(), static_cast<int>(i));
  };
  std::vector<std::vector<std::pair<const ui::NodeData*, const ui::NodeData*>>> afterEach;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = nodes();
    c.change(scene);
    tester.settle();
    const auto after = nodes();
    afterEach.push_back(after);
    if (c.backTo >= 0) EXPECT_EQ(after, afterEach[static_cast<std::size_t>(c.backTo)]);
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(after[i].first != before[i].first, rebuilt(c.buttons, i)) << i;
      EXPECT_EQ(after[i].second != before[i].second, rebuilt(c.capsules, i)) << i;
    }
    EXPECT_EQ(capsule("S0"), (ui::Size{c.userWidth, 1}));
    EXPECT_EQ(capsule("S1"), (ui::Size{c.answerWidth, 1}));
    EXPECT_EQ(capsule(*scene.active.peek()).height, 1.5);
    EXPECT_NE(tester.require(NodeQuery::label(c.activeLabel)).axTraits &
                  ui::AccessibilityTrait::kSelected,
              0u);
    EXPECT_EQ(
        tester.require(NodeQuery::label("User message 1 of " + std::to_string(scene.steps.size())))
                .axTraits &
            ui::AccessibilityTrait::kSelected,
        0u);
    // A mark, built again or kept, picks its own step.
    tester.tap(NodeQuery::id("navigator.mark.S4"));
    EXPECT_EQ(scene.picked.back(), "S4");
  }
}

// A long chat's rail builds the marks around what it shows, each where it would stand with all of
// them built; a scroll of the rail brings the marks it reaches.
TEST(AIAssistantConversationNavigatorTest, ARailOfManyMarksBuildsThoseNearWhatItShows) {
  platform::TestEnvironment env;
  RailScene scene(manySteps(400));
  scene.height.set(300);
  scene.active.set("S380");
  ui::ViewTester tester(*scene.host, env);
  tester.settle();
  ui::Rect viewport = tester.frame(NodeQuery::id("navigator.marks"));
  auto mark = [](int i) { return NodeQuery::id("navigator.mark.S" + std::to_string(i)); };
  auto builtMarks = [&] {
    std::vector<int> built;
    for (int i = 1; i <= 400; ++i)
      if (tester.exists(mark(i))) built.push_back(i);
    return built;
  };
  auto expectInPlace = [&](const std::vector<int>& built) {
    // 12 points a mark from the top of the rail's content, scrolled by its offset.
    double offset = 0;
    ui::forEachNode(tester.require(NodeQuery::id("navigator.marks")), [&](ui::NodeData& node) {
      if (node.kind == ui::NodeKind::scrollView) offset = node.scrollExtras().scrollOffset;
    });
    for (int i : built)
      EXPECT_NEAR(tester.frame(mark(i)).minY() - (viewport.minY() - offset), 12.0 * i, 0.01) << i;
  };
  // What the rail shows (21 marks) and a quarter as many beyond each end.
  auto built = builtMarks();
  EXPECT_LE(built.size(), 31u);
  EXPECT_NEAR(tester.frame(mark(380)).midY(), viewport.midY(), 0.5);
  expectInPlace(built);
  // The pointer over a mark far down the column previews that mark's step.
  tester.moveMouse(tester.frame(mark(383)).center());
  tester.advance(std::chrono::milliseconds(70));
  EXPECT_TRUE(tester.exists(NodeQuery::text("Step S383")));
  tester.moveMouse({viewport.minX() - 60, viewport.midY()});

  // Scrolled up by 2,000 points, a little at a time: the marks it shows are there, in place.
  for (int i = 0; i < 20; ++i) tester.scrollDrag(NodeQuery::id("navigator.marks"), -100);
  tester.settle();
  built = builtMarks();
  EXPECT_LE(built.size(), 31u);
  EXPECT_FALSE(tester.exists(mark(380)));
  for (int i = 0; i < 20; ++i) {
    // Each mark the viewport shows is built.
    int top = static_cast<int>((viewport.minY() - tester.frame(mark(built.front())).minY()) / 12);
    int shownMark = built.front() + top + 1 + i;
    EXPECT_TRUE(tester.exists(mark(shownMark))) << shownMark;
  }
  expectInPlace(built);
}

TEST(AIAssistantConversationNavigatorTest, ThePreviewCardSitsBesideTheHoveredMarkAndFitsItsText) {
  platform::TestEnvironment env;
  RailScene scene(manySteps(4));
  ui::ViewTester tester(*scene.host, env);
  tester.moveMouse(scene.column(tester).center());
  auto showCard = [&](const std::string& id) {
    tester.moveMouse(tester.frame(NodeQuery::id("navigator.mark." + id)).center());
    tester.advance(std::chrono::milliseconds(70));
    return tester.frame(NodeQuery::id("navigator.preview"));
  };
  ui::Rect mark = tester.frame(NodeQuery::id("navigator.mark.S2"));
  ui::Rect card = showCard("S2");
  ui::Rect column = scene.column(tester);
  EXPECT_NEAR(card.midY(), mark.midY(), 0.5);
  EXPECT_EQ(card.maxX(), column.minX() - 8);  // the card's right edge, 8 left of the column
  // A short text shows on one line at its own width; a long one fills 192 on two lines.
  EXPECT_LT(card.width(), 220);
  EXPECT_EQ(showCard("S1").width(), 220);
  // Leaving the column takes the card away at once.
  tester.moveMouse({column.minX() - 60, column.midY()});
  EXPECT_FALSE(tester.exists(NodeQuery::id("navigator.preview")));
}

}  // namespace
}  // namespace ondrel
