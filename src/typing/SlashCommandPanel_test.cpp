// The slash-command list's window on the simulated desktop: sessions, placement beside the caret,
// hover acceptance after keyboard moves, mouse choice, and setting the list aside while Notes is
// in the background.
#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/WindowServer.h"
#include "testing/DesktopEnvironment.h"
#include "typing/SlashCommandPanel.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

std::vector<SlashCommand> commands(int count) {
  std::vector<SlashCommand> list;
  for (int i = 0; i < count; ++i) {
    list.push_back({"c" + std::to_string(i),
                    "Command " + std::to_string(i),
                    std::nullopt,
                    "",
                    "textformat",
                    {},
                    {}});
  }
  return list;
}

struct Fixture {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  std::shared_ptr<FloatingCommandPanelController> controller =
      FloatingCommandPanelController::create();
  std::vector<std::string> selected, hovered;

  void show(int count, platform::Rect caret, std::optional<std::string> selection = "c0") {
    controller->show(
        commands(count), selection, selection, SlashCommandScrollAnchor::top, caret,
        [this](const SlashCommand& c) { selected.push_back(c.id); },
        [this](const SlashCommand& c) {
          hovered.push_back(c.id);
          controller->selectHoveredCommand(c.id);
        });
    env.runUntilIdle();
  }
  platform::Point rowOnScreen(const std::string& id) {
    ui::ViewTester tester(*controller->hostingView(), env);
    return controller->hostingView()->convertToScreen(
        tester.frame(ui::NodeQuery::id("slash-" + id)).center());
  }
};

TEST(SlashCommandPanelTest, ANewListGetsANewSessionAndUpdatesKeepIt) {
  Fixture f;
  std::string initial = f.controller->state()->sessionID.peek();
  f.show(3, {400, 500, 2, 16});
  std::string first = f.controller->state()->sessionID.peek();
  EXPECT_NE(first, initial);
  f.show(2, {410, 500, 2, 16});
  EXPECT_EQ(f.controller->state()->sessionID.peek(), first);
  EXPECT_EQ(f.controller->state()->commands.peek().size(), 2u);
  f.controller->hide();
  f.show(2, {410, 500, 2, 16});
  EXPECT_NE(f.controller->state()->sessionID.peek(), first);
  // The panel floats without focus and sits below the caret, 10 points apart.
  auto& panel = *f.controller->panel();
  EXPECT_FALSE(panel.isKeyWindow());
  EXPECT_EQ(panel.level(), platform::WindowLevel::kFloating);
  EXPECT_EQ(panel.frame().maxY(), 490);
  EXPECT_EQ(panel.frame().minX(), 410);
}

TEST(SlashCommandPanelTest, PlacementKeepsTheGapAndTheMargins) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;  // visible frame 0…1440 × 0…875
  using P = platform::Point;
  // Near the bottom with room above: above the caret.
  EXPECT_EQ(FloatingCommandPanelController::position({300, 60, 2, 16}, {318, 200}), (P{300, 86}));
  // Fits on neither side: the side with more room, pushed inside the margin.
  EXPECT_EQ(FloatingCommandPanelController::position({300, 400, 2, 16}, {318, 860}), (P{300, 7}));
  // Left margin, and a list too wide for the screen sticks to it.
  EXPECT_EQ(FloatingCommandPanelController::position({3, 500, 2, 16}, {318, 200}), (P{8, 290}));
  EXPECT_EQ(FloatingCommandPanelController::position({900, 500, 2, 16}, {2000, 200}).x, 8);
  // Stacked screens: the caret on the upper screen puts the list there.
  testing::DesktopEnvironment stacked(
      {platform::Screen{1, "Lower", {0, 0, 1440, 900}, {0, 0, 1440, 875}, 2},
       platform::Screen{2, "Upper", {0, 900, 1440, 900}, {0, 900, 1440, 875}, 2}});
  EXPECT_EQ(FloatingCommandPanelController::position({200, 1500, 2, 16}, {318, 200}),
            (P{200, 1290}));
}

TEST(SlashCommandPanelTest, ARestingPointerDoesNotReselectAfterAKeyboardMove) {
  Fixture f;
  f.show(4, {400, 600, 2, 16});
  auto& server = f.desktop.server();
  platform::Point row2 = f.rowOnScreen("c2");
  server.moveMouse(row2);
  f.env.runUntilIdle();
  EXPECT_EQ(f.hovered, (std::vector<std::string>{"c2"}));

  // The keyboard moves the selection while the pointer rests on row 2.
  f.controller->updateSelection("c3", "c3", SlashCommandScrollAnchor::bottom);
  server.moveMouse({row2.x + 1, row2.y});
  f.env.runUntilIdle();
  EXPECT_FALSE(f.controller->acceptsHover());
  EXPECT_EQ(f.controller->state()->selectedCommandID.peek(), "c3");
  server.moveMouse({row2.x + 4, row2.y});
  EXPECT_TRUE(f.controller->acceptsHover());

  // A window over the list blocks hovering.
  auto cover = std::make_shared<platform::Panel>(platform::Rect{row2.x - 50, row2.y - 50, 100, 100},
                                                 platform::StyleMask::kNonactivatingPanel);
  cover->setLevel(platform::WindowLevel::kStatus);
  cover->orderFrontRegardless();
  server.moveMouse({row2.x + 10, row2.y});
  EXPECT_FALSE(f.controller->acceptsHover());
}

TEST(SlashCommandPanelTest, AClickChoosesAndHides) {
  Fixture f;
  f.show(3, {400, 600, 2, 16});
  f.desktop.server().click(f.rowOnScreen("c1"));
  f.env.runUntilIdle();
  EXPECT_EQ(f.selected, (std::vector<std::string>{"c1"}));
  EXPECT_FALSE(f.controller->isShowing());
  EXPECT_FALSE(f.controller->panel()->isVisible());
}

TEST(SlashCommandPanelTest, SetAsideForNotesAndBackInPlace) {
  Fixture f;
  f.controller->hideForNotesDeactivation();  // nothing shown: nothing changes
  EXPECT_FALSE(f.controller->isHiddenForNotesDeactivation());

  f.show(3, {400, 600, 2, 16}, "c1");
  platform::Rect frame = f.controller->panel()->frame();
  std::string session = f.controller->state()->sessionID.peek();
  f.controller->hideForNotesDeactivation();
  EXPECT_FALSE(f.controller->panel()->isVisible());
  EXPECT_TRUE(f.controller->isShowing());
  f.controller->restoreAfterNotesActivation();
  EXPECT_TRUE(f.controller->panel()->isVisible());
  EXPECT_EQ(f.controller->panel()->frame(), frame);
  EXPECT_EQ(f.controller->state()->selectedCommandID.peek(), "c1");
  EXPECT_EQ(f.controller->state()->sessionID.peek(), session);

  // Closed in between: not brought back.
  f.controller->hideForNotesDeactivation();
  f.controller->hide();
  f.controller->restoreAfterNotesActivation();
  EXPECT_FALSE(f.controller->panel()->isVisible());
}

}  // namespace
}  // namespace ondrel
