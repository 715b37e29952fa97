// Quick open on the simulated desktop, driven as a user would: Command-O in Notes and the global
// shortcut, typing, arrows, Command-digits, the preview toggle, Return, Escape and clicks, with
// the notes read from the simulated Notes' own store and opened in it.
#include <gtest/gtest.h>

#include "analytics/AnalyticsService.h"
#include "app/AppController.h"
#include "app/NotesEndToEndTestSupport.h"
#include "app/OndrelStatusItemController.h"
#include "navigation/QuickOpenPanelView.h"
#include "platform/FolderGrant.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/EventTap.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/apps/TextApplication.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "preferences/AppSettings.h"
#include "preferences/FeatureSettings.h"
#include "settings/AppUpdateSettings.h"
#include "testing/DesktopEnvironment.h"
#include "testing/TemporaryDirectory.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using platform::notes::SimulatedNotes;
using ui::NodeQuery;

// Keeps the usage events the coordinator sends.
struct RecordingAnalytics final : AnalyticsClient {
  // Kept in the order sent, so a search from the front finds the earliest event of a name.
  std::vector<std::pair<std::string, AnalyticsParameters>> sent;
  void send(const std::string& name, const AnalyticsParameters& parameters) override {
    sent.emplace_back(name, parameters);
  }
};

class QuickOpenEndToEndTest : public ::testing::Test {
 protected:
  // Notes comes up first, because `startController` waits for a context that has a window frame.
  void SetUp() override {
    testing::bringUpNotesShowing(notes_, env_, "Welcome to Notes");
    startController();
  }
  // Running the remaining work after the stop lets tasks already queued finish while the fixture's
  // members still exist.
  void TearDown() override {
    controller_->stop();
    env_.runUntilIdle();
  }
  // With `grantStore` false the defaults are left as the test prepared them. It may be called
  // again once the previous controller has been stopped; `defaults_` is reused, which is how a
  // restart is played through.
  void startController(bool grantStore = true) {
    if (grantStore) {
      // Saved before the controller is created, so the access is already in the defaults when it
      // starts.
      saveNotesDatabaseAccessBookmark(*FolderGrant::createBookmarkData(container()), *defaults_);
    }
    AppController::Dependencies dependencies;
    dependencies.defaults = defaults_;
    dependencies.notesContainerURL = container();
    // Accepts every bookmark. Whether a search works then depends on what the granted folder
    // really holds, which the test without a store makes use of.
    dependencies.verifyNotesDatabaseAccess = [](std::optional<NotesBookmarkData>) -> Task<bool> {
      co_return true;
    };
    dependencies.releaseAnnouncement.file = home_.file("ReleaseAnnouncement.json");
    controller_ = AppController::create(std::move(dependencies));
    controller_->start();
    // Keys pressed before the event tap is running would not reach the controller, so the wait
    // covers the tap as well as the Notes context.
    ASSERT_TRUE(env_.runUntil([&] {
      const auto& context = controller_->notesAccessibilityContext().peek();
      return context && context->windowFrame &&
             controller_->keyboardMonitor()->isEventTapEnabled() &&
             EventSystem::shared().activeTapCount() > 0;
    }));
  }
  std::filesystem::path container() { return home_.file("group.com.apple.notes"); }
  // Valid only after `startController`. The reference belongs to the current controller, so fetch
  // it again after a restart.
  QuickOpenPanelController& quickOpen() { return *controller_->quickOpen()->panel(); }
  QuickOpenPanelState& state() { return *quickOpen().state; }
  void press(std::uint16_t key, ModifierFlags flags = 0,
             std::optional<std::string> characters = std::nullopt) {
    desktop_.server().pressKey(key, flags, std::move(characters));
    // Runs what the key set off without waiting out any delay. Results that come after the
    // debounce need `settle`.
    env_.runUntilIdle();
  }
  // Waits out the debounce and the store read.
  bool settle(const std::function<bool()>& done) { return testing::driveUntil(env_, done, 10ms); }
  // Returns once the opening search has been presented, with or without an error, so a test can
  // look at either. The helper returns void because gtest's ASSERT macros need that.
  void openWithCommandO() {
    press(KeyCode::kO, Modifier::kCommand, "o");
    ASSERT_TRUE(quickOpen().isShowing());
    ASSERT_TRUE(settle([&] { return state().hasPresentedResults.peek(); }));
  }
  std::vector<std::string> resultTitles() {
    std::vector<std::string> titles;
    // A result is either a note or a folder, so when `asNote` gives null the item is read as a
    // folder.
    for (const auto& result : state().results.peek()) {
      titles.push_back(result.item.asNote() ? result.item.asNote()->displayTitle()
                                            : result.item.asFolder()->displayTitle());
    }
    return titles;
  }
  void typeQuery(std::string_view text) {
    testing::typeKeys(desktop_, env_, text);
    // The opening list is already there while the text is being typed, so results alone prove
    // nothing. The query has to match and the search has to be over before the list belongs to
    // this text. A query that finds nothing never meets the condition.
    ASSERT_TRUE(settle([&] {
      return !state().results.peek().empty() && !state().isLoading.peek() &&
             state().query.peek() == text && !controller_->quickOpen()->session()->isSearching();
    })) << "query '"
        << state().query.peek() << "' results " << state().results.peek().size() << " loading "
        << state().isLoading.peek() << " task "
        << controller_->quickOpen()->session()->isSearching();
  }
  // Makes a new tester for each use, over the hosting view the panel has at that moment.
  ui::ViewTester tester() { return ui::ViewTester(*quickOpen().hostingView(), env_); }
  // Gives an empty string when Notes has no selected note.
  std::string shownNoteTitle() {
    auto key = notes_->selectedNoteKey();
    for (const auto& note : notes_->notes())
      if (key && note.key == *key) return note.title;
    return {};
  }
  // Relies on the wait in `startController`, which does not finish before the context has a window
  // frame.
  Rect notesWindow() { return *controller_->notesAccessibilityContext().peek()->windowFrame; }

  // The order of these members matters. `home_` comes before `notes_`, whose store file lies in
  // it, and `controller_` comes last, so it is destroyed before the things it works on.
  TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  testing::TemporaryDirectory home_;
  std::shared_ptr<UserDefaults> defaults_ = UserDefaults::inMemory();
  std::shared_ptr<SimulatedNotes> notes_ =
      SimulatedNotes::create({.storeFile = home_.file("group.com.apple.notes/NoteStore.sqlite")});
  std::shared_ptr<AppController> controller_;
};

TEST_F(QuickOpenEndToEndTest, CommandOListsTheStoreMovesWithKeysAndOpensTheNoteInNotes) {
  openWithCommandO();
  auto panel = quickOpen().panel();
  EXPECT_TRUE(panel->isVisible());
  EXPECT_TRUE(panel->isKeyWindow());
  EXPECT_EQ(controller_->statusMessage().peek(), "Quick open opened");
  // Over the Notes window: centred, the card's top 13 % below the window's top.
  Rect area = notesWindow().intersection(desktop_.server().screens()[0].visibleFrame);
  // The panel's window reaches 40 points above the visible card, and y grows upwards. For an area
  // from 0 to 700 the card's top belongs at 700 - 0.13 * 700 = 609, which puts the window's top at
  // 649.
  EXPECT_DOUBLE_EQ(panel->frame().midX(), area.midX());
  EXPECT_DOUBLE_EQ(panel->frame().maxY() - 40, area.maxY() - 0.13 * area.height());
  EXPECT_EQ(panel->frame().size, (Size{600, 508}));
  EXPECT_FALSE(resultTitles().empty()) << "the opening search lists the store";
  // The launcher stays away while the panel shows.
  EXPECT_FALSE(controller_->aiLauncherController()->isVisible());

  typeQuery("re");
  EXPECT_EQ(resultTitles(),
            (std::vector<std::string>{"Recipes", "Welcome to Notes", "Groceries", "Pancakes",
                                      "Quarterly numbers", "Launch plan"}));
  const auto& results = state().results.peek();
  // A title belongs to the first row of a section only. Row 0 is the folder Recipes and row 1 the
  // first note, so row 2, another note, has none.
  EXPECT_EQ(QuickOpenPanelView::sectionTitle(results, 0), "Folders");
  EXPECT_EQ(QuickOpenPanelView::sectionTitle(results, 1), "Notes");
  EXPECT_EQ(QuickOpenPanelView::sectionTitle(results, 2), std::nullopt);
  {
    auto view = tester();
    view.settle();
    // The view shows the section titles in capitals, while `sectionTitle` returns them in mixed
    // case.
    auto shown = view.texts();
    EXPECT_NE(std::find(shown.begin(), shown.end(), "FOLDERS"), shown.end())
        << ::testing::PrintToString(shown);
    EXPECT_NE(std::find(shown.begin(), shown.end(), "NOTES"), shown.end());
    // The matched text of a note is drawn bold.
    bool bold = false;
    for (auto* title : view.findAll(NodeQuery::id("rowTitle"))) {
      // Collected over all the rows: one bold run in any title is enough.
      for (const auto& run : title->runs) bold |= run.weight == ui::FontWeight::bold;
    }
    EXPECT_TRUE(bold);
  }
  EXPECT_EQ(state().selectedResultID.peek(), results[0].id());

  // Arrows move; Up at the top stays.
  press(KeyCode::kDownArrow);
  // Two steps down from row 0 reach row 2, and one up leaves the selection on row 1.
  press(KeyCode::kDownArrow);
  EXPECT_EQ(state().selectedResultID.peek(), results[2].id());
  press(KeyCode::kUpArrow);
  EXPECT_EQ(state().selectedResultID.peek(), results[1].id());

  // Command-4 opens the fourth row: Notes shows Pancakes, the editor has the focus back.
  press(KeyCode::k4, Modifier::kCommand, "4");
  // The digit counts rows from one and ignores the selection: row 1 is selected, yet index 3,
  // Pancakes, opens. The panel closes at once, while the status message below arrives later and
  // has to be waited for.
  EXPECT_FALSE(quickOpen().isShowing());
  EXPECT_FALSE(panel->isVisible());
  ASSERT_TRUE(
      settle([&] { return controller_->statusMessage().peek() == "Opened note in Apple Notes"; }));
  EXPECT_EQ(shownNoteTitle(), "Pancakes");
  EXPECT_TRUE(controller_->isNotesTextAreaFocusedCached().peek());
}

// Notes is given its editor back a moment after a note opens; quick open shown again meanwhile
// keeps the keys, so the next query is typed into it, not into the note.
TEST_F(QuickOpenEndToEndTest, QuickOpenShownAgainRightAfterOpeningANoteKeepsTheKeys) {
  openWithCommandO();
  press(KeyCode::k1, Modifier::kCommand, "1");
  ASSERT_FALSE(quickOpen().isShowing());
  // Noted now so that the end of the test can show that the second query changed nothing in Notes.
  const std::string opened = shownNoteTitle();
  openWithCommandO();
  // The first opening completes only here, with the panel showing again. This is the moment at
  // which the focus could be lost to the editor.
  ASSERT_TRUE(
      settle([&] { return controller_->statusMessage().peek() == "Opened note in Apple Notes"; }));
  EXPECT_TRUE(quickOpen().isShowing());
  EXPECT_TRUE(quickOpen().panel()->isKeyWindow());
  typeQuery("re");
  EXPECT_EQ(shownNoteTitle(), opened);
}

TEST_F(QuickOpenEndToEndTest, ThePreviewColumnShowsTheNoteAsMarkdownAndIsKeptAcrossARestart) {
  openWithCommandO();
  typeQuery("pancakes");
  ASSERT_EQ(resultTitles().front(), "Pancakes");
  auto panel = quickOpen().panel();
  // Taken before the column opens. The panel grows from 600 to 860 points, 130 to each side, so
  // the centre must stay where it was.
  const Point centre{panel->frame().midX(), panel->frame().midY()};
  {
    auto view = tester();
    ASSERT_TRUE(view.tap(NodeQuery::label("Show preview")));
  }
  EXPECT_TRUE(state().isPreviewEnabled.peek());
  // Stored in the defaults, which the second controller below shares. That is how the choice gets
  // past the restart.
  EXPECT_EQ(defaults_->boolValue(settings::kQuickOpenPreviewEnabled), true);
  EXPECT_EQ(panel->frame().size, (Size{860, 508}));
  EXPECT_DOUBLE_EQ(panel->frame().midX(), centre.x);
  EXPECT_DOUBLE_EQ(panel->frame().midY(), centre.y);
  ASSERT_TRUE(
      settle([&] { return state().preview.peek().kind == QuickOpenPreviewState::Kind::loaded; }));
  const auto& preview = state().preview.peek();
  EXPECT_EQ(preview.title, "Pancakes");
  EXPECT_FALSE(preview.preview.text.empty());
  {
    auto view = tester();
    view.advance(200ms);
    EXPECT_TRUE(view.exists(NodeQuery::id("previewMarkdown")));
    EXPECT_TRUE(view.exists(NodeQuery::text("Pancakes")));
  }

  // Closing it returns the panel to the same place.
  {
    auto view = tester();
    ASSERT_TRUE(view.tap(NodeQuery::label("Hide preview")));
  }
  EXPECT_EQ(panel->frame().size, (Size{600, 508}));
  EXPECT_DOUBLE_EQ(panel->frame().midX(), centre.x);
  {
    // Shown once more before closing, so that the state carried over is the open one and not the
    // default.
    auto view = tester();
    ASSERT_TRUE(view.tap(NodeQuery::label("Show preview")));
  }
  press(KeyCode::kEscape);
  EXPECT_FALSE(quickOpen().isShowing());

  // The next run starts with the column open.
  controller_->stop();
  env_.runUntilIdle();
  // Starts a new controller over the same defaults, so `quickOpen()` and `state()` refer to new
  // objects from here on.
  startController();
  openWithCommandO();
  EXPECT_TRUE(state().isPreviewEnabled.peek());
  EXPECT_EQ(quickOpen().panel()->frame().size, (Size{860, 508}));
}

TEST_F(QuickOpenEndToEndTest, ReturnOpensAFolderByScriptAndEscapeOrAClickOutsideClose) {
  openWithCommandO();
  typeQuery("recipes");
  ASSERT_EQ(resultTitles().front(), "Recipes");
  press(KeyCode::kReturn);
  EXPECT_FALSE(quickOpen().isShowing());
  // The status names a folder, which tells this path apart from opening a note.
  ASSERT_TRUE(settle(
      [&] { return controller_->statusMessage().peek() == "Opened folder in Apple Notes"; }));

  openWithCommandO();
  press(KeyCode::kEscape);
  EXPECT_FALSE(quickOpen().isShowing());
  // Closing also has to end the search session, not just hide the panel.
  EXPECT_FALSE(controller_->quickOpen()->session()->isSearching());

  openWithCommandO();
  // The card starts 40 points below the window's top, so a click 60 below it lands 20 points
  // inside the card. The later click, 10 points in from the left edge, is still inside the window
  // but in its margin.
  auto frame = quickOpen().panel()->frame();
  desktop_.server().click({frame.midX(), frame.maxY() - 60});  // on the card's search row
  env_.runUntilIdle();
  EXPECT_TRUE(quickOpen().isShowing());
  // The window's transparent margin is outside the card.
  desktop_.server().click({frame.minX() + 10, frame.midY()});
  env_.runUntilIdle();
  EXPECT_FALSE(quickOpen().isShowing());
}

TEST_F(QuickOpenEndToEndTest, ThePaletteAndQuickOpenNeverShowTogether) {
  openWithCommandO();
  press(KeyCode::kK, Modifier::kCommand, "k");
  // Checked in both directions: each panel has to close the other when it opens.
  EXPECT_TRUE(controller_->commandPalettePanelController()->isShowing());
  EXPECT_FALSE(quickOpen().isShowing());
  EXPECT_FALSE(quickOpen().panel()->isVisible());
  // While the palette shows, Command-O is the palette's; its quick-open row leads back.
  press(KeyCode::kO, Modifier::kCommand, "o");
  EXPECT_TRUE(quickOpen().isShowing());
  EXPECT_FALSE(controller_->commandPalettePanelController()->isShowing());
}

TEST_F(QuickOpenEndToEndTest, TheGlobalShortcutOpensOnTheScreenUnderThePointer) {
  auto& server = desktop_.server();
  auto screens = server.screens();
  // Copied from the main screen and placed directly above it, starting at that screen's top edge.
  // The visible part is 25 points shorter than the full frame.
  Screen second = screens[0];
  second.displayID = 2;
  second.frame = {0, screens[0].frame.maxY(), 1280, 800};
  second.visibleFrame = {0, screens[0].frame.maxY(), 1280, 775};
  screens.push_back(second);
  server.setScreens(screens);
  // Puts the pointer on the second screen, while the Notes window stays where it was.
  server.setMouseLocation({300, second.visibleFrame.midY()});
  press(KeyCode::kO, Modifier::kCommand | Modifier::kOption, "o");
  ASSERT_TRUE(quickOpen().isShowing());
  const Rect frame = quickOpen().panel()->frame();
  // The intersection equals the frame only if the whole panel lies within the visible part of the
  // second screen.
  EXPECT_EQ(second.visibleFrame.intersection(frame), frame) << "stacked above the main screen";
}

TEST_F(QuickOpenEndToEndTest, WithoutTheStoreThePanelSaysHowToGrantAccessAndStaysUsable) {
  controller_->stop();
  env_.runUntilIdle();
  // Fresh defaults drop the bookmark that `SetUp` saved for the real container.
  defaults_ = UserDefaults::inMemory();
  std::filesystem::create_directories(home_.file("elsewhere"));
  // The bookmark is for a folder that exists but holds no Notes store. The access check still says
  // yes, so the failure comes from the search itself.
  saveNotesDatabaseAccessBookmark(*FolderGrant::createBookmarkData(home_.file("elsewhere")),
                                  *defaults_);
  // False keeps the bookmark just saved from being replaced with the one for the real container.
  startController(false);
  openWithCommandO();
  EXPECT_EQ(state().errorMessage.peek(),
            "Grant Apple Notes database access in Settings to use Quick open.");
  EXPECT_EQ(controller_->statusMessage().peek(), "Could not search Apple Notes");
  EXPECT_TRUE(tester().exists(NodeQuery::text("Could not search Notes")));
  // Typed directly, because `typeQuery` waits for results and there are none to come.
  testing::typeKeys(desktop_, env_, "abc");
  EXPECT_EQ(state().query.peek(), "abc");
  EXPECT_TRUE(quickOpen().isShowing());
  press(KeyCode::kEscape);
  EXPECT_FALSE(quickOpen().isShowing());
}

TEST_F(QuickOpenEndToEndTest, ANoteWithoutANotesLinkSaysSoAndChangesNothingElse) {
  openWithCommandO();
  typeQuery("groceries");
  // A copy, so removing the identifier below leaves the panel's own list as it was.
  auto result = state().results.peek().front();
  ASSERT_NE(result.item.asNote(), nullptr);
  // `std::get` throws for a folder, so the check above has to come first.
  std::get<QuickOpenNote>(result.item.value).noteURLIdentifier.reset();
  const std::string before = shownNoteTitle();
  // Called directly with the altered copy; a key press would open the unaltered result in the
  // list.
  quickOpen().openResult(result);
  ASSERT_TRUE(settle(
      [&] { return controller_->statusMessage().peek() == "Could not open item in Apple Notes"; }));
  EXPECT_EQ(shownNoteTitle(), before);
  EXPECT_FALSE(quickOpen().isShowing());
}

TEST_F(QuickOpenEndToEndTest, TheToolbarAndTheLauncherStayAwayWhileItShows) {
  openWithCommandO();
  // Nine characters from the start select "Welcome t", the text the wait below looks for.
  notes_->setSelection({0, 9});
  // Once the selection has been read, two seconds on the manual clock: well past the toolbar's
  // and the launcher's delays.
  ASSERT_TRUE(settle([&] {
    const auto& context = controller_->notesAccessibilityContext().peek();
    return context && context->selectedText == "Welcome t";
  }));
  // 100 steps of 20 ms make the two seconds. Running the pending work between the steps lets a
  // timer that is started by another one fire within the same period.
  for (int step = 0; step < 100; ++step) {
    env_.runUntilIdle();
    env_.advance(20ms);
  }
  env_.runUntilIdle();
  EXPECT_FALSE(controller_->formattingToolbar()->toolbar()->isShowing());
  EXPECT_FALSE(controller_->aiLauncherController()->isVisible());
  EXPECT_TRUE(controller_->isAILauncherBlocked());

  // Once it is gone, the same kind of selection brings the toolbar.
  press(KeyCode::kEscape);
  EXPECT_FALSE(controller_->isAILauncherBlocked());
  // One character shorter than before, so that Notes has a new selection to report and not the
  // same one again.
  notes_->setSelection({0, 8});
  EXPECT_TRUE(settle([&] { return controller_->formattingToolbar()->toolbar()->isShowing(); }));
}

TEST_F(QuickOpenEndToEndTest, TheStatusMenuOpensItOnTheScreenUnderThePointer) {
  auto analytics = std::make_shared<RecordingAnalytics>();
  // The service is shared by the whole process, so the recorder is swapped for a client that does
  // nothing before the events are read.
  AnalyticsService::shared()->configure(analytics, true, true);
  auto statusItem = OndrelStatusItemController::create(
      controller_, std::make_shared<AppUpdateSettings>(false), [] {}, [] {}, [] {});
  auto& server = desktop_.server();
  server.setMouseLocation({1300, 100});  // on the main screen, away from the Notes window
  statusItem->showMenu();
  auto item = statusItem->lastOpenedMenu()->itemWithTitle("Quick Open");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->keyEquivalent, "o") << "the global shortcut, Option-Command-O";
  item->performAction();
  env_.runUntilIdle();
  ASSERT_TRUE(quickOpen().isShowing());
  // Placed by the screen's visible frame, not the Notes window.
  const Rect visible = server.screens()[0].visibleFrame;
  // Same rule as over the Notes window, but with the screen's visible frame as the area.
  EXPECT_DOUBLE_EQ(quickOpen().panel()->frame().midX(), visible.midX());
  EXPECT_DOUBLE_EQ(quickOpen().panel()->frame().maxY() - 40,
                   visible.maxY() - 0.13 * visible.height());
  ASSERT_TRUE(settle([&] { return state().hasPresentedResults.peek(); }));
  EXPECT_FALSE(state().results.peek().empty());
  statusItem->stop();

  // Opening a folder counts as a result opened, of its type.
  testing::typeKeys(desktop_, env_, "recipes");
  // Waits for exactly this one title, so the longer opening list cannot pass for the answer.
  ASSERT_TRUE(settle([&] { return resultTitles() == std::vector<std::string>{"Recipes"}; }));
  press(KeyCode::kReturn);
  ASSERT_TRUE(settle(
      [&] { return controller_->statusMessage().peek() == "Opened folder in Apple Notes"; }));
  AnalyticsService::shared()->configure(std::make_shared<NoOpAnalyticsClient>(), false, false);
  // Matches part of the name and returns the first hit. The pointer leads into the recorder's list
  // and stays valid because nothing is sent to the recorder any more.
  auto find = [&](std::string_view name) -> const AnalyticsParameters* {
    for (const auto& [sentName, parameters] : analytics->sent)
      if (sentName.find(name) != std::string::npos) return &parameters;
    return nullptr;
  };
  ASSERT_NE(find("quickOpenOpened"), nullptr);
  EXPECT_EQ(find("quickOpenOpened")->at("source"), "menuBar");
  ASSERT_NE(find("quickOpenResultOpened"), nullptr);
  EXPECT_EQ(find("quickOpenResultOpened")->at("resultType"), "folder");
}

}  // namespace
}  // namespace ondrel
