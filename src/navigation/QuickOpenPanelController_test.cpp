/*
 * Checks the controller against a simulated desktop: where the panel lands, which row stays
 * selected, which deliveries count, when previews are asked for and what the keys do. The
 * fixture's callbacks record into `previewRequests_`, `opened_` and `closes_`. A test shows the
 * panel, hands in results as the session service would, and then reads the state or those records.
 * Key presses travel through the window server, so `press` first lets the panel be drawn.
 */
#include "navigation/QuickOpenPanelController.h"

#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/WindowServer.h"
#include "testing/DesktopEnvironment.h"

namespace ondrel {
namespace {

using Result = QuickOpenSearchResult;
namespace Modifier = platform::Modifier;

// The title equals the ID, so the state expected while note `a` is loading carries the title `a`
// too.
Result note(std::string id) {
  return {Result::Item::note(QuickOpenNote{.id = id, .title = id, .folderPath = "iCloud › Notes"})};
}
Result folder(std::string id) {
  return {
      Result::Item::folder(QuickOpenFolder{.id = id, .title = id, .pathComponents = {"a", id}})};
}

class QuickOpenPanelControllerTest : public ::testing::Test {
 protected:
  // The frames expected below are worked out from this visible frame, so it is fixed at 1440 by
  // 900.
  void SetUp() override {
    auto screen = desktop_.server().screens()[0];
    screen.visibleFrame = {0, 0, 1440, 900};
    desktop_.server().setScreens({screen});
  }
  void show(platform::Rect anchor = {0, 0, 1000, 800}) {
    controller_->show(
        "Search notes or folders...", [](const std::string&) {},
        [this](const std::optional<QuickOpenNote>& n, const std::string&) {
          // A request for no note is recorded as `none`, so that giving up a preview can be told
          // from not asking.
          previewRequests_.push_back(n ? n->id : "none");
        },
        [this](const Result& r) { opened_.push_back(r.id()); }, [this] { ++closes_; }, anchor);
  }
  void press(std::uint16_t key, platform::ModifierFlags flags, std::string characters) {
    env_.runUntilIdle();  // the panel is drawn before the user can type into it
    desktop_.server().pressKey(key, flags, characters);
    // Lets the work set off by the key finish before the test looks at its effects.
    env_.runUntilIdle();
  }

  platform::TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  // Must stay declared before `controller_`, whose initialiser uses it: members are initialised in
  // order of declaration.
  std::shared_ptr<platform::UserDefaults> defaults_ = platform::UserDefaults::inMemory();
  std::shared_ptr<QuickOpenPanelController> controller_ =
      QuickOpenPanelController::create(defaults_);
  std::vector<std::string> previewRequests_;
  std::vector<std::string> opened_;
  int closes_ = 0;
};

TEST_F(QuickOpenPanelControllerTest, SitsOverTheAnchorAndKeepsItsCentreAcrossThePreviewToggle) {
  show();
  auto panel = controller_->panel();
  // The anchor's centre is at x 500, so the left edge is 500 - 300 = 200. The card's top lies 13 %
  // of 800, or 104, below the anchor's top, at 696. The window reaches 40 points above the card,
  // to 736, and 736 - 508 = 228.
  EXPECT_EQ(panel->frame(), (platform::Rect{200, 228, 600, 508}));
  EXPECT_TRUE(panel->isKeyWindow());
  controller_->setPreviewEnabled(true);
  // The centre stays at 500 while the panel widens: 500 - 430 = 70.
  EXPECT_EQ(panel->frame(), (platform::Rect{70, 228, 860, 508}));
  EXPECT_EQ(defaults_->boolValue(settings::kQuickOpenPreviewEnabled), true);
  controller_->setPreviewEnabled(false);
  EXPECT_EQ(panel->frame(), (platform::Rect{200, 228, 600, 508}));
  // An anchor at the very top keeps the panel 16 points under the top.
  controller_->hide(true);
  // 13 % of 20 is 2.6, which would put the card's top at 897.4 and the window's at 937.4, so the
  // limit of 884 decides.
  show({0, 880, 1440, 20});
  EXPECT_EQ(panel->frame().maxY(), 900 - 16);
}

// An anchor whose centre lies on no screen belongs to the nearest one, above as well as beside.
TEST_F(QuickOpenPanelControllerTest, AnAnchorBeyondTheScreensGoesToTheNearestStackedOne) {
  auto main = desktop_.server().screens()[0];
  auto upper = main;
  upper.displayID = 2;
  upper.frame = upper.visibleFrame = {0, 900, 1440, 900};
  desktop_.server().setScreens({main, upper});
  // The anchor's centre is at y 1900, above the upper screen's top edge at 1800.
  show({100, 1850, 800, 100});
  const auto frame = controller_->panel()->frame();
  // The intersection equals the frame exactly when the whole panel lies inside the upper screen.
  EXPECT_EQ(upper.visibleFrame.intersection(frame), frame);
}

TEST_F(QuickOpenPanelControllerTest, ResultsKeepTheirSelectionAndStaleDeliveriesAreDropped) {
  show();
  const std::string first = controller_->state->sessionID.peek();
  controller_->applyResults({note("a"), note("b")}, false, std::nullopt);
  controller_->moveSelection(1);
  // The same rows arrive again and `b` is still among them, so it stays selected.
  controller_->applyResults({note("a"), note("b")}, false, std::nullopt);
  EXPECT_EQ(controller_->state->selectedResultID.peek(), "b");
  // Now `b` is gone: the selection falls back to the first row, and no scrolling is asked for.
  controller_->applyResults({note("c")}, false, std::nullopt);
  EXPECT_EQ(controller_->state->selectedResultID.peek(), "c");
  EXPECT_EQ(controller_->state->scrollTargetResultID.peek(), std::nullopt);
  controller_->moveSelection(-1);
  EXPECT_EQ(controller_->state->selectedResultID.peek(), "c") << "already the first";

  // Loading shows only for the current showing, before anything was presented.
  controller_->markLoading(first);
  EXPECT_FALSE(controller_->state->isLoading.peek());
  controller_->hide(true);
  EXPECT_EQ(closes_, 1);
  show();
  EXPECT_NE(controller_->state->sessionID.peek(), first);
  controller_->markLoading(first);
  EXPECT_FALSE(controller_->state->isLoading.peek());
  controller_->markLoading(controller_->state->sessionID.peek());
  EXPECT_TRUE(controller_->state->isLoading.peek());
}

// A row that still matches a newly typed query is not what the person typed for.
TEST_F(QuickOpenPanelControllerTest, ANewQueryStartsAtItsFirstResultAndItsSecondPassKeepsTheRow) {
  show();
  // The query is set by hand because the controller compares it with the one the presented results
  // answer.
  controller_->state->query.set("topic 50");
  controller_->applyResults({note("Topic 50"), note("Hub 01")}, false, std::nullopt);
  EXPECT_EQ(controller_->state->selectedResultID.peek(), "Topic 50");

  controller_->state->query.set("hub 01");
  controller_->applyResults({note("Hub 01"), note("Topic 50")}, true, std::nullopt);
  EXPECT_EQ(controller_->state->selectedResultID.peek(), "Hub 01");
  controller_->moveSelection(1);
  controller_->applyResults({note("Hub 01"), note("Hub 02"), note("Topic 50")}, false,
                            std::nullopt);
  EXPECT_EQ(controller_->state->selectedResultID.peek(), "Topic 50")
      << "the second pass of the same query keeps the highlight where the person put it";
}

TEST_F(QuickOpenPanelControllerTest, PreviewFollowsTheSelectedNoteAndIgnoresOtherNotes) {
  controller_->setPreviewEnabled(true);
  show();
  // With the preview on, presenting results selects `a` and asks for its preview.
  controller_->applyResults({note("a"), folder("f")}, false, std::nullopt);
  EXPECT_EQ(controller_->state->preview.peek(),
            QuickOpenPreviewState::loading("a", "a", "iCloud › Notes"));
  controller_->applyPreview("other", QuickOpenPreview::make("x", "y", "", false), std::nullopt);
  EXPECT_EQ(controller_->state->preview.peek().kind, QuickOpenPreviewState::Kind::loading);
  controller_->applyPreview("a", QuickOpenPreview::make("A", "Body", "", false), std::nullopt);
  EXPECT_EQ(controller_->state->preview.peek().kind, QuickOpenPreviewState::Kind::loaded);
  EXPECT_EQ(controller_->state->preview.peek().title, "A");
  controller_->syncPreviewWithSelection();  // shown with text: not asked again
  controller_->moveSelection(1);
  // A folder has no preview, so the column empties and the pending request is replaced by one for
  // no note.
  EXPECT_EQ(controller_->state->preview.peek(), QuickOpenPreviewState::empty());
  EXPECT_EQ(previewRequests_, (std::vector<std::string>{"a", "none"}));
}

TEST_F(QuickOpenPanelControllerTest, CommandDigitsOpenTheFirstTenResults) {
  show();
  std::vector<Result> results;
  for (int i = 0; i < 10; ++i) results.push_back(note("n" + std::to_string(i)));
  controller_->applyResults(results, false, std::nullopt);
  // An extra Option, or Control in place of Command, must not count as the shortcut.
  press(platform::KeyCode::k1, Modifier::kCommand | Modifier::kOption, "1");
  press(platform::KeyCode::k1, Modifier::kControl, "1");
  EXPECT_TRUE(opened_.empty());
  EXPECT_TRUE(controller_->isShowing());
  // Command-0 stands for the tenth row, which is index 9.
  press(platform::KeyCode::k0, Modifier::kCommand, "0");
  EXPECT_EQ(opened_, std::vector<std::string>{"n9"});
  EXPECT_FALSE(controller_->isShowing());
  EXPECT_EQ(closes_, 0) << "choosing is not closing";

  show();
  controller_->applyResults({note("only")}, false, std::nullopt);
  press(platform::KeyCode::k3, Modifier::kCommand, "3");
  EXPECT_TRUE(controller_->isShowing()) << "no third result: consumed, nothing opens";
  press(platform::KeyCode::kEscape, 0, "\x1b");
  EXPECT_FALSE(controller_->isShowing());
  EXPECT_EQ(closes_, 1);
}

}  // namespace
}  // namespace ondrel
