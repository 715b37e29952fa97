/*
 * Drives menus through the simulated server's mouse and key calls and checks the outcome from
 * outside. Each test builds its own `DesktopEnvironment` first, opens a menu, then reads the open
 * levels through `MenuTracking::current()`. Chosen items and the closing of the fixture's menu
 * append to one shared log, so a single comparison checks both what ran and in which order. A
 * content view that records events shows which clicks got past an open menu.
 */
#include "platform/desktop/MenuWindow.h"

#include <gtest/gtest.h>

#include "platform/desktop/WindowServer.h"
#include "testing/DesktopEnvironment.h"

namespace ondrel::platform {
namespace {

// A menu like the conversation's: an item, a separator, a submenu, a disabled item, a shortcut.
struct MenuFixture {
  // The item actions and the close callback append here through a captured `this`, so a fixture
  // has to stay where it was built while its menu can still call back.
  std::vector<std::string> log;
  std::shared_ptr<Menu> menu = std::make_shared<Menu>("Message");
  std::shared_ptr<Menu> retry = std::make_shared<Menu>("Retry");

  MenuFixture() {
    menu->addItem("Copy", [this] { log.push_back("Copy"); });
    menu->addItem(MenuItem::separator());
    auto retryItem = menu->addItem("Retry", nullptr);
    retryItem->submenu = retry;
    // The disabled item still has an action, so choosing it by mistake would show up as "Share" in
    // the log.
    menu->addItem("Share", [this] { log.push_back("Share"); })->isEnabled = false;
    menu->addItem(
        "Delete", [this] { log.push_back("Delete"); }, "d");
    retry->addItem("Try Again", [this] { log.push_back("Try Again"); });
    retry->addItem("Switch Model", [this] { log.push_back("Switch Model"); });
  }
  bool open(Point at = {300, 600}) {
    return MenuTracking::popUp(menu, at, [this] {
      // Written as "closed" only if tracking has already ended when the callback runs. A callback
      // that came too early would leave the other text and fail the log comparisons.
      log.push_back(MenuTracking::current() ? "closed while tracking" : "closed");
    });
  }
  // Gives nullptr both when no menu is open and when the open one has fewer levels, so
  // `EXPECT_FALSE(f.level(1))` alone doesn't prove that the root is still open.
  static std::shared_ptr<MenuWindow> level(std::size_t index) {
    auto tracking = MenuTracking::current();
    return tracking && tracking->windows().size() > index ? tracking->windows()[index] : nullptr;
  }
};

// Records what reaches a window's content.
class RecordingContent : public ContentView {
 public:
  Size fittingSize() override { return {200, 200}; }
  void setFrameSize(Size) override {}
  void mouseEvent(const Event& event, Point) override {
    events.push_back(event.type);
    // Runs after the press is recorded and while it is still being delivered, which lets a test
    // open a menu in the middle of a click.
    if (event.type == EventType::leftMouseDown && onDown) onDown();
  }
  std::vector<EventType> events;
  std::function<void()> onDown;
};

TEST(MenuWindowTest, HoverOpensTheSubmenuAndAClickChoosesAfterEveryLevelCloses) {
  testing::DesktopEnvironment desktop;
  MenuFixture f;
  ASSERT_TRUE(f.open());
  auto root = f.level(0);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->level(), WindowLevel::kPopUpMenu);
  EXPECT_EQ(root->frame().minX(), 300);
  // Screen y grows upwards, so the top edge of a menu opened at y 600 is its `maxY`.
  EXPECT_EQ(root->frame().maxY(), 600);
  // The separator and the disabled item count as rows too; only hidden items are left out.
  EXPECT_EQ(root->rows().size(), 5u);
  EXPECT_EQ(desktop.server().orderedWindows().front(), root);

  desktop.server().moveMouse(root->itemCenterOnScreen("Retry"));
  auto sub = f.level(1);
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->menu(), f.retry);
  EXPECT_EQ(sub->frame().minX(), root->frame().maxX());  // beside its item, on the right
  EXPECT_EQ(root->highlightedItem()->title, "Retry");

  // Moving down the submenu keeps it; clicking a disabled item of the parent chooses nothing.
  desktop.server().moveMouse(sub->itemCenterOnScreen("Switch Model"));
  EXPECT_EQ(sub->highlightedItem()->title, "Switch Model");
  desktop.server().click(root->itemCenterOnScreen("Share"));
  EXPECT_TRUE(MenuTracking::current());
  EXPECT_FALSE(sub->isVisible());  // leaving the submenu's item closes the submenu
  EXPECT_TRUE(f.log.empty());

  // The submenu closed above, so it is opened again and looked up by level instead of through the
  // old `sub`.
  desktop.server().moveMouse(root->itemCenterOnScreen("Retry"));
  desktop.server().click(f.level(1)->itemCenterOnScreen("Try Again"));
  EXPECT_EQ(f.log, (std::vector<std::string>{"closed", "Try Again"}));
  EXPECT_FALSE(MenuTracking::current());
  EXPECT_FALSE(root->isVisible());
  EXPECT_FALSE(f.menu->isOpen());
  EXPECT_FALSE(f.retry->isOpen());
}

TEST(MenuWindowTest, AClickOutsideClosesTheMenuAndReachesNoWindow) {
  testing::DesktopEnvironment desktop;
  auto panel = std::make_shared<Panel>(Rect{600, 100, 200, 200}, StyleMask::kNonactivatingPanel);
  auto content = std::make_shared<RecordingContent>();
  panel->setContentView(content);
  panel->orderFrontRegardless();
  MenuFixture f;
  ASSERT_TRUE(f.open());
  // The point lies inside the panel (x 600 to 800, y 100 to 300), so the content would record the
  // click if the menu let it through.
  desktop.server().click({700, 200});
  EXPECT_EQ(f.log, (std::vector<std::string>{"closed"}));
  EXPECT_FALSE(MenuTracking::current());
  EXPECT_TRUE(content->events.empty());
  desktop.server().click({700, 200});  // once closed, clicks reach the window again
  EXPECT_EQ(content->events.size(), 2u);
}

TEST(MenuWindowTest, TheReleaseOfThePressThatOpenedTheMenuGoesToTheControl) {
  testing::DesktopEnvironment desktop;
  auto panel = std::make_shared<Panel>(Rect{0, 0, 200, 200}, StyleMask::kNonactivatingPanel);
  auto content = std::make_shared<RecordingContent>();
  MenuFixture f;
  content->onDown = [&] { f.open({100, 150}); };  // a control that opens its menu on press
  panel->setContentView(content);
  panel->orderFrontRegardless();
  // The press lands at y 180, above the requested menu top of y 150, so the release is not over an
  // item. Both events must reach the content, and the menu must survive the release.
  desktop.server().click({150, 180});
  EXPECT_EQ(content->events,
            (std::vector<EventType>{EventType::leftMouseDown, EventType::leftMouseUp}));
  EXPECT_TRUE(MenuTracking::current());
  EXPECT_TRUE(f.log.empty());
}

TEST(MenuWindowTest, KeysNavigateOpenAndCloseOneLevelAtATime) {
  testing::DesktopEnvironment desktop;
  auto& server = desktop.server();
  MenuFixture f;
  ASSERT_TRUE(f.open());
  auto root = f.level(0);
  // An absent level and a level with no highlight both read as "".
  auto highlighted = [&](std::size_t level) {
    auto window = f.level(level);
    return window && window->highlightedItem() ? window->highlightedItem()->title : "";
  };
  // With nothing highlighted yet, the first Down lands on the first selectable row.
  server.pressKey(KeyCode::kDownArrow);
  EXPECT_EQ(highlighted(0), "Copy");
  server.pressKey(KeyCode::kDownArrow);  // over the separator
  EXPECT_EQ(highlighted(0), "Retry");
  server.pressKey(KeyCode::kDownArrow);  // over the disabled item
  EXPECT_EQ(highlighted(0), "Delete");
  server.pressKey(KeyCode::kDownArrow);  // stays on the last
  EXPECT_EQ(highlighted(0), "Delete");
  // Up from "Delete" skips the disabled "Share" and lands on "Retry", the item whose submenu Right
  // then opens.
  server.pressKey(KeyCode::kUpArrow);
  server.pressKey(KeyCode::kRightArrow);
  ASSERT_TRUE(f.level(1));
  EXPECT_EQ(highlighted(1), "Try Again");
  server.pressKey(KeyCode::kLeftArrow);
  EXPECT_FALSE(f.level(1));
  server.pressKey(KeyCode::kReturn);  // Return on a submenu's item opens it too
  ASSERT_TRUE(f.level(1));
  server.pressKey(KeyCode::kEscape);  // one level
  EXPECT_FALSE(f.level(1));
  EXPECT_TRUE(root->isVisible());
  EXPECT_EQ(highlighted(0), "Retry");
  // Right highlights "Try Again", Down moves on to "Switch Model" and Return chooses it.
  server.pressKey(KeyCode::kRightArrow);
  server.pressKey(KeyCode::kDownArrow);
  server.pressKey(KeyCode::kReturn);
  EXPECT_EQ(f.log, (std::vector<std::string>{"closed", "Switch Model"}));

  ASSERT_TRUE(f.open());
  server.pressKey(KeyCode::kEscape);
  EXPECT_FALSE(MenuTracking::current());
  ASSERT_TRUE(f.open());
  server.pressKey(KeyCode::kD, Modifier::kCommand, "d");  // a key equivalent chooses its item
  // Only the last entry is compared, because the sessions opened since the previous check have
  // added their own "closed" lines.
  EXPECT_EQ(f.log.back(), "Delete");
  EXPECT_FALSE(MenuTracking::current());
}

TEST(MenuWindowTest, MenusStayClearOfTheScreensEdgesAndSubmenusOpenLeftAtTheRightEdge) {
  testing::DesktopEnvironment desktop;
  MenuFixture f;
  constexpr double kMargin = MenuWindow::kScreenMargin;
  ASSERT_TRUE(f.open({-30, 800}));
  EXPECT_EQ(f.level(0)->frame().minX(), kMargin);
  // Opening at x 1430 would run past the right limit of 1435 (1440 less the margin of 5), and y 40
  // leaves too little height below, so the menu is pushed both left and up. It also replaces the
  // menu opened just before.
  ASSERT_TRUE(f.open({1430, 40}));
  auto root = f.level(0);
  EXPECT_EQ(root->frame().maxX(), 1440 - kMargin);
  EXPECT_EQ(root->frame().minY(), kMargin);
  desktop.server().moveMouse(root->itemCenterOnScreen("Retry"));
  ASSERT_TRUE(f.level(1));
  // The root ends at x 1435, leaving 5 points on its right, so the submenu's right edge meets the
  // root's left edge instead.
  EXPECT_EQ(f.level(1)->frame().maxX(), root->frame().minX());

  auto empty = std::make_shared<Menu>();
  empty->addItem("Hidden", nullptr)->isHidden = true;
  EXPECT_FALSE(MenuTracking::popUp(empty, {100, 100}));
  EXPECT_FALSE(MenuTracking::current());  // the previous menu closed, nothing new opened
}

TEST(MenuWindowTest, TheMenuUpdatesItsItemsAsItOpens) {
  testing::DesktopEnvironment desktop;
  auto menu = std::make_shared<Menu>();
  int built = 0;
  // The menu starts without items, so `popUp` can succeed only if this runs before the check for
  // visible items. The title "Built 1" also shows that it ran just once before the rows were laid
  // out.
  menu->menuNeedsUpdate = [&](Menu& m) {
    ++built;
    m.removeAllItems();
    m.addItem("Built " + std::to_string(built), nullptr);
  };
  ASSERT_TRUE(MenuTracking::popUp(menu, {100, 500}));
  EXPECT_EQ(MenuTracking::current()->windows().front()->rows().front().item->title, "Built 1");
}

}  // namespace
}  // namespace ondrel::platform
