/*
 * Exercises the simulated desktop by feeding it input and window calls, then checking what
 * windows, monitors and application hooks observed. Tests that touch the server or application
 * first build a `DesktopEnvironment`, which installs a fresh server, so windows, monitors and
 * click runs do not carry over between tests. Handlers and views append to a local log or counter,
 * and comparing that log whole checks order and absence as well as presence. Tests that depend on
 * elapsed time also hold a `TestEnvironment`, whose clock moves only by `advance`. Modal panels
 * never wait for a user: a queued script answers them, or they come back cancelled.
 */
#include "platform/desktop/WindowServer.h"

#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Alert.h"
#include "platform/desktop/Menu.h"
#include "platform/desktop/OpenPanel.h"
#include "platform/desktop/SavePanel.h"
#include "platform/desktop/SimulatedApplication.h"
#include "platform/desktop/StatusItem.h"
#include "platform/desktop/Workspace.h"
#include "testing/DesktopEnvironment.h"

namespace ondrel::platform {
namespace {

// A panel that accepts key status whatever its style mask, and counts how often it loses it. The
// count lets a test tell one resignation from a repeated one, which `isKeyWindow()` alone cannot
// show.
class KeyablePanel : public Panel {
 public:
  using Panel::Panel;
  bool canBecomeKeyWindow() const override { return true; }
  void resignKeyWindow() override {
    ++resigned;
    // The base class must still run, since the override only adds the count to the normal
    // resignation.
    Panel::resignKeyWindow();
  }
  int resigned = 0;
};

// Records the keys it is given, as "down K", "up K" and "flags F"; takes the releases it is told
// to.
class KeyLog : public Responder, public ContentView {
 public:
  // The log is kept by reference so that several views can write into one sequence; it must
  // outlive them, so tests declare it before the views.
  explicit KeyLog(std::vector<std::string>& log, std::string name, bool takesReleases)
      : log_(log), name_(std::move(name)), takesReleases_(takesReleases) {}
  bool acceptsFirstResponder() const override { return true; }
  bool keyDown(const Event& event) override {
    log_.push_back(name_ + " down " + std::to_string(event.keyCode));
    return true;
  }
  bool keyUp(const Event& event) override {
    log_.push_back(name_ + " up " + std::to_string(event.keyCode));
    // The entry is written before the answer is given, so a declined release still shows in the
    // log. Returning false is what lets the release travel on to the next receiver.
    return takesReleases_;
  }
  // There is no return value here, so unlike a release a flags change cannot be declined and
  // passed on.
  void flagsChanged(const Event& event) override {
    log_.push_back(name_ + " flags " + std::to_string(event.modifierFlags));
  }
  Size fittingSize() override { return {}; }
  void setFrameSize(Size) override {}

 private:
  std::vector<std::string>& log_;
  std::string name_;
  bool takesReleases_;
};

TEST(WindowServerTest, MasksFlagsKeyCodesAndLevelsKeepMacNumbering) {
  // Each mask is one bit at the position of its event type: bits 1, 3 and 25 give 0x2 + 0x8 +
  // 0x2000000 = 0x200000A.
  EXPECT_EQ(EventMasks::kLeftMouseDown | EventMasks::kRightMouseDown | EventMasks::kOtherMouseDown,
            0x200000AULL);
  EXPECT_EQ(Modifier::kShortcutMask,
            Modifier::kShift | Modifier::kControl | Modifier::kOption | Modifier::kCommand);
  EXPECT_EQ(Modifier::kControl, 0x40000u);
  EXPECT_EQ(KeyCode::kEscape, 53);
  EXPECT_EQ(KeyCode::kJ, 38);
  EXPECT_EQ(WindowLevel::kFloating, 3);
  // Bit 0 and bit 8: 1 + 256 = 257.
  EXPECT_EQ(CollectionBehavior::kCanJoinAllSpaces | CollectionBehavior::kFullScreenAuxiliary, 257u);
}

TEST(WindowServerTest, KeyStatusFollowsCanBecomeKeyAndOrderingOut) {
  testing::DesktopEnvironment desktop;
  auto plain = std::make_shared<Panel>(Rect{0, 0, 100, 100}, StyleMask::kNonactivatingPanel);
  // Ordering in and taking the keys are separate outcomes of this call: the panel comes on screen
  // even though key status is refused.
  plain->makeKeyAndOrderFront();
  EXPECT_TRUE(plain->isVisible());
  EXPECT_FALSE(plain->isKeyWindow());  // a borderless panel cannot become key

  // Frame and style mask match the plain panel's, so the difference in key status comes from the
  // `canBecomeKeyWindow` override.
  auto keyable =
      std::make_shared<KeyablePanel>(Rect{0, 0, 100, 100}, StyleMask::kNonactivatingPanel);
  keyable->setLevel(WindowLevel::kFloating);
  keyable->makeKeyAndOrderFront();
  EXPECT_TRUE(keyable->isKeyWindow());
  // Key and main are tracked separately: this panel receives the keys without becoming the main
  // window.
  EXPECT_FALSE(keyable->isMainWindow());
  EXPECT_EQ(desktop.server().orderedWindows().front(), keyable);
  keyable->orderOut();
  EXPECT_FALSE(keyable->isKeyWindow());
  // Exactly one resignation: ordering out must not notify the panel a second time.
  EXPECT_EQ(keyable->resigned, 1);
}

// One key window on the screen: a panel of ours that holds the keys without activating us gives
// them up when another application is activated, so a key posted next reaches that application.
TEST(WindowServerTest, AnotherApplicationActivatedTakesTheKeysFromOurNonactivatingPanel) {
  testing::DesktopEnvironment desktop;
  auto other = std::make_shared<SimulatedApplication>("com.example.Other", "Other");
  Workspace::shared().launch(other);
  auto panel = std::make_shared<KeyablePanel>(Rect{0, 0, 100, 100}, StyleMask::kNonactivatingPanel);
  // Without this the panel could leave the screen on deactivation, and losing the keys would prove
  // nothing about activation itself. The visibility check below relies on it.
  panel->setHidesOnDeactivate(false);
  panel->makeKeyAndOrderFront();
  ASSERT_TRUE(panel->isKeyWindow());
  ASSERT_TRUE(Workspace::shared().activate(other->runningApplication()));
  EXPECT_FALSE(panel->isKeyWindow());
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(desktop.server().keyWindow(), nullptr);
}

// Traces four inputs to two log entries. The first click lands in the panel (100 to 300 on both
// axes) and reaches the local monitor; the right click at 10, 10 is outside it and reaches the
// global one; the move is not in the mask; the last click is on the panel again, after its monitor
// was removed, and global monitors do not hear clicks on our own windows.
TEST(WindowServerTest, ClicksReachLocalMonitorsForOwnWindowsAndGlobalMonitorsElsewhere) {
  testing::DesktopEnvironment desktop;
  auto panel = std::make_shared<Panel>(Rect{100, 100, 200, 200}, StyleMask::kNonactivatingPanel);
  panel->setHidesOnDeactivate(false);  // stays up while another application is clicked
  panel->orderFrontRegardless();
  std::vector<std::string> log;
  auto mask =
      EventMasks::kLeftMouseDown | EventMasks::kRightMouseDown | EventMasks::kOtherMouseDown;
  auto local = desktop.server().addLocalMonitor(mask, [&](const Event& e) -> std::optional<Event> {
    log.push_back("local " + std::to_string(e.windowNumber == panel->windowNumber()));
    // Returning the event passes it on to the window; an empty optional would swallow it.
    return e;
  });
  // The identifier is dropped, so this monitor stays installed and is the one still counted at the
  // end.
  desktop.server().addGlobalMonitor(mask, [&](const Event&) { log.push_back("global"); });
  desktop.server().click({150, 150});
  desktop.server().click({10, 10}, EventType::rightMouseDown);
  desktop.server().moveMouse({20, 20});
  desktop.server().removeMonitor(local);
  desktop.server().click({150, 150});
  EXPECT_EQ(log, (std::vector<std::string>{"local 1", "global"}));
  EXPECT_EQ(desktop.server().monitorCount(), 1u);
  EXPECT_EQ(desktop.server().windowNumberAtPoint({150, 150}), panel->windowNumber());
  // Searching below the only window at that point finds nothing, which is reported as 0.
  EXPECT_EQ(desktop.server().windowNumberAtPoint({150, 150}, panel->windowNumber()), 0);
}

// Draws only its card, inset `margin` from its edges, and logs the presses it is given.
class Card : public ContentView {
 public:
  Card(std::vector<std::string>& log, std::string name, double margin)
      : log_(log), name_(std::move(name)), margin_(margin) {}
  Size fittingSize() override { return {}; }
  void setFrameSize(Size size) override { size_ = size; }
  void mouseEvent(const Event& event, Point) override {
    // A click sends a down and an up; logging only the down leaves one entry per click, so a test
    // can compare against a single name.
    if (event.isMouseDown()) log_.push_back(name_);
  }
  // Works in the view's own coordinates, from the last size set. With a 200 × 200 frame and a
  // margin of 20, the drawn area runs from 20 to 180 on each axis.
  bool drawsAt(Point p) override { return Rect({}, size_).insetBy(margin_, margin_).contains(p); }

 private:
  std::vector<std::string>& log_;
  std::string name_;
  double margin_;
  Size size_;
};

// A press where a window that is neither opaque nor filled draws nothing (a panel's shadow margin)
// reaches the window below; on its card, or on a window that is opaque or has a background
// colour, the window itself takes it.
TEST(WindowServerTest, APressOnASeeThroughMarginReachesTheWindowBelow) {
  struct Case {
    bool opaque;
    std::string background;
    Point at;
    std::string takes;
  };
  const Case cases[] = {
      {false, "clear", {110, 150}, "below"},  // the top panel's margin
      {false, "clear", {200, 290}, "below"},  // its margin at the top (screen y grows upwards)
      {false, "clear", {150, 150}, "panel"},  // its card
      {true, "clear", {110, 150}, "panel"},  {false, "windowBackground", {110, 150}, "panel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.at.x << "," << c.at.y << " " << c.background);
    testing::DesktopEnvironment desktop;
    std::vector<std::string> log;
    auto below = std::make_shared<Panel>(Rect{50, 50, 300, 300}, StyleMask::kNonactivatingPanel);
    // A margin of 0 makes this card draw over its whole window, and its frame (50 to 350) contains
    // every tested point, so it can take whatever the top panel lets through.
    below->setContentView(std::make_shared<Card>(log, "below", 0));
    below->orderFrontRegardless();
    auto panel = std::make_shared<Panel>(Rect{100, 100, 200, 200}, StyleMask::kNonactivatingPanel);
    // The panel starts at 100, so screen x 110 is 10 points in and falls in the 20-point margin,
    // while 150, 150 is 50 points in and hits the card.
    panel->setContentView(std::make_shared<Card>(log, "panel", 20));
    panel->setOpaque(c.opaque);
    panel->setBackgroundColor(c.background);
    panel->orderFrontRegardless();
    desktop.server().click(c.at);
    EXPECT_EQ(log, std::vector<std::string>{c.takes});
  }
}

// Each case clicks once at 150, 150, waits, and clicks again. Both limits are inclusive, and
// distance is measured per axis: 154, 146 is 4 points off on each and still counts, although the
// straight-line distance is about 5.7.
TEST(WindowServerTest, PressesCountUpWhileTheyStayCloseInTimeAndPlace) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::chrono::milliseconds wait;
    Point second;
    EventType button;
    int expected;
  };
  const Case cases[] = {
      {"same moment and place", 0ms, {150, 150}, EventType::leftMouseDown, 2},
      {"at the end of the interval", 500ms, {150, 150}, EventType::leftMouseDown, 2},
      {"after the interval", 501ms, {150, 150}, EventType::leftMouseDown, 1},
      {"within the distance", 0ms, {154, 146}, EventType::leftMouseDown, 2},
      {"beyond the distance", 0ms, {150, 155}, EventType::leftMouseDown, 1},
      {"another button", 0ms, {150, 150}, EventType::rightMouseDown, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Supplies the manual clock that dates the presses. With a wait of 0 ms both clicks fall on
    // the same instant.
    TestEnvironment env;
    testing::DesktopEnvironment desktop;
    // The frame holds every second point too, so both clicks land on our window and the local
    // monitor sees all four events.
    auto panel = std::make_shared<Panel>(Rect{100, 100, 200, 200}, StyleMask::kNonactivatingPanel);
    panel->orderFrontRegardless();
    std::vector<std::pair<EventType, int>> seen;
    desktop.server().addLocalMonitor(EventMasks::kAny, [&](const Event& e) -> std::optional<Event> {
      seen.emplace_back(e.type, e.clickCount);
      return e;
    });
    desktop.server().click({150, 150});
    env.advance(c.wait);
    desktop.server().click(c.second, c.button);
    EventType up =
        c.button == EventType::rightMouseDown ? EventType::rightMouseUp : EventType::leftMouseUp;
    // A release repeats the count of its press, and a press that starts a new run goes back to 1
    // rather than 0.
    EXPECT_EQ(seen, (std::vector<std::pair<EventType, int>>{{EventType::leftMouseDown, 1},
                                                            {EventType::leftMouseUp, 1},
                                                            {c.button, c.expected},
                                                            {up, c.expected}}));
  }
}

TEST(WindowServerTest, ClickCountsRunOnAndReachGlobalMonitorsToo) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  std::vector<int> counts;
  // No window is on screen, so the clicks count as landing elsewhere. Listening for releases alone
  // gives one number per click and shows that the count reaches the up event.
  desktop.server().addGlobalMonitor(EventMasks::kLeftMouseUp,
                                    [&](const Event& e) { counts.push_back(e.clickCount); });
  for (int i = 0; i < 3; ++i) desktop.server().click({10, 10});
  desktop.server().moveMouse({11, 11});  // moving does not break the run
  desktop.server().click({10, 10});
  // One second is longer than the 500 ms interval, so the fifth click starts over at 1. Before
  // that the run reaches 4: it does not stop at a double click.
  env.advance(std::chrono::seconds(1));
  desktop.server().click({10, 10});
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 3, 4, 1}));
}

TEST(WindowServerTest, PanelsHideOnDeactivationAndReturnOnActivation) {
  testing::DesktopEnvironment desktop;
  auto panel = std::make_shared<Panel>(Rect{0, 0, 50, 50}, StyleMask::kTitled);
  auto sticky = std::make_shared<Panel>(Rect{0, 0, 50, 50}, StyleMask::kTitled);
  // Opts out of the panel default, which is to hide when the application is deactivated.
  sticky->setHidesOnDeactivate(false);
  panel->orderFront();
  sticky->orderFront();
  desktop.application().deactivate();
  EXPECT_FALSE(panel->isVisible());
  EXPECT_TRUE(sticky->isVisible());
  desktop.application().activate();
  EXPECT_TRUE(panel->isVisible());
}

TEST(WindowServerTest, ChildWindowsMoveAndHideWithTheirParent) {
  testing::DesktopEnvironment desktop;
  auto parent = std::make_shared<Window>(Rect{0, 0, 300, 200}, StyleMask::kTitled);
  auto child = std::make_shared<Panel>(Rect{10, 10, 50, 50}, StyleMask::kBorderless);
  parent->makeKeyAndOrderFront();
  // Attaching is enough to show the child, as nothing orders it in explicitly; it also ends up in
  // front of its parent.
  parent->addChildWindow(child);
  EXPECT_TRUE(child->isVisible());
  // The child keeps its offset: the parent moves by 100, 100, so the child goes from 10, 10 to
  // 110, 110.
  parent->setFrameOrigin({100, 100});
  EXPECT_EQ(child->frame().origin, (Point{110, 110}));
  EXPECT_EQ(desktop.server().orderedWindows().front(), child);
  parent->orderOut();
  EXPECT_FALSE(child->isVisible());
}

TEST(WindowServerTest, MenusMatchKeyEquivalentsWithTheirModifierMasks) {
  Menu menu;
  int opened = 0;
  auto item = menu.addItem(
      "Open Quick Open", [&] { ++opened; }, "o");
  // The whole mask has to be held: Command alone does not trigger the item. A disabled item does
  // not match even with the right keys, so `opened` stays at 1.
  item->keyEquivalentModifierMask = Modifier::kCommand | Modifier::kShift;
  menu.addItem(MenuItem::separator());
  EXPECT_FALSE(menu.performKeyEquivalent(Event::keyDown(KeyCode::kO, Modifier::kCommand)));
  EXPECT_TRUE(menu.performKeyEquivalent(
      Event::keyDown(KeyCode::kO, Modifier::kCommand | Modifier::kShift)));
  item->isEnabled = false;
  EXPECT_FALSE(menu.performKeyEquivalent(
      Event::keyDown(KeyCode::kO, Modifier::kCommand | Modifier::kShift)));
  EXPECT_EQ(opened, 1);
  EXPECT_TRUE(menu.items()[1]->isSeparatorItem());
}

TEST(WindowServerTest, StatusItemOpensItsMenuAndPanelsFollowTheirScript) {
  testing::DesktopEnvironment desktop;
  auto item = StatusBar::system().statusItem();
  item->menu = std::make_shared<Menu>();
  int updates = 0;
  item->menu->menuNeedsUpdate = [&](Menu&) { ++updates; };
  item->button.imageName = "sparkles";
  item->performClick();
  EXPECT_TRUE(item->menu->isOpen());
  // The update hook runs once per opening, which gives a menu the chance to refresh its items.
  EXPECT_EQ(updates, 1);

  OpenPanel panel;
  EXPECT_EQ(panel.runModal(), kModalResponseCancel);  // nobody answers
  // The script runs inside `runModal`, where the panel is the application's modal window, and its
  // return value becomes the response. The modal window is cleared again once the call returns.
  OpenPanel::script([&](OpenPanel& p) {
    EXPECT_NE(desktop.application().modalWindow(), nullptr);
    p.urls = {"/tmp/a.png"};
    return kModalResponseOK;
  });
  EXPECT_EQ(panel.runModal(), kModalResponseOK);
  EXPECT_EQ(panel.urls.size(), 1u);
  EXPECT_EQ(desktop.application().modalWindow(), nullptr);

  Alert alert;
  alert.messageText = "Delete skill?";
  alert.addButton("Delete");
  alert.addButton("Cancel");
  Alert::script([](Alert&) { return kAlertSecondButtonReturn; });
  // Buttons are numbered in the order they were added, so the second return code stands for
  // "Cancel".
  EXPECT_EQ(alert.runModal(), kAlertSecondButtonReturn);
  EXPECT_EQ(Alert::shownAlerts().back().messageText, "Delete skill?");
}

// The back window spans x 100 to 300 and y 100 to 200. The left one covers x up to 200 and the
// right one from 200 on, both over the full height, so neither hides it alone but the two together
// do.
TEST(WindowServerTest, OcclusionFollowsWhatOpaqueWindowsInFrontLeaveUncovered) {
  testing::DesktopEnvironment desktop;
  auto back = std::make_shared<Window>(Rect{100, 100, 200, 100}, StyleMask::kBorderless);
  auto left = std::make_shared<Window>(Rect{50, 50, 150, 200}, StyleMask::kBorderless);
  auto right = std::make_shared<Window>(Rect{200, 80, 150, 150}, StyleMask::kBorderless);
  back->orderFrontRegardless();
  EXPECT_EQ(back->occlusionState(), kWindowOcclusionStateVisible);
  left->orderFrontRegardless();  // covers the left half only
  EXPECT_EQ(back->occlusionState(), kWindowOcclusionStateVisible);
  right->orderFrontRegardless();  // together they cover it all
  EXPECT_EQ(back->occlusionState(), 0u);
  EXPECT_EQ(right->occlusionState(), kWindowOcclusionStateVisible);
  right->setAlphaValue(0.5);  // a translucent window shows what is behind it
  EXPECT_EQ(back->occlusionState(), kWindowOcclusionStateVisible);
  right->setAlphaValue(1);
  // Only windows in front count, so moving to the front uncovers it although the other two still
  // overlap it.
  back->orderFrontRegardless();
  EXPECT_EQ(back->occlusionState(), kWindowOcclusionStateVisible);
  back->orderOut();
  // A window that is off screen is not visible either, even with nothing in front of it.
  EXPECT_EQ(back->occlusionState(), 0u);
}

TEST(WindowServerTest, SavePanelRunsItsScriptAndKeepsTheFileOnlyForOK) {
  testing::DesktopEnvironment desktop;
  SavePanel panel;
  panel.nameFieldStringValue = "Chat.md";
  // A leftover path from earlier use: a cancelled run has to clear it, so a caller cannot mistake
  // it for a fresh choice.
  panel.url = "/stale/path";
  EXPECT_EQ(panel.runModal(), kModalResponseCancel);  // nobody answers
  EXPECT_TRUE(panel.url.empty());

  SavePanel::script([&](SavePanel& p) {
    EXPECT_NE(desktop.application().modalWindow(), nullptr);
    p.url = "/tmp/" + p.nameFieldStringValue;
    return kModalResponseOK;
  });
  // Scripts queue up and each answers one run: the first serves `begin`, this one the `runModal`
  // after it.
  SavePanel::script([](SavePanel& p) {
    p.url = "/tmp/ignored.md";  // the user typed a name and then cancelled
    return kModalResponseCancel;
  });
  std::vector<ModalResponse> responses;
  // The handler has run by the time `begin` returns, which is why the result can be checked on the
  // next line.
  panel.begin([&](ModalResponse r) { responses.push_back(r); });
  EXPECT_EQ(panel.url, "/tmp/Chat.md");
  EXPECT_EQ(panel.runModal(), kModalResponseCancel);
  EXPECT_TRUE(panel.url.empty());
  // `responses` holds the answer to `begin` alone; `runModal` reports through its return value and
  // does not call the earlier handler.
  EXPECT_EQ(responses, (std::vector<ModalResponse>{kModalResponseOK}));
  EXPECT_EQ(desktop.application().modalWindow(), nullptr);
}

// A refusal leaves the window up and skips `willTerminate`. Once allowed, both hooks still see the
// window on screen, because windows close after them. The log therefore holds two "should" entries
// and one "will" for three calls.
TEST(WindowServerTest, TerminateAsksFirstThenAnnouncesThenClosesTheWindows) {
  testing::DesktopEnvironment desktop;
  auto& app = desktop.application();
  auto window = std::make_shared<Window>(Rect{0, 0, 100, 100}, StyleMask::kTitled);
  window->makeKeyAndOrderFront();
  std::vector<std::string> log;
  bool allow = false;
  app.shouldTerminate = [&] {
    log.push_back(window->isVisible() ? "should (window up)" : "should (window gone)");
    return allow;
  };
  app.willTerminate = [&] {
    log.push_back(window->isVisible() ? "will (window up)" : "will (window gone)");
  };
  EXPECT_FALSE(app.terminate());
  EXPECT_FALSE(app.isTerminated());
  EXPECT_TRUE(window->isVisible());
  allow = true;
  EXPECT_TRUE(app.terminate());
  EXPECT_TRUE(app.terminate());  // once terminated, the hooks do not run again
  EXPECT_TRUE(app.isTerminated());
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(log, (std::vector<std::string>{"should (window up)", "should (window up)",
                                           "will (window up)"}));
}

// The hook counts changes of the effective value, not calls. System dark is 1, forcing aqua is 2,
// the two system changes under the forced value add none, and dropping it while the system is dark
// is 3.
TEST(WindowServerTest, EffectiveAppearanceFollowsTheSystemUnlessTheApplicationSetsOne) {
  testing::DesktopEnvironment desktop;
  auto& app = desktop.application();
  int changes = 0;
  app.didChangeEffectiveAppearance = [&] { ++changes; };
  EXPECT_EQ(app.effectiveAppearance(), Appearance::aqua);
  app.setSystemAppearance(Appearance::darkAqua);
  EXPECT_EQ(app.effectiveAppearance(), Appearance::darkAqua);
  app.setAppearance(Appearance::aqua);
  EXPECT_EQ(app.effectiveAppearance(), Appearance::aqua);
  app.setSystemAppearance(Appearance::aqua);  // forced: no visible change
  app.setSystemAppearance(Appearance::darkAqua);
  app.setAppearance(std::nullopt);  // back to the system's choice
  EXPECT_EQ(app.effectiveAppearance(), Appearance::darkAqua);
  EXPECT_EQ(changes, 3);
}

TEST(WindowServerTest, KeyReleasesReachTheKeyWindowsFirstResponderAndThenItsContent) {
  testing::DesktopEnvironment desktop;
  // This panel is titled rather than nonactivating, so typed keys reach it only while the
  // application is active.
  desktop.application().activate();
  std::vector<std::string> log;
  auto window = std::make_shared<KeyablePanel>(Rect{0, 0, 100, 100}, StyleMask::kTitled);
  window->setContentView(std::make_shared<KeyLog>(log, "content", true));
  // Declines releases but takes presses, so the press stops here while the release also reaches
  // the content.
  auto field = std::make_shared<KeyLog>(log, "field", false);
  window->makeKeyAndOrderFront();
  ASSERT_TRUE(window->isKeyWindow());
  ASSERT_TRUE(window->makeFirstResponder(field));
  desktop.server().pressKey(KeyCode::kJ);
  desktop.server().releaseKey(KeyCode::kJ);
  desktop.server().setModifierFlags(Modifier::kShift);
  // The field declines the release: it goes on to the window's content.
  EXPECT_EQ(log, (std::vector<std::string>{"field down 38", "field up 38", "content up 38",
                                           "field flags " + std::to_string(Modifier::kShift)}));

  // While another application is active, its releases are its own.
  log.clear();
  desktop.application().deactivate();
  desktop.server().releaseKey(KeyCode::kJ);
  EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace ondrel::platform
