// The skills launcher on the simulated desktop: where the card goes for a payload, what it lists,
// and what clicks, typing and the fade do, driven through the window server.
#include "skillslauncher/SkillsLauncherPanel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/WindowServer.h"
#include "testing/DesktopEnvironment.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using platform::Point;
using platform::Rect;
using ui::NodeQuery;

// Gives one case below a selection that has an origin but no finite width.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Table test of the placement function alone, without a window. Each row leaves out or spoils one
// more source of position, so the order of preference shows: interaction point, selection, source
// window, pointer, centre. The expected values are bottom-left corners of the window. For the
// point (500, 400), x is 500 - 318 / 2 = 341 and y is 400 - 8 - 200 = 192.
TEST(SkillsLauncherPlacementTest, PlacesTheWindowFromThePayload) {
  const platform::Screen screen{};  // visible frame (0, 0, 1440, 875)
  const platform::Screen right{2, "Right", {1440, 0, 1000, 800}, {1440, 0, 1000, 780}, 2};
  // The width is the 270-point card plus a 24-point margin on both sides. The gaps in the table
  // are therefore measured from the window's edge, not from the visible card.
  const platform::Size size{318, 200};
  // On the main screen but far from the selection used below, so a row that wrongly followed the
  // pointer would give another origin.
  const Point mouse{700, 700};
  struct Case {
    const char* what;
    SkillsLauncherPanelPlacementContext context;
    Point origin;
  };
  // Worked rows: at (500, 100) the window would start at 100 - 208 = -108, so it goes above, at
  // 100 + 8. The source window's top is 700, and 700 - 88 - 200 = 412. The selection at x 1900 has
  // its middle at 1950, which gives 1791 on the right screen; the main screen would have held it
  // at 1440 - 8 - 318 = 1114. Centred means (1440 - 318) / 2 = 561 and (875 - 200) / 2 = 337.5.
  const Case cases[] = {
      {"under the interaction point",
       {std::nullopt, std::nullopt, Point{500, 400}, mouse},
       {341, 192}},
      {"above it when there is no room below",
       {std::nullopt, std::nullopt, Point{500, 100}, mouse},
       {341, 108}},
      {"kept 8 points inside the left edge",
       {std::nullopt, std::nullopt, Point{50, 400}, mouse},
       {8, 192}},
      {"88 points under the top of the source window",
       {std::nullopt, Rect{100, 100, 800, 600}, std::nullopt, mouse},
       {341, 412}},
      {"under the selection when the pointer is away from it",
       {Rect{400, 500, 200, 20}, std::nullopt, std::nullopt, mouse},
       {341, 292}},
      {"under the pointer when it is near the selection",
       {Rect{400, 500, 200, 20}, std::nullopt, std::nullopt, Point{610, 515}},
       {451, 307}},
      {"a hand-off without rectangles: the top edge at the pointer",
       {std::nullopt, std::nullopt, std::nullopt, Point{600, 500}, true},
       {441, 300}},
      {"an interaction point off every screen: the selection decides",
       {Rect{400, 500, 200, 20}, std::nullopt, Point{-500, -500}, mouse},
       {341, 292}},
      {"a selection of negative width counts as absent",
       {Rect{400, 500, -200, 20}, Rect{100, 100, 800, 600}, std::nullopt, mouse},
       {341, 412}},
      {"an infinite selection counts as absent",
       {Rect{0, 0, kInf, 20}, std::nullopt, std::nullopt, Point{900, 300}},
       {741, 92}},
      {"the selection's screen, not the main one",
       {Rect{1900, 400, 100, 20}, std::nullopt, std::nullopt, mouse},
       {1791, 192}},
      {"nothing usable: centred",
       {std::nullopt, std::nullopt, std::nullopt, Point{-900, -900}},
       {561, 337.5}},
  };
  // Both screens go into each call, with the first as the main one, so the choice of screen is
  // part of what each row checks.
  for (const auto& c : cases) {
    EXPECT_EQ(skillsLauncherPanelOrigin(c.context, size, {screen, right}, screen), c.origin)
        << c.what;
  }
}

// The id and the title differ on purpose: tests click the title "Skill 2" and expect the id
// "skill-2" in the callback.
Skill skill(int n) {
  return {
      "skill-" + std::to_string(n), "Skill " + std::to_string(n), "Do " + std::to_string(n), {}};
}

// Numbered from 1; a count of 0 gives an empty list.
std::vector<Skill> skills(int count) {
  std::vector<Skill> out;
  for (int i = 1; i <= count; ++i) out.push_back(skill(i));
  return out;
}

// Drives a real controller and records what it reports in `visibility_`, `events_` and `frame_`.
// Input goes through the window server, so hit testing, focus and the click monitor take part as
// they would for a user.
class SkillsLauncherPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    payload_.selectedText = "brave";
    payload_.sourceAppName = "TextEdit";
    payload_.selectionInteractionPoint = Point{500, 600};
    // Set before the first show, so the record holds each change from the start.
    controller_->onVisibilityChanged = [this](bool visible) { visibility_.push_back(visible); };
  }
  void show(std::vector<Skill> list, bool loading = false) {
    controller_->show(
        payload_, std::move(list),
        [this](const Skill& chosen, std::optional<Rect> frame) {
          // The suffix turns the order of calls into text: it appears only if the callback runs
          // before the card counts as hidden.
          events_.push_back("skill " + chosen.id +
                            (controller_->isShowing() ? " while showing" : ""));
          frame_ = frame;
        },
        [this](std::string prompt, std::optional<Rect> frame) {
          // The field is read inside the callback, which shows whether it was already cleared when
          // the prompt was handed over.
          events_.push_back("prompt '" + prompt + "' field '" + fieldText() + "'");
          frame_ = frame;
        },
        [this] { events_.push_back("settings"); }, loading);
    env_.runUntilIdle();
  }
  // Built on each call, so it looks at the hosting view the controller holds at that moment.
  ui::ViewTester tester() { return ui::ViewTester(*controller_->hostingView(), env_); }
  // Reads the value behind the field through its binding, not the drawn text, so spaces are
  // compared exactly.
  std::string fieldText() {
    return tester()
        .require(NodeQuery::id("selectionAction.promptText"))
        .controlExtras()
        .textBinding.get();
  }
  // A click where the user sees the node.
  void click(const NodeQuery& query) {
    auto t = tester();
    // The frame is in the view's coordinates while the server takes screen points, hence the
    // conversion.
    desktop_.server().click(controller_->hostingView()->convertToScreen(t.frame(query).center()));
    env_.runUntilIdle();
  }
  void type(const std::string& text) {
    for (char c : text) {
      // A character without a key code is sent with 49; the text argument still carries the
      // character itself. One `char` per key press means ASCII text only.
      desktop_.server().pressKey(platform::KeyCode::keyCodeFor(c).value_or(49), 0,
                                 std::string(1, c));
      // Lets the field take in each key before the next one arrives.
      env_.runUntilIdle();
    }
  }
  // Takes off the two 24-point margins above and below the card.
  double cardHeight() { return controller_->panel()->frame().height() - 48; }

  // The environment and the desktop are declared before the controller, so they exist when it is
  // created and are still there when it is destroyed.
  platform::TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  std::shared_ptr<SkillsLauncherPanelController> controller_ =
      SkillsLauncherPanelController::create();
  SelectionPayload payload_;
  std::vector<bool> visibility_;
  std::vector<std::string> events_;
  std::optional<Rect> frame_;
};

TEST_F(SkillsLauncherPanelTest, AClickedSkillHidesTheCardFirstAndHandsOverItsFrame) {
  controller_->hide();  // before any show: nothing reported
  EXPECT_TRUE(visibility_.empty());
  // Even a hide with nothing to close moves the generation on.
  EXPECT_EQ(controller_->closeAnimationGeneration(), 1);

  show(skills(2));
  ASSERT_TRUE(controller_->isShowing());
  // Kept from here on, because the test looks at the same window after the card has closed.
  const auto panel = controller_->panel();
  EXPECT_TRUE(panel->isVisible());
  EXPECT_FALSE(panel->isKeyWindow()) << "shown without taking the keyboard";
  EXPECT_EQ(panel->frame().width(), 318);
  EXPECT_EQ(panel->frame().maxY(), 600 - 8) << "the top edge 8 points under the interaction point";
  EXPECT_EQ(panel->frame().midX(), 500);
  EXPECT_EQ(tester().require(NodeQuery::id("skillsLauncher.sourceApp")).text(), "TextEdit");
  EXPECT_TRUE(tester().exists(NodeQuery::text("Actions")));
  EXPECT_TRUE(tester().exists(NodeQuery::id("skillsLauncher.wandSymbol")))
      << "the artwork is missing";

  // Taken before the click, since the callback must report the card's frame without the margins,
  // as it was when the skill was chosen.
  const Rect card = panel->frame().insetBy(24, 24);
  click(NodeQuery::text("Skill 2"));
  EXPECT_EQ(events_, std::vector<std::string>{"skill skill-2"});
  EXPECT_EQ(frame_, card);
  EXPECT_FALSE(controller_->isShowing());
  EXPECT_EQ(visibility_, (std::vector<bool>{true, false}));
  // Exactly the length of the fade, `kFadeDuration` = 0.1 s.
  env_.advance(100ms);
  env_.runUntilIdle();
  EXPECT_FALSE(panel->isVisible()) << "gone after the fade";
  // The window is reused, so its opacity must be back at 1 or the next show would bring up an
  // invisible card.
  EXPECT_EQ(panel->alphaValue(), 1);
}

TEST_F(SkillsLauncherPanelTest, ATypedPromptIsSentTrimmedAndABlankOneStays) {
  show(skills(1));
  click(NodeQuery::id("selectionAction.promptField"));
  EXPECT_TRUE(controller_->panel()->isKeyWindow()) << "a click into the field takes the keyboard";
  // Only spaces: Return must neither send them, nor clear the field, nor close the card.
  type("   ");
  desktop_.server().pressKey(platform::KeyCode::kReturn, 0, "\r");
  env_.runUntilIdle();
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(fieldText(), "   ");
  EXPECT_TRUE(controller_->isShowing());

  // The three spaces are still in the field, so it now holds "   shorter ", with blanks to trim at
  // both ends.
  type("shorter ");
  desktop_.server().pressKey(platform::KeyCode::kReturn, 0, "\r");
  env_.runUntilIdle();
  EXPECT_EQ(events_, std::vector<std::string>{"prompt 'shorter' field ''"});
  EXPECT_FALSE(controller_->isShowing());
}

TEST_F(SkillsLauncherPanelTest, TheListScrollsPastFourSkillsAndEmptyOffersTheSettings) {
  const NodeQuery list = NodeQuery::id("skillsLauncher.skills");
  show(skills(4));
  // Four rows of 29 and three gaps of 2: 116 + 6 = 122.
  EXPECT_EQ(tester().frame(list).height(), 122);
  EXPECT_FALSE(tester().require(list).scrollExtras().showsIndicators);
  const double fourRows = cardHeight();

  // A refreshed list re-sizes the card around the same anchor.
  controller_->state()->skills.set(skills(6));
  controller_->reposition(*controller_->placementContext());
  // 4.6 rows of 29 and four gaps of 2: 133.4 + 8 = 141.4, which is 19.4 more than four rows take.
  EXPECT_DOUBLE_EQ(tester().frame(list).height(), 141.4);
  EXPECT_TRUE(tester().require(list).scrollExtras().showsIndicators);
  EXPECT_DOUBLE_EQ(cardHeight(), fourRows + 19.4);
  // The top edge stays 8 points under the anchor at 600, so the card grows downward.
  EXPECT_EQ(controller_->panel()->frame().maxY(), 592);

  // No skills while the first load runs: the loading row and the prompt; then the empty state.
  show({}, true);
  EXPECT_TRUE(tester().exists(NodeQuery::id("skillsLauncher.loading")));
  EXPECT_TRUE(tester().exists(NodeQuery::id("selectionAction.promptField")));
  // Only the observable changes; the open card must follow it without another show.
  controller_->state()->isLoadingSkills.set(false);
  EXPECT_TRUE(tester().exists(NodeQuery::text("No actions available")));
  EXPECT_FALSE(tester().exists(NodeQuery::id("selectionAction.promptField")));
  // Two different controls lead to the same callback: the button of the empty state and the gear
  // in the header.
  click(NodeQuery::id("skillsLauncher.emptySettings"));
  click(NodeQuery::id("skillsLauncher.settings"));
  EXPECT_EQ(events_, (std::vector<std::string>{"settings", "settings"}));
  EXPECT_TRUE(controller_->isShowing()) << "the owner hides it when the settings open";
  EXPECT_EQ(visibility_, std::vector<bool>{true}) << "a show over a shown card reports nothing";
}

TEST_F(SkillsLauncherPanelTest, AClickOutsideTheCardClosesItAndAShowDuringTheFadeKeepsIt) {
  show(skills(1));
  const auto panel = controller_->panel();
  const Rect frame = panel->frame();
  // Inside the window's transparent margin is outside the card.
  desktop_.server().click({frame.midX(), frame.minY() + 10});
  env_.runUntilIdle();
  // Ten points above the window's bottom edge lies within the 24-point margin, so the click hits
  // the window but misses the card.
  EXPECT_FALSE(controller_->isShowing());

  show(skills(1));
  controller_->hide();
  show(skills(2));  // during the fade
  // Twice the fade's length, so a leftover end of the first close would have run by now and taken
  // the window away.
  env_.advance(200ms);
  env_.runUntilIdle();
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->alphaValue(), 1);
  EXPECT_EQ(controller_->panel(), panel) << "one window for the whole run";

  // Far from the window itself, unlike the first click, which was still within its frame.
  desktop_.server().click({10, 10});
  env_.runUntilIdle();
  EXPECT_FALSE(controller_->isShowing());
}

}  // namespace
}  // namespace ondrel
