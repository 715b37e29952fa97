/*
 * Drives windows, sheets, alerts, cursors, sharing and Quick Look against a simulated desktop. The
 * window tests each build a DesktopEnvironment, inject clicks and keys through its server, and
 * read the outcome from window state or from the records the services keep. Tests that depend on
 * time or queued jobs also declare a TestEnvironment, before the desktop, so it is destroyed after
 * it. There `advance` moves the clock and `runUntilIdle` lets the work that came due run, so an
 * expectation about a deferred effect comes after both.
 */
#include <gtest/gtest.h>

#include "platform/NotificationCenter.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Alert.h"
#include "platform/desktop/Cursor.h"
#include "platform/desktop/QuickLook.h"
#include "platform/desktop/SharingService.h"
#include "platform/desktop/SystemSound.h"
#include "platform/desktop/WindowAnimation.h"
#include "platform/desktop/WindowServer.h"
#include "testing/DesktopEnvironment.h"

namespace ondrel::platform {
namespace {

// A panel that agrees to become the key window whatever style mask it is built with.
class ServicesKeyablePanel : public Panel {
 public:
  using Panel::Panel;
  bool canBecomeKeyWindow() const override { return true; }
};

TEST(GeometryTest, NullRectanglesAndIntersections) {
  Rect a{0, 0, 10, 10}, b{5, 5, 10, 10}, far{50, 50, 1, 1};
  // The overlap runs from the larger origin to the smaller far edge: 5 to 10 on both axes.
  EXPECT_EQ(a.intersection(b), (Rect{5, 5, 5, 5}));
  // `far` begins at 50, well past the edge at 10, so the result is the null rectangle and not
  // merely one of zero size.
  EXPECT_TRUE(a.intersection(far).isNull());
  EXPECT_TRUE(a.intersection(far).isEmpty());
  EXPECT_FALSE(Rect::null().intersects(a));
  EXPECT_TRUE(Rect::null().intersection(a).isNull());
  // Sharing the edge x = 10 still counts as meeting: the width is 0 but origin and height survive,
  // unlike the disjoint case above.
  EXPECT_EQ(a.intersection(Rect{10, 0, 5, 5}), (Rect{10, 0, 0, 5}));  // touching edges
  // Null is the neutral element of a union, so a running union can start from it.
  EXPECT_EQ(Rect::null().unionWith(far), far);
  EXPECT_TRUE((Rect{0, 0, std::numeric_limits<double>::infinity(), 1}).isInfinite());
  EXPECT_FALSE(Rect::null().isInfinite());
}

TEST(WindowServicesTest, ContentSizeLimitsHoldForEveryResize) {
  testing::DesktopEnvironment desktop;
  auto panel = std::make_shared<ServicesKeyablePanel>(Rect{100, 100, 600, 700},
                                                      StyleMask::kClosable | StyleMask::kResizable);
  panel->setContentMinSize({524, 684});
  panel->setContentMaxSize({1000, std::numeric_limits<double>::infinity()});
  // Both dimensions are under the minimum, so each is raised to it: 300 x 300 becomes 524 x 684.
  panel->setContentSize({300, 300});
  EXPECT_EQ(panel->contentRect().size, (Size{524, 684}));
  // The top began at 100 + 700 = 800. With the height cut to 684, the origin has to move up to y =
  // 116 to keep it there.
  EXPECT_EQ(panel->frame().maxY(), 800);  // the top edge stays
  // The limits clamp each axis separately: the width 1500 drops to 1000, while the infinite
  // maximum lets the height 2000 through.
  panel->setFrame({0, 0, 1500, 2000});
  EXPECT_EQ(panel->frame().size, (Size{1000, 2000}));
  auto titled = std::make_shared<Window>(Rect{0, 0, 200, 200}, StyleMask::kTitled);
  titled->setContentMinSize({200, 200});
  // This limit applies to the frame and the minimum above to the content, so on a titled window
  // the two differ by the height of the title bar.
  titled->setMaxSize({400, 300});
  titled->setFrame({0, 0, 500, 500});
  EXPECT_EQ(titled->frame().size, (Size{400, 300}));
  titled->setFrame({0, 0, 100, 100});
  EXPECT_EQ(titled->frame().size, (Size{200, 228}));  // the content minimum plus the title bar
}

TEST(WindowServicesTest, AnimationsTakeTheirValuesAtOnceAndCompleteAfterTheirDuration) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto panel =
      std::make_shared<ServicesKeyablePanel>(Rect{0, 0, 100, 40}, StyleMask::kNonactivatingPanel);
  panel->orderFrontRegardless();
  bool done = false;
  // The group fades to alpha 0 over 160 ms. The panel reports the final alpha immediately, and
  // only the record remembers that it started from 1.
  animateWindow(*panel, {0.16, TimingFunction::easeIn, 0.0, std::nullopt}, [&] {
    done = true;
    panel->orderOut();
  });
  EXPECT_EQ(panel->alphaValue(), 0);
  // An assertion, not an expectation: the lines below index the first record and must not run
  // without it.
  ASSERT_EQ(windowAnimations().size(), 1u);
  EXPECT_EQ(windowAnimations()[0].fromAlpha, 1);
  EXPECT_EQ(windowAnimations()[0].timing, TimingFunction::easeIn);
  // 150 ms is just short of the 160 ms duration, so the completion must still be pending. The next
  // 10 ms land exactly on the end.
  env.advance(std::chrono::milliseconds(150));
  env.runUntilIdle();
  EXPECT_FALSE(done);
  env.advance(std::chrono::milliseconds(10));
  env.runUntilIdle();
  EXPECT_TRUE(done);
  EXPECT_TRUE(windowAnimations()[0].completed);
  // The completion handler is what hides the panel, so this also shows that its body ran.
  EXPECT_FALSE(panel->isVisible());
}

TEST(WindowServicesTest, AnAnimatedFrameChangeIsRecordedLikeTheOtherAnimations) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto window = std::make_shared<Window>(Rect{100, 100, 300, 200}, StyleMask::kTitled);
  window->setFrame({100, 100, 400, 200});  // not animated: nothing recorded
  EXPECT_TRUE(windowAnimations().empty());
  Rect start = window->frame();
  Rect grown{100, 100, 400, 500};  // the top edge travels farthest, 300 points
  double duration = window->animationResizeTime(grown);
  // The rate is 0.2 s for every 150 points: the top edge goes from 300 to 600, which gives 0.4 s.
  EXPECT_DOUBLE_EQ(duration, 0.2 * 300 / 150);
  window->setFrame(grown, true, true);
  EXPECT_EQ(window->frame(), grown);  // taken at once
  ASSERT_EQ(windowAnimations().size(), 1u);
  EXPECT_EQ(windowAnimations()[0].windowNumber, window->windowNumber());
  EXPECT_EQ(windowAnimations()[0].fromFrame, start);
  EXPECT_EQ(windowAnimations()[0].toFrame, grown);
  EXPECT_DOUBLE_EQ(windowAnimations()[0].duration, duration);
  EXPECT_FALSE(windowAnimations()[0].completed);
  // The duration in seconds is a double, so it is converted to whole nanoseconds before the clock
  // is moved by it.
  env.advance(std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(duration)));
  env.runUntilIdle();
  EXPECT_TRUE(windowAnimations()[0].completed);
  window->setFrame(grown, true, true);  // no change, no animation
  // A framed animation group records itself once.
  animateWindow(*window, {0.1, TimingFunction::linear, std::nullopt, Rect{0, 0, 400, 500}});
  // One record from the resize to `grown` and one from the group. The repeated `setFrame` added
  // none, and the group's own frame change did not add a second.
  EXPECT_EQ(windowAnimations().size(), 2u);
  EXPECT_EQ(windowAnimations()[1].toFrame, (Rect{0, 0, 400, 500}));
}

TEST(WindowServicesTest, EscapeCancelsASheetAndTheParentRefusesClicksMeanwhile) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto window = std::make_shared<Window>(Rect{100, 100, 600, 400}, StyleMask::kTitled);
  window->makeKeyAndOrderFront();
  auto sheet = std::make_shared<Window>(Rect{0, 0, 300, 200}, StyleMask::kTitled);
  // Stays empty until the handler runs, so comparing it with the response also proves that the
  // sheet ended.
  std::optional<ModalResponse> answer;
  window->beginSheet(sheet, [&](ModalResponse r) { answer = r; });
  EXPECT_EQ(window->attachedSheet(), sheet);
  EXPECT_TRUE(sheet->isKeyWindow());
  // The sheet hangs from the top of the parent's content, below the title bar.
  EXPECT_EQ(sheet->frame().maxY(), window->contentRect().maxY());
  // The point is in the lower left of the parent, clear of the sheet hanging from the top. The
  // parent answers with the alert sound instead of taking the click.
  desktop.server().click({150, 150});
  EXPECT_EQ(desktop.server().services().alertSounds, 1u);
  desktop.server().pressKey(KeyCode::kEscape);
  EXPECT_EQ(answer, kModalResponseCancel);
  EXPECT_FALSE(sheet->isVisible());
  // Ending the sheet hands the key status back to its parent.
  EXPECT_TRUE(window->isKeyWindow());
}

TEST(WindowServicesTest, AlertSheetsAreAnsweredByKeysClicksOrTheScript) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  // The list of shown alerts is static and outlives a single test. It is emptied here so that the
  // count at the end covers this test alone.
  Alert::clearShownAlerts();
  auto window = std::make_shared<Window>(Rect{100, 100, 600, 400}, StyleMask::kTitled);
  window->makeKeyAndOrderFront();
  // The answer is shared with the handler because it arrives after this lambda has returned. The
  // local `Alert` is gone by then, while its sheet stays up.
  auto show = [&](std::vector<std::string> buttons) {
    auto answer = std::make_shared<std::optional<ModalResponse>>();
    Alert alert;
    alert.messageText = "This model cannot identify attachments.";
    alert.buttons = std::move(buttons);
    alert.beginSheetModal(window, [answer](ModalResponse r) { *answer = r; });
    return answer;
  };
  auto escape = show({"Send Without Attachments", "Cancel"});
  // Escape chooses the button labelled "Cancel", here the second one, rather than a fixed
  // position.
  desktop.server().pressKey(KeyCode::kEscape);
  EXPECT_EQ(**escape, kAlertSecondButtonReturn);

  auto noCancel = show({"OK"});
  desktop.server().pressKey(KeyCode::kEscape);  // no "Cancel" button: Escape does nothing
  EXPECT_FALSE(noCancel->has_value());
  // Return presses the first button. It also ends this sheet, leaving the window free for the next
  // alert.
  desktop.server().pressKey(KeyCode::kReturn);
  EXPECT_EQ(**noCancel, kAlertFirstButtonReturn);

  auto clicked = show({"Send Without Attachments", "Cancel"});
  auto sheet = std::static_pointer_cast<AlertSheet>(window->attachedSheet());
  ASSERT_TRUE(sheet);
  // Each button is as wide as its label (7 points a character here) and 16 points either side,
  // at least 90; side by side inside the sheet, the first rightmost.
  const Rect send = sheet->buttonFrame(0), cancel = sheet->buttonFrame(1);
  // The label has 24 characters, so 168 + 32 = 200 points.
  EXPECT_EQ(send.width(), 24 * 7 + 32);
  // "Cancel" would need only 6 * 7 + 32 = 74 points, so the minimum of 90 applies.
  EXPECT_EQ(cancel.width(), 90);
  EXPECT_LE(cancel.maxX() + 12, send.minX());
  EXPECT_GE(cancel.minX(), 20);
  EXPECT_LE(send.maxX(), sheet->width() - 20);
  desktop.server().click(sheet->buttonCenterOnScreen(0));
  EXPECT_EQ(**clicked, kAlertFirstButtonReturn);

  // From here on the script supplies the response, with no key or click involved.
  Alert::script([](Alert&) { return kAlertSecondButtonReturn; });
  auto scripted = show({"A", "B"});
  EXPECT_FALSE(scripted->has_value());  // answered on the next turn, not inside the call
  env.runUntilIdle();
  EXPECT_EQ(**scripted, kAlertSecondButtonReturn);
  // Escape, Return, click and script: the scripted alert is listed like those answered by hand.
  EXPECT_EQ(Alert::shownAlerts().size(), 4u);
}

TEST(WindowServicesTest, CursorsAlertSoundsAndSharingServicesAreRecorded) {
  testing::DesktopEnvironment desktop;
  Cursor::pointingHand().push();
  EXPECT_EQ(Cursor::current(), Cursor::pointingHand());
  Cursor::pop();
  Cursor::pop();  // one pop too many keeps the arrow
  EXPECT_EQ(Cursor::current(), Cursor::arrow());
  using Op = CursorOperation::Kind;
  // Each entry pairs the operation with the cursor in effect after it. The surplus pop is logged
  // too, although it changes nothing.
  EXPECT_EQ(desktop.server().services().cursors.log(),
            (std::vector<CursorOperation>{{Op::push, CursorKind::pointingHand},
                                          {Op::pop, CursorKind::arrow},
                                          {Op::pop, CursorKind::arrow}}));
  beep();
  beep();
  EXPECT_EQ(desktop.server().services().alertSounds, 2u);

  auto photos = SharingService::named(kSharingServiceNameAddToIPhoto);
  ASSERT_TRUE(photos);
  // An empty item list is refused and leaves no trace: `performed` below holds only the second
  // call.
  EXPECT_FALSE(photos->perform({}));
  EXPECT_TRUE(photos->perform({"file:///tmp/image.png"}));
  EXPECT_EQ(photos->performed(),
            (std::vector<std::vector<std::string>>{{"file:///tmp/image.png"}}));
  desktop.server().services().sharing.uninstall(kSharingServiceNameAddToIPhoto);
  EXPECT_EQ(SharingService::named(kSharingServiceNameAddToIPhoto), nullptr);
}

TEST(WindowServicesTest, ResignActiveReachesEveryObserver) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto window = std::make_shared<Window>(Rect{100, 100, 200, 200}, StyleMask::kTitled);
  window->makeKeyAndOrderFront();
  int first = 0, second = 0;
  auto center = NotificationCenter::defaultCenter();
  auto a = center->addObserver(Application::kDidResignActiveNotification,
                               [&](const Notification&) { ++first; });
  auto b = center->addObserver(Application::kDidResignActiveNotification,
                               [&](const Notification&) { ++second; });
  // The window covers 100 to 300 on both axes, so this point misses it.
  desktop.server().click({1000, 800});  // a click on the desktop: another application is frontmost
  env.runUntilIdle();
  // Exactly one delivery each: neither observer may be skipped or told twice.
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
}

// A fixed list of two items in display order. The index is not checked, so it must stay below
// `numberOfPreviewItems`.
class Files final : public QuickLookDataSource {
 public:
  std::size_t numberOfPreviewItems() override { return urls.size(); }
  PreviewItem previewItem(std::size_t index) override { return {urls[index], ""}; }
  std::vector<std::string> urls{"file:///a.png", "file:///b.png"};
};

TEST(WindowServicesTest, QuickLookShowsTheDataSourcesItemsAndFollowsTheKeys) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  // Asking whether the panel exists must not create it. The first `shared()` does, and later calls
  // return the same one.
  EXPECT_FALSE(QuickLookPreviewPanel::sharedExists());
  auto files = std::make_shared<Files>();
  auto panel = QuickLookPreviewPanel::shared();
  EXPECT_EQ(panel, QuickLookPreviewPanel::shared());
  panel->setDataSource(files);
  panel->reloadData();
  // The panel has to be key for the arrow and Escape presses below to reach it.
  panel->makeKeyAndOrderFront();
  // Showing starts at the first item, and the right arrow then steps to the second.
  EXPECT_EQ(panel->currentPreviewItem()->url, "file:///a.png");
  desktop.server().pressKey(KeyCode::kRightArrow);
  EXPECT_EQ(panel->currentPreviewItem()->url, "file:///b.png");
  desktop.server().pressKey(KeyCode::kEscape);
  EXPECT_FALSE(panel->isVisible());
}

}  // namespace
}  // namespace ondrel::platform
