/*
 * Hosts the quick-open view in a floating panel and checks what it draws and what it reports. Each
 * test calls host() and then changes the shared state object, as a controller would; settle() lets
 * the view catch up before anything is checked. The delayed effects run on the test environment's
 * clock, so advance() decides exactly when they are due. The view's callbacks only append to
 * vectors, so a request from the view is recorded but not carried out.
 */
#include "navigation/QuickOpenPanelView.h"

#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/WindowServer.h"
#include "testing/DesktopEnvironment.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using ui::NodeQuery;

// Fills in the id and title alone. Tests look rows up by the id and find it again in the list of
// opened results.
QuickOpenSearchResult note(std::string id, std::string title) {
  return {QuickOpenSearchResult::Item::note(QuickOpenNote{.id = id, .title = title})};
}

// The view is built over the same state object the tests hold, so a set() on state_ is all it
// takes to drive it. Members are destroyed in reverse order, so the tester goes before the view
// and environment it was built on.
class QuickOpenPanelViewTest : public ::testing::Test {
 protected:
  // Must run before tester() or any use of view_ and panel_, which are empty until then. The
  // environment is fixed here, so a test that needs another one passes it in.
  void host(ui::EnvironmentValues environment = {}) {
    view_ = std::make_shared<ui::HostingView>(
        std::make_shared<QuickOpenPanelView>(
            state_, [this](const std::string& q) { queries_.push_back(q); },
            [this](const QuickOpenSearchResult& row) { opened_.push_back(row.id()); },
            [this](bool mode) { modeRequests_.push_back(mode); }, [] {}),
        environment);
    panel_ = std::make_shared<platform::Panel>(platform::Rect{0, 0, 600, 508},
                                               platform::StyleMask::kNonactivatingPanel);
    panel_->setFloatingPanel(true);
    panel_->setContentView(view_);
    // The size comes from the view's own fitting size, so the content view has to be set up first
    // and the initial 600 by 508 frame does not decide the result.
    panel_->setContentSize(view_->fittingSize());
    panel_->makeKeyAndOrderFront();
    tester_.emplace(*view_, env_);
  }
  ui::ViewTester& tester() { return *tester_; }
  // Hidden content stays in the tree at zero opacity, so its existence proves nothing. Any opacity
  // above zero counts, and the preview column itself must exist.
  bool contentVisible() {
    return tester().require(NodeQuery::id("previewColumn")).children[0].data().opacity > 0;
  }
  // Usable only while a skeleton node exists; during a load it is there but transparent until the
  // wait is over. Tests for its absence use exists() instead.
  bool skeletonVisible() { return tester().require(NodeQuery::id("previewSkeleton")).opacity > 0; }

  platform::TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  // The defaults live in memory and the fixture is built anew for each test, so no stored setting
  // carries over from one test to the next.
  std::shared_ptr<QuickOpenPanelState> state_ =
      std::make_shared<QuickOpenPanelState>(platform::UserDefaults::inMemory());
  std::shared_ptr<ui::HostingView> view_;
  std::shared_ptr<platform::Panel> panel_;
  std::optional<ui::ViewTester> tester_;
  std::vector<std::string> queries_;
  std::vector<std::string> opened_;
  std::vector<bool> modeRequests_;
};

TEST_F(QuickOpenPanelViewTest, HostedPanelFitsTheCardWithItsTransparentMargin) {
  host();
  EXPECT_EQ(panel_->frame().size, (platform::Size{600, 508}));
  EXPECT_EQ(panel_->level(), platform::WindowLevel::kFloating);
  EXPECT_TRUE(panel_->isVisible());
  // A margin of 40 on each side explains the panel size: 520 + 2 × 40 = 600 and 428 + 2 × 40 =
  // 508.
  EXPECT_EQ(tester().frame(NodeQuery::id("card")), (platform::Rect{40, 40, 520, 428}));
  EXPECT_EQ(tester().frame(NodeQuery::id("searchRow")).height(), 46);
  EXPECT_EQ(tester().frame(NodeQuery::id("searchField")).height(), 18);

  state_->isPreviewEnabled.set(true);
  tester().settle();
  // Opening the preview adds 260 points of width and leaves the height alone.
  EXPECT_EQ(view_->fittingSize(), (platform::Size{860, 508}));
  ASSERT_FALSE(view_->animationLog().empty());
  EXPECT_EQ(view_->animationLog().back().animation, ui::Animation::easeOut(0.16));
}

TEST_F(QuickOpenPanelViewTest, ContentAreaFollowsTheFirstRuleThatApplies) {
  host();
  struct Case {
    const char* name;
    std::optional<std::string> error;
    bool loading;
    bool presented;
    bool withResults;
    const char* shown;
  };
  const Case cases[] = {
      {"error hides results", "Boom", false, true, true, "errorBlock"},
      {"indexing", std::nullopt, true, false, false, "indexingBlock"},
      {"loading keeps old results", std::nullopt, true, true, true, "resultsRow"},
      {"no matches", std::nullopt, false, true, false, "noMatchesBlock"},
      {"nothing yet", std::nullopt, false, false, false, "emptyArea"},
      {"results", std::nullopt, false, true, true, "resultsRow"},
  };
  // The cases share one hosted view, so each sets all four inputs; otherwise a value from the case
  // before would leak in.
  for (const auto& c : cases) {
    state_->errorMessage.set(c.error);
    state_->isLoading.set(c.loading);
    state_->hasPresentedResults.set(c.presented);
    state_->results.set(c.withResults ? std::vector{note("n1", "Groceries")}
                                      : std::vector<QuickOpenSearchResult>{});
    tester().settle();
    // Checking all five areas, not just the expected one, also catches two of them being drawn
    // together.
    for (const char* id :
         {"errorBlock", "indexingBlock", "noMatchesBlock", "emptyArea", "resultsRow"}) {
      EXPECT_EQ(tester().exists(NodeQuery::id(id)), std::string(id) == c.shown)
          << c.name << ": " << id;
    }
  }
  // The last case left loading off and results presented, so clearing the list alone leads to the
  // no-matches message.
  state_->errorMessage.set(std::nullopt);
  state_->results.set({});
  tester().settle();
  EXPECT_TRUE(tester().exists(NodeQuery::text("No matching notes or folders")));
}

TEST_F(QuickOpenPanelViewTest, EveryQueryChangeReachesTheControllerOnce) {
  host();
  EXPECT_TRUE(state_->query.peek().empty());
  ASSERT_NE(view_->focusedNode(), nullptr);  // focused on appear
  EXPECT_EQ(view_->focusedNode()->explicitID, "searchField");
  // Typing goes in character by character, hence the separate reports of "a" and "ab" below.
  tester().type(NodeQuery::id("searchField"), "ab");
  state_->query.set("ab");  // the same text again: nothing
  tester().settle();
  state_->query.set("");  // the controller resets it
  tester().settle();
  EXPECT_EQ(queries_, (std::vector<std::string>{"a", "ab", ""}));
}

// The two checks at 129 and 130 ms pin the delay to the exact millisecond.
TEST_F(QuickOpenPanelViewTest, PreviewContentAppears130MsAfterOpeningAndNeverWhenClosedSooner) {
  host();
  state_->results.set({note("n1", "Groceries")});
  state_->isPreviewEnabled.set(true);
  tester().settle();
  tester().advance(129ms);
  EXPECT_FALSE(contentVisible());
  tester().advance(1ms);
  EXPECT_TRUE(contentVisible());

  state_->isPreviewEnabled.set(false);
  tester().settle();
  state_->isPreviewEnabled.set(true);
  tester().settle();
  tester().advance(100ms);
  state_->isPreviewEnabled.set(false);
  tester().settle();
  state_->isPreviewEnabled.set(true);  // a fresh wait starts; the cancelled one must not fire early
  tester().settle();
  // By now 200 ms have passed since the first of these two openings but only 100 since the second.
  // A wait left over from the first would have fired 30 ms into this step, so hidden content shows
  // it was cancelled; 30 ms more completes the new wait.
  tester().advance(100ms);
  EXPECT_FALSE(contentVisible());
  tester().advance(30ms);
  EXPECT_TRUE(contentVisible());
}

TEST_F(QuickOpenPanelViewTest, WithReduceMotionThePreviewShowsAtOnceAndNothingAnimates) {
  ui::EnvironmentValues environment;
  environment.accessibilityReduceMotion = true;
  host(environment);
  state_->results.set({note("n1", "Groceries")});
  state_->isPreviewEnabled.set(true);
  tester().settle();
  // The clock has not been advanced, so the content must be visible without any delay.
  EXPECT_TRUE(contentVisible());
  // Logged changes are allowed as long as they carry no animation, and an empty log passes as
  // well.
  for (const auto& event : view_->animationLog()) EXPECT_FALSE(event.animation) << event.identity;
}

TEST_F(QuickOpenPanelViewTest, SkeletonShowsOnlyForALoadLongerThan180Ms) {
  host();
  state_->results.set({note("n1", "Groceries"), note("n2", "Trips")});
  state_->isPreviewEnabled.set(true);
  state_->preview.set(QuickOpenPreviewState::loading("n1", "Groceries", "iCloud › Notes"));
  tester().settle();
  tester().advance(150ms);
  state_->preview.set(
      QuickOpenPreviewState::loading("n2", "Trips", "iCloud › Notes"));  // restarts the wait
  tester().settle();
  // 300 ms of loading have passed in all, but only 150 since the switch to n2, so the skeleton is
  // still hidden; the next 30 ms reach 180.
  tester().advance(150ms);
  EXPECT_FALSE(skeletonVisible());
  tester().advance(30ms);
  EXPECT_TRUE(skeletonVisible());

  state_->preview.set(QuickOpenPreviewState::loaded(
      "n2", "Trips", "iCloud › Notes", QuickOpenPreview::make("Trips", "Rome", "", false)));
  tester().settle();
  // Once loaded, the skeleton must be gone from the tree, not merely transparent.
  EXPECT_FALSE(tester().exists(NodeQuery::id("previewSkeleton")));
  EXPECT_TRUE(tester().exists(NodeQuery::text("Rome")));

  state_->preview.set(QuickOpenPreviewState::loading("n1", "Groceries", "iCloud › Notes"));
  tester().settle();
  tester().advance(100ms);
  state_->preview.set(QuickOpenPreviewState::loaded(
      "n1", "Groceries", "iCloud › Notes", QuickOpenPreview::make("Groceries", "Milk", "", false)));
  tester().settle();
  // This load ended after 100 ms. The extra second gives a wait that was not cancelled ample time
  // to bring the skeleton up.
  tester().advance(1s);
  EXPECT_FALSE(tester().exists(NodeQuery::id("previewSkeleton")));
}

TEST_F(QuickOpenPanelViewTest, ToggleAsksForTheOppositeModeAndChangesNothingItself) {
  host();
  state_->isPreviewEnabled.set(true);
  tester().settle();
  EXPECT_TRUE(tester().tap(NodeQuery::label("Hide preview")));
  // The callback here only records the request. The state therefore stays on and the button keeps
  // its "Hide preview" label, which shows that the view waits for its owner to change the mode.
  EXPECT_EQ(modeRequests_, std::vector<bool>{false});
  EXPECT_TRUE(state_->isPreviewEnabled.peek());
  EXPECT_TRUE(tester().exists(NodeQuery::label("Hide preview")));
}

TEST_F(QuickOpenPanelViewTest, RowsCarryCommandDigitKeysOnlyForTheFirstTen) {
  host();
  std::vector<QuickOpenSearchResult> rows;
  // Eleven rows are one more than there are keys: positions 0 to 8 take 1 to 9, position 9 takes 0
  // and position 10 gets neither hint nor badge.
  for (int i = 0; i < 11; ++i)
    rows.push_back(note("n" + std::to_string(i), "Note " + std::to_string(i)));
  state_->results.set(rows);
  state_->isResultShortcutVisible.set(true);
  tester().settle();
  auto hint = [&](const std::string& id) {
    // A missing hint reads as an empty string, so the row without a key can be compared like the
    // others.
    return tester().require(NodeQuery::id(id)).accessibilityExtras().axHint.value_or("");
  };
  EXPECT_EQ(hint("n0"), "Keyboard shortcut: Command-1");
  EXPECT_EQ(hint("n8"), "Keyboard shortcut: Command-9");
  EXPECT_EQ(hint("n9"), "Keyboard shortcut: Command-0");
  EXPECT_EQ(hint("n10"), "");
  EXPECT_EQ(tester().findAll(NodeQuery::id("badge")).size(), 10u);

  tester().tap(NodeQuery::text("Note 3"));
  EXPECT_EQ(opened_, std::vector<std::string>{"n3"});
}

TEST_F(QuickOpenPanelViewTest, ANewSessionRefocusesTheSearchField) {
  host();
  tester().settle();
  // Focus is dropped first, since the field already has it from appearing and the check after the
  // session change would otherwise pass by itself.
  view_->focus(nullptr);
  tester().settle();
  EXPECT_EQ(view_->focusedNode(), nullptr);
  state_->sessionID.set("another opening");
  tester().settle();
  ASSERT_NE(view_->focusedNode(), nullptr);
  EXPECT_EQ(view_->focusedNode()->explicitID, "searchField");
}

// The wheel scrolls the preview wherever the pointer is over it: its text as well as its title.
TEST_F(QuickOpenPanelViewTest, TheWheelOverThePreviewsTextScrollsIt) {
  host();
  state_->results.set({note("n1", "Plan")});
  state_->isPreviewEnabled.set(true);
  // Two lengths are tried in the same hosting, so scrolling must work for a moderate text and for
  // a much longer one.
  for (const std::size_t lines : {20u, 150u}) {
    std::string text = "Plan";
    for (std::size_t i = 1; i <= lines; ++i) text += "\n\nLine " + std::to_string(i);
    state_->preview.set(QuickOpenPreviewState::loaded(
        "n1", "Plan", "Notes", QuickOpenPreview::make("Plan", text, "", false)));
    // The content is revealed only after its delay, so the clock moves in 20 ms steps until it
    // shows; scrolling and measuring before that would act on hidden text.
    ASSERT_TRUE(env_.runUntil([&] {
      env_.advance(20ms);
      return contentVisible();
    }));
    const double top = tester().frame(NodeQuery::text("Line 1")).minY();
    tester().scrollWheel(NodeQuery::text("Line 1"), 60);
    // A smaller y means the text moved up. The limit of 50 leaves some slack below the 60 points
    // sent by the wheel.
    EXPECT_LT(tester().frame(NodeQuery::text("Line 1")).minY(), top - 50) << lines;
  }
}

TEST_F(QuickOpenPanelViewTest, ThePreviewPaneShowsWhatThePreviewStateHolds) {
  host();
  state_->results.set({note("n1", "Plan")});
  state_->isPreviewEnabled.set(true);
  tester().settle();
  // An open preview column and a result in the list are not enough to show a note; until a preview
  // state is set, the placeholder stands in.
  EXPECT_TRUE(tester().exists(NodeQuery::text("Select a note to preview")));

  // Three blank lines make a 12-point spacer; a level-4 heading is 13 points medium.
  state_->preview.set(QuickOpenPreviewState::loaded(
      "n1", "Plan", "Notes",
      QuickOpenPreview::make("Plan", "Plan\n\n\n\n#### Steps\nGo", "", false)));
  tester().settle();
  EXPECT_EQ(tester().frame(NodeQuery::id("previewBlankLines")).height(), 12);
  EXPECT_EQ(tester().require(NodeQuery::text("Steps")).resolvedFont,
            ui::Font::system(13, ui::FontWeight::medium));
  EXPECT_TRUE(tester().exists(NodeQuery::id("previewMarkdown")));

  // A heading alone draws no Markdown view; an empty text draws no body at all.
  state_->preview.set(QuickOpenPreviewState::loaded(
      "n1", "Plan", "Notes", QuickOpenPreview::make("Plan", "Plan\n# Only", "", false)));
  tester().settle();
  EXPECT_TRUE(tester().exists(NodeQuery::id("previewHeading")));
  EXPECT_FALSE(tester().exists(NodeQuery::id("previewMarkdown")));
  // With an empty preview the title still shows, because it comes from the state and not from the
  // preview text.
  state_->preview.set(QuickOpenPreviewState::loaded("n1", "Plan", "Notes", {}));
  tester().settle();
  EXPECT_FALSE(tester().exists(NodeQuery::id("previewBody")));
  EXPECT_TRUE(tester().exists(NodeQuery::text("Plan")));

  // A failure shows its message and no skeleton.
  state_->preview.set(
      QuickOpenPreviewState::failed("n1", std::nullopt, "Notes", {}, "Could not load preview"));
  tester().settle();
  EXPECT_TRUE(tester().exists(NodeQuery::text("Could not load preview")));
  EXPECT_FALSE(tester().exists(NodeQuery::id("previewSkeleton")));
}

}  // namespace
}  // namespace ondrel
