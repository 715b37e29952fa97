// The banner over the Notes store picker: where it sits, how it follows the picker, that it never
// takes the keys, and that it goes with the picker.
#include "notes/NotesDatabaseAccessGuideController.h"

#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/OpenPanel.h"
#include "platform/desktop/WindowServer.h"
#include "testing/DesktopEnvironment.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace platform;
using std::chrono::milliseconds;

struct NotesDatabaseAccessGuideTest : ::testing::Test {
  void SetUp() override {
    picker.title = "Grant Apple Notes Database Access";
    picker.begin([this](ModalResponse response) {
      guideAttachedAtCompletion = guide->panel() != nullptr;
      guide->dismiss();
      responses.push_back(response);
    });
    guide->show(picker);
    env.runUntilIdle();
  }

  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  OpenPanel picker;
  std::shared_ptr<NotesDatabaseAccessGuideController> guide =
      NotesDatabaseAccessGuideController::create();
  std::vector<ModalResponse> responses;
  bool guideAttachedAtCompletion = false;
};

TEST_F(NotesDatabaseAccessGuideTest, TheBannerSitsInsideThePickersLowerRightAndFollowsIt) {
  ASSERT_TRUE(picker.isVisible());
  const auto banner = guide->panel();
  ASSERT_TRUE(banner && banner->isVisible());
  EXPECT_EQ(banner->parentWindow(), picker.window());
  // The picker is 640 × 420 at (400, 300): a full-width banner 24 in from its right, 58 above its
  // bottom.
  EXPECT_EQ(banner->frame(), (Rect{586, 358, 430, 70}));

  auto host = std::dynamic_pointer_cast<ui::HostingView>(banner->contentView());
  ASSERT_TRUE(host);
  ui::ViewTester tester(*host, env);
  EXPECT_TRUE(tester.exists(ui::NodeQuery::label(
      "Apple Notes database is already selected. Click Allow Access to continue.")));

  // Narrower than 478 points, the banner narrows with the picker. As a child window it moves with
  // the picker at once; its width and place are corrected within 250 ms.
  picker.window()->setFrame(Rect{100, 80, 400, 420});
  env.advance(milliseconds(249));
  EXPECT_EQ(banner->frame(), (Rect{286, 138, 430, 70}));
  env.advance(milliseconds(1));
  EXPECT_EQ(banner->frame(), (Rect{124, 138, 352, 70}));
  // A wide picker never makes it wider than 430.
  picker.window()->setFrame(Rect{0, 0, 1200, 700});
  env.advance(milliseconds(250));
  EXPECT_EQ(banner->frame(), (Rect{746, 58, 430, 70}));
}

TEST_F(NotesDatabaseAccessGuideTest, ClickingTheBannerLeavesThePickerKey) {
  ASSERT_TRUE(picker.window()->isKeyWindow());
  const Rect banner = guide->panel()->frame();
  desktop.server().click({banner.midX(), banner.midY()});
  env.runUntilIdle();
  EXPECT_TRUE(picker.window()->isKeyWindow());
  EXPECT_FALSE(guide->panel()->isKeyWindow());
}

TEST_F(NotesDatabaseAccessGuideTest, AnsweringThePickerEitherWayRemovesTheBannerFirst) {
  for (const ModalResponse answer : {kModalResponseCancel, kModalResponseOK}) {
    SCOPED_TRACE(answer);
    if (!picker.isVisible()) {
      picker.begin([this](ModalResponse response) {
        guideAttachedAtCompletion = guide->panel() != nullptr;
        guide->dismiss();
        responses.push_back(response);
      });
      guide->show(picker);
    }
    const auto banner = guide->panel();
    ASSERT_TRUE(banner && banner->isVisible());
    picker.respond(answer);
    env.runUntilIdle();
    EXPECT_TRUE(guideAttachedAtCompletion) << "the completion is the one that removes it";
    EXPECT_FALSE(banner->isVisible());
    EXPECT_EQ(guide->panel(), nullptr);
    EXPECT_FALSE(picker.isVisible());
    EXPECT_EQ(responses.back(), answer);
  }
  // Dismissing again, with nothing shown, is harmless; no repositioning is left pending.
  guide->dismiss();
  guide->dismiss();
  EXPECT_EQ(env.clock().pendingTimers(), 0u);
}

TEST(NotesDatabaseAccessGuideShowTest, AGuideForAPickerAlreadyAnsweredShowsNothing) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  OpenPanel picker;
  auto guide = NotesDatabaseAccessGuideController::create();
  guide->dismiss();  // before anything was shown
  guide->show(picker);
  EXPECT_EQ(guide->panel(), nullptr);
}

}  // namespace
}  // namespace ondrel
