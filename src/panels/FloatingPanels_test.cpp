// The floating panel family on the simulated desktop: list keys, the outside-click monitor, the
// placement helpers, the confirmation label and the launcher's window.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "panels/AILauncher.h"
#include "panels/CommandFeedbackPanelController.h"
#include "panels/CommandPalettePanelController.h"
#include "panels/FloatingListPanel.h"
#include "panels/FloatingPanelOutsideClickMonitor.h"
#include "panels/InitialFocusResetter.h"
#include "panels/PanelGeometry.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/WindowServer.h"
#include "testing/DesktopEnvironment.h"
#include "ui/HostingView.h"
#include "ui/View.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using platform::Modifier::kCommand;
using platform::Modifier::kControl;
using platform::Modifier::kOption;
using platform::Modifier::kShift;
namespace KeyCode = platform::KeyCode;

// The log keeps callbacks in the order they arrive, so a test can compare the whole sequence and
// also catch a call that should not have happened.
struct RecordingPanel {
  std::shared_ptr<FloatingListPanel> panel;
  std::vector<std::string> calls;
};

// Each callback is turned into a short string in one log. The argument is part of the string, so a
// wrong sign or step shows up as a mismatch, for example "move 1" against "move -1".
RecordingPanel makeListPanel() {
  RecordingPanel r;
  r.panel = std::make_shared<FloatingListPanel>(platform::Rect{100, 100, 300, 300},
                                                platform::StyleMask::kNonactivatingPanel);
  auto* calls = &r.calls;
  r.panel->onCancel = [calls] { calls->push_back("cancel"); };
  r.panel->onOpenSelection = [calls] { calls->push_back("open"); };
  r.panel->onMoveSelection = [calls](int d) { calls->push_back("move " + std::to_string(d)); };
  r.panel->onCommandModifierChanged = [calls](bool c) {
    calls->push_back(c ? "cmd on" : "cmd off");
  };
  r.panel->onResignKey = [calls] { calls->push_back("resign"); };
  return r;
}

TEST(FloatingListPanelTest, KeysBecomeListActionsAndOthersAreLeftToTheField) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  struct Case {
    std::uint16_t key;
    platform::ModifierFlags flags;
    std::vector<std::string> expected;
  };
  // An empty expected list means the key produced no list action. Shift does not stop the Up arrow
  // from moving, but it does disqualify Control-J, and J alone has to stay ordinary typing.
  const Case cases[] = {
      {KeyCode::kReturn, 0, {"open"}},      {KeyCode::kReturn, kCommand, {"open"}},
      {KeyCode::kKeypadEnter, 0, {"open"}}, {KeyCode::kEscape, 0, {"cancel"}},
      {KeyCode::kDownArrow, 0, {"move 1"}}, {KeyCode::kUpArrow, kShift, {"move -1"}},
      {KeyCode::kJ, kControl, {"move 1"}},  {KeyCode::kK, kControl, {"move -1"}},
      {KeyCode::kJ, kControl | kShift, {}}, {KeyCode::kJ, 0, {}},
  };
  for (const auto& c : cases) {
    // A fresh panel for each case starts with an empty log, so one key's action cannot leak into
    // the next comparison.
    auto r = makeListPanel();
    r.panel->sendEvent(platform::Event::keyDown(c.key, c.flags));
    EXPECT_EQ(r.calls, c.expected) << "key " << c.key << " flags " << c.flags;
  }
}

TEST(FloatingListPanelTest, IgnoredKeysModifierReportsAndOwnOrderingOut) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto r = makeListPanel();
  r.panel->ignoresKeyEvents = true;
  // Escape normally logs "cancel", so an empty log here shows that ignoresKeyEvents holds back
  // even the closing key.
  r.panel->sendEvent(platform::Event::keyDown(KeyCode::kEscape));
  EXPECT_TRUE(r.calls.empty());
  // Modifier changes are still reported while key events are ignored. Shift without Command
  // arrives as "cmd off", although no "cmd on" came before it.
  platform::Event shift;
  shift.type = platform::EventType::flagsChanged;
  shift.modifierFlags = kShift;
  r.panel->sendEvent(shift);
  EXPECT_EQ(r.calls, std::vector<std::string>{"cmd off"});
  // The focus checks below compare the whole log, so the modifier report has to go first.
  r.calls.clear();

  // The panel must really be key before it is ordered out; otherwise the missing "resign" would
  // prove nothing.
  r.panel->orderFrontRegardless();
  r.panel->makeKeyWindow();
  r.panel->orderOut();
  EXPECT_TRUE(r.calls.empty()) << "hiding itself is no loss of focus";
  r.panel->orderFrontRegardless();
  r.panel->makeKeyWindow();
  // This time key status moves to another window while the panel stays on screen, which is the
  // case that must be reported, and exactly once.
  auto other = std::make_shared<platform::Window>(platform::Rect{600, 100, 200, 200},
                                                  platform::StyleMask::kTitled);
  other->makeKeyAndOrderFront();
  EXPECT_EQ(r.calls, std::vector<std::string>{"resign"});
}

TEST(FloatingListPanelTest, CommandDigitReader) {
  // Digits become zero-based indexes: "1" gives 0 and "9" gives 8. Shift is tolerated and Option
  // is not. "0" stands for index 9 only when the last argument is true, and text longer than one
  // character or no text at all gives no index.
  EXPECT_EQ(commandNumberShortcutIndex("1", kCommand, false), 0);
  EXPECT_EQ(commandNumberShortcutIndex("9", kCommand, false), 8);
  EXPECT_EQ(commandNumberShortcutIndex("1", kCommand | kShift, false), 0);
  EXPECT_EQ(commandNumberShortcutIndex("1", kCommand | kOption, false), std::nullopt);
  EXPECT_EQ(commandNumberShortcutIndex("0", kCommand, false), std::nullopt);
  EXPECT_EQ(commandNumberShortcutIndex("0", kCommand, true), 9);
  EXPECT_EQ(commandNumberShortcutIndex("12", kCommand, true), std::nullopt);
  EXPECT_EQ(commandNumberShortcutIndex(std::nullopt, kCommand, true), std::nullopt);
}

TEST(FloatingListPanelTest, PanelOriginIsClampedSixteenPointsInside) {
  // The requested x of 0 lies on the left edge of the visible frame and is pushed to 0 + 16. At
  // 600 points wide the panel is far from the right edge, so only the left bound acts.
  auto origin = clampedFloatingPanelOrigin({0, 400}, {600, 200}, {0, 0, 1440, 875});
  EXPECT_EQ(origin.x, 16);
}

TEST(OutsideClickMonitorTest, FiresOnceForClicksOutsideTheRoundedSurface) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  // The frame spans 100 to 600 on both axes. With the outset of 40 used below, the visible surface
  // spans 140 to 560, and its corners have a radius of 30.
  auto panel = std::make_shared<platform::Panel>(platform::Rect{100, 100, 500, 500},
                                                 platform::StyleMask::kNonactivatingPanel);
  panel->setHidesOnDeactivate(false);  // clicks on the desktop deactivate this application
  panel->orderFrontRegardless();
  auto monitor = FloatingPanelOutsideClickMonitor::create();
  int fired = 0;
  monitor->start(panel, 40, 30, [&] { ++fired; });
  // A second start replaces the first. The monitor count stays at two, and the outside click below
  // raises the counter by one, not by two.
  monitor->start(panel, 40, 30, [&] { ++fired; });
  EXPECT_EQ(monitor->installedMonitorCount(), 2u);

  desktop.server().click({350, 350});  // inside the card
  // The queue has to be drained before the counter is read, because the decision about a click may
  // still be waiting there. Without this a zero would prove nothing.
  env.runUntilIdle();
  EXPECT_EQ(fired, 0);
  // The lower left corner arc has its centre at (170, 170). The click is 29 points away on both
  // axes, about 41 in a straight line, which exceeds the radius of 30 even though the point is
  // inside the inset square.
  desktop.server().click({141, 141});  // the square corner outside the rounded one
  env.runUntilIdle();
  EXPECT_EQ(fired, 1);
  desktop.server().click({120, 350});  // in the transparent margin, but the watch ended
  env.runUntilIdle();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(monitor->installedMonitorCount(), 0u);

  // Firing removed the monitors, so watching again takes a new start.
  monitor->start(panel, 40, 30, [&] { ++fired; });
  auto alert = std::make_shared<platform::Window>(platform::Rect{900, 100, 200, 100},
                                                  platform::StyleMask::kTitled);
  desktop.application().beginModalSession(alert);
  // The point lies outside both the panel and the alert, so the running modal session is the only
  // thing that holds the callback back. The suppressed click does not end the watch either: the
  // same click fires after the session ends, without another start.
  desktop.server().click({1000, 700}, platform::EventType::rightMouseDown);
  env.runUntilIdle();
  EXPECT_EQ(fired, 1) << "nothing fires while a modal window runs";
  desktop.application().endModalSession();
  desktop.server().click({1000, 700}, platform::EventType::rightMouseDown);
  env.runUntilIdle();
  EXPECT_EQ(fired, 2) << "a right click on the desktop closes too";
}

TEST(PanelGeometryTest, TheSlashListGoesOnTheScreenThatHoldsTheCaretWhenScreensAreStacked) {
  platform::TestEnvironment env;
  // A second display above the primary one, exactly over it.
  testing::DesktopEnvironment desktop(
      {platform::Screen{
           .displayID = 1, .frame = {0, 0, 1440, 900}, .visibleFrame = {0, 0, 1440, 875}},
       platform::Screen{
           .displayID = 2, .frame = {0, 900, 1440, 900}, .visibleFrame = {0, 900, 1440, 875}}});
  // The list is 280 high and sits 10 below the caret, so its origin is 1500 - 290 = 1210. That is
  // above 900, the bottom of the upper display, so no clamping hides a wrong choice of screen.
  platform::Rect caret{200, 1500, 2, 16};  // on the upper display
  auto origin = slashCommandPanelOrigin(caret, {318, 280});
  EXPECT_EQ(origin.y, 1500 - 280 - 10) << "below the caret on its own display";
  EXPECT_EQ(origin.x, 200);
  // The same x on the lower display gives 300 - 290 = 10, still inside its visible frame. Only the
  // caret's height tells the two displays apart.
  platform::Rect lower{200, 300, 2, 16};
  EXPECT_EQ(slashCommandPanelOrigin(lower, {318, 280}).y, 300 - 280 - 10);
  // A caret in the gap between the visible frames belongs to the nearest display.
  auto nearest = screenContainingAnchor(desktop.server().screens(), {200, 890, 2, 8});
  ASSERT_TRUE(nearest);
  // The caret spans 890 to 898. It is 2 points below the upper visible frame, which starts at 900,
  // and 15 above the lower one, which ends at 875, so the upper display wins.
  EXPECT_EQ(nearest->displayID, 2);
}

TEST(PanelGeometryTest, AnchorRules) {
  platform::Rect r{100, 100, 50, 20};
  EXPECT_TRUE(isPoint({180, 110}, r));   // 30 points to the right
  EXPECT_FALSE(isPoint({199, 110}, r));  // 49 points away
  // A null rectangle with a distant point leaves nothing to anchor to. With a real rectangle, the
  // point (500, 500) is too far away and the rectangle is used, while (160, 110), 10 points past
  // the right edge at 150, replaces it as a zero-sized anchor. With both flags true the rectangle
  // is kept even for that near point.
  EXPECT_EQ(resolvedAnchorRect(platform::Rect::null(), {5, 5}, false, false), std::nullopt);
  EXPECT_EQ(resolvedAnchorRect(r, {500, 500}, false, false), r);
  EXPECT_EQ(resolvedAnchorRect(r, {160, 110}, false, false), (platform::Rect{160, 110, 0, 0}));
  EXPECT_EQ(resolvedAnchorRect(r, {160, 110}, true, true), r);
}

TEST(PanelGeometryTest, IconKeysRejectSizesThatAreNotFinite) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(templateIconCacheKey("ai_cute_re", {28, 28}), "ai_cute_re:template:28x28");
  // The key rounds 0.4 down to 0, but the pixel size for the same input is 1 by 1, so a tiny icon
  // still gets a bitmap that is not empty.
  EXPECT_EQ(renderedIconCacheKey("x", {0.4, 0.4}, 2, true), "x:image:0x0@2:template=true");
  EXPECT_EQ(renderedIconPixelSize({0.4, 0.4}, 2), (platform::Size{1, 1}));
  EXPECT_EQ(renderedIconCacheKey("x", {NAN, 4}, 2, false), std::nullopt);
  EXPECT_EQ(renderedIconCacheKey("x", {4, 4}, inf, false), std::nullopt);
  // Finite input can be rejected too: 1e300 is far beyond any integer the key could print, and
  // 1e200 times 1e200 overflows to infinity, so the product needs checking as well as its factors.
  EXPECT_EQ(templateIconCacheKey("x", {1e300, 4}), std::nullopt);
  EXPECT_EQ(renderedIconPixelSize({1e200, 4}, 1e200), std::nullopt);
}

TEST(CommandPalettePanelTest, TheQuickOpenShortcutMatchesWithBothSidesMasked) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto panel = std::make_shared<CommandPalettePanel>(platform::Rect{0, 0, 500, 500},
                                                     platform::StyleMask::kNonactivatingPanel);
  int opened = 0;
  panel->onOpenQuickOpen = [&] { ++opened; };
  // A stored shortcut carrying a stray Caps Lock and device bit still matches Command-O.
  panel->quickOpenShortcut =
      QuickOpenKeyboardShortcut{KeyCode::kO, kCommand | platform::Modifier::kCapsLock | 0x8, "O"};
  // The event carries 0x100 while the stored shortcut carries Caps Lock and 0x8. Masking only one
  // side would leave the two unequal. The result is `consumed`, so the key goes no further after
  // the callback has run.
  auto action = panel->keyAction(platform::Event::keyDown(KeyCode::kO, kCommand | 0x100, "o"));
  EXPECT_EQ(action, FloatingListKeyAction::of(FloatingListKeyAction::Kind::consumed));
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(panel->keyAction(platform::Event::keyDown(KeyCode::kO, kCommand | kShift, "o")),
            std::nullopt);
  EXPECT_EQ(opened, 1) << "an extra modifier is not the shortcut";
}

TEST(CommandPalettePanelTest, PlacementOverTheAnchor) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  // The anchor's horizontal centre is 200 + 1000 / 2 = 700, so the expected x of 450 lies 250
  // points to the left of it.
  EXPECT_EQ(CommandPalettePanelController::panelOrigin({200, 100, 1000, 700}),
            (platform::Point{450, 249}));
}

TEST(CommandFeedbackPanelTest, ALabelShownDuringTheFadeOutStaysShown) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto feedback = CommandFeedbackPanelController::create();
  feedback->show("Copied Markdown", {});
  ASSERT_TRUE(feedback->panel()->isVisible());
  env.advance(1400ms);
  env.runUntilIdle();  // the automatic hide starts the 0.16 s fade-out
  // This call lands in the middle of the fade-out. The completion of that fade is still pending
  // and must not order out the panel that now shows the new label.
  feedback->show("Pasted Markdown", {});
  env.advance(200ms);
  env.runUntilIdle();  // the earlier fade-out has completed
  EXPECT_TRUE(feedback->panel()->isVisible());
  EXPECT_EQ(feedback->message(), "Pasted Markdown");
  // The second label has already been up for 200 ms, so this step takes it to 1600 ms and past its
  // own automatic hide. The last 200 ms then cover the 160 ms fade.
  env.advance(1400ms);
  env.runUntilIdle();
  env.advance(200ms);
  env.runUntilIdle();
  EXPECT_FALSE(feedback->panel()->isVisible()) << "the new label still hides by itself";
}

TEST(CommandFeedbackPanelTest, OriginIsCentredThirtyPercentUp) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop(
      {platform::Screen{.frame = {0, 0, 1440, 900}, .visibleFrame = {0, 25, 1440, 850}}});
  // Across, (1440 - 160) / 2 = 640. Up, 30 percent of 850 is 255, plus the visible bottom of 25
  // makes 280, minus half the label's height of 36 gives 262. The label is centred on the screen,
  // not on the small anchor.
  EXPECT_EQ(CommandFeedbackPanelController::feedbackPanelOrigin({10, 10, 100, 100}, {160, 36}),
            (platform::Point{640, 262}));
}

TEST(AILauncherPanelTest, SizesPlacementAndTheJitterGuard) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop(
      {platform::Screen{.frame = {0, 0, 1440, 900}, .visibleFrame = {0, 0, 1440, 875}}});
  EXPECT_EQ(AILauncherPanelController::windowSize(1), (platform::Size{56, 56}));
  EXPECT_EQ(AILauncherPanelController::windowSize(5), (platform::Size{216, 64}));
  auto launcher = AILauncherPanelController::create();
  using A = AILauncherAction;
  launcher->update(platform::Rect{100, 200, 600, 500}, platform::Rect{80, 150, 700, 600},
                   {A::assistant, A::commandPalette, A::backlinks}, nullptr);
  EXPECT_EQ(launcher->currentIcons(),
            (std::vector<A>{A::backlinks, A::commandPalette, A::assistant}));
  // The right edge of 696 is 4 points inside the first rectangle's 700, and the bottom of 154 is 4
  // above the second rectangle's 150. The two rectangles therefore control different axes.
  EXPECT_EQ(launcher->currentFrame(), (platform::Rect{556, 154, 140, 64}));
  // The second rectangle's bottom of 144 would put the launcher at 148, only 6 points from the
  // current 154, so the old height stays.
  launcher->update(platform::Rect{100, 194, 600, 500}, platform::Rect{80, 144, 700, 600},
                   {A::assistant, A::commandPalette, A::backlinks}, nullptr);
  EXPECT_EQ(launcher->currentFrame().minY(), 154) << "a 6-point move keeps the height";
  // Now 137 + 4 = 141, which is 13 points from the height that was kept, and the launcher follows.
  launcher->update(platform::Rect{100, 181, 600, 500}, platform::Rect{80, 137, 700, 600},
                   {A::assistant, A::commandPalette, A::backlinks}, nullptr);
  EXPECT_EQ(launcher->currentFrame().minY(), 141) << "13 points move it";
  // With no icons the window falls back to the same 56 by 56 as for a single icon.
  launcher->update(platform::Rect{100, 200, 600, 500}, platform::Rect{80, 150, 700, 600}, {},
                   nullptr);
  EXPECT_EQ(launcher->currentFrame().size, (platform::Size{56, 56}));
}

}  // namespace
}  // namespace ondrel

namespace ondrel {
namespace {

// The two values change independently, so the test can cause a render that keeps the identifier
// and another that changes it.
struct ResetterState {
  ui::Observable<std::string> resetID{"a"};
  ui::Observable<std::string> text;
};

class ResetterView final : public ui::View {
 public:
  explicit ResetterView(std::shared_ptr<ResetterState> state) : state_(std::move(state)) {}
  // The resetter is a background, so it joins the same window without taking space from the field.
  // Reading the identifier here passes its current value on with every render.
  ui::Node body(ui::ViewContext&) const override {
    return ui::VStack({ui::TextField("Name", state_->text.binding()).id("field")})
        .background(InitialFocusResetter::node(state_->resetID.get()));
  }

 private:
  std::shared_ptr<ResetterState> state_;
};

TEST(InitialFocusResetterTest, ParksTheFirstFocusAndAgainOnlyForANewIdentifier) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto state = std::make_shared<ResetterState>();
  auto host = std::make_shared<ui::HostingView>(std::make_shared<ResetterView>(state));
  auto panel = std::make_shared<KeyableFloatingPanel>(platform::Rect{100, 100, 300, 100},
                                                      platform::StyleMask::kNonactivatingPanel);
  panel->setContentView(host);
  panel->orderFrontRegardless();
  panel->makeKeyWindow();
  // The update only queues the focus request, and draining the executor is what carries it out.
  // Both steps are needed before the first responder is read.
  host->updateIfNeeded();
  env.runUntilIdle();
  auto parked = std::dynamic_pointer_cast<FocusParkingView>(panel->firstResponder());
  ASSERT_TRUE(parked);
  EXPECT_FALSE(parked->isAccessibilityElement);

  panel->makeFirstResponder(host);  // the user clicks into the field
  state->text.set("x");             // a re-render with the same identifier
  host->updateIfNeeded();
  env.runUntilIdle();
  // The coordinator still remembers "a", so the render queued no focus request and the user's
  // focus survives.
  EXPECT_EQ(panel->firstResponder(), host);

  state->resetID.set("b");
  host->updateIfNeeded();
  env.runUntilIdle();
  // Comparing with the earlier object also shows that the parking view was kept across renders,
  // not made anew.
  EXPECT_EQ(panel->firstResponder(), parked);
}

}  // namespace
}  // namespace ondrel
