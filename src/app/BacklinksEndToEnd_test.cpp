// Backlinks and the outline of the open note on the simulated desktop, driven as a user would:
// the launcher's buttons, the palette, arrows, Return and Escape, another note, another
// application; the store is the simulated Notes' own NoteStore.sqlite.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "app/AppController.h"
#include "app/NotesEndToEndTestSupport.h"
#include "notes/backlinks/BacklinksQuery.h"
#include "platform/FolderGrant.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/EventTap.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/apps/TextApplication.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "preferences/FeatureSettings.h"
#include "system/AXReading.h"
#include "testing/DesktopEnvironment.h"
#include "testing/NoteStoreBuilder.h"
#include "testing/TemporaryDirectory.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using platform::notes::SimulatedNotes;
using testing::NoteStoreBuilder;
using ui::NodeQuery;

// The identifier is fixed because writeLibrary needs it twice: as Alpha's own identifier and
// inside the link that points to Alpha. If the two differed, no source would resolve to Alpha and
// SetUp would never see its count of 2.
constexpr std::string_view kAlphaID = "A1B2C3D4-0000-4000-8000-00000000000A";

platform::notes::Bytes bodyWith(platform::notes::NoteBody body) {
  return NoteStoreBuilder::encodeNoteBody(body);
}

// Alpha is linked from Bravo (an attachment its body embeds) and charlie (a link in its text);
// Delta's attachment is no longer in its body. Outline has a title, a heading and a subheading.
void writeLibrary(const std::filesystem::path& file, std::int64_t& outlineKey) {
  // Rows are added parents first, since each add call returns the key that later rows refer to.
  // Nothing reaches the disk until write at the end, so a note added after that call would be
  // missing from the store.
  NoteStoreBuilder builder;
  const auto account = builder.addAccount({"iCloud", "_owner1"});
  const auto folder = builder.addFolder({"Notes", account});
  // The owner part repeats the account's "_owner1", so the link names both the note and the
  // account that holds it.
  const std::string link = "applenotes:note/" + std::string(kAlphaID) + "?ownerIdentifier=_owner1";
  builder.addNote({"Alpha",
                   folder,
                   account,
                   std::string(kAlphaID),
                   true,
                   {},
                   bodyWith({"Alpha\nThe note others link to.", {}})});
  // The three escaped bytes are one character, U+FFFC, the placeholder an embedded object takes in
  // the text. Run lengths count characters, not bytes: "Bravo\n" is 6 and "see " is 4, which gives
  // the plain run of 10, and the object run covers the 1 that remains.
  platform::notes::NoteBody bravo{"Bravo\nsee \xEF\xBF\xBC", {}};
  bravo.runs.push_back({10, {}, false, {}, false, {}, {}});
  platform::notes::NoteBodyRun object;
  object.length = 1;
  object.attachmentIdentifier = "LINK-B";
  bravo.runs.push_back(object);
  const auto b = builder.addNote({"Bravo", folder, account, {}, true, {}, bodyWith(bravo)});
  // The attachment row carries the link, and its identifier "LINK-B" matches the run in Bravo's
  // body. Both halves are needed for a confirmed backlink; Delta below has the row alone.
  builder.addAttachment({b, "LINK-B", std::string(BacklinksQuery::kLinkTypeUTI), {}, {}, 0, link});
  // Here the link sits on the text itself, with no attachment row. "charlie\n" takes 8 characters
  // and "to alpha" another 8, so the second run covers exactly the linked words.
  platform::notes::NoteBody charlie{"charlie\nto alpha", {}};
  charlie.runs.push_back({8, {}, false, {}, false, {}, {}});
  platform::notes::NoteBodyRun linked;
  linked.length = 8;
  linked.link = link;
  charlie.runs.push_back(linked);
  builder.addNote({"charlie", folder, account, {}, true, {}, bodyWith(charlie)});
  const auto d = builder.addNote(
      {"Delta", folder, account, {}, true, {}, bodyWith({"Delta\nthe link was removed", {}})});
  // The row still links to Alpha, but no run in Delta's body mentions "LINK-D". Delta is therefore
  // neither listed nor counted in the badge, and shows up only as the 1 in the partial coverage.
  builder.addAttachment({d, "LINK-D", std::string(BacklinksQuery::kLinkTypeUTI), {}, {}, 0, link});
  namespace Style = platform::notes::NoteStyleType;
  platform::notes::NoteBody outline{"Outline\nIntro text\nPart one\nDetails\nbody\nPart two", {}};
  // Each length includes the line's newline, except for the last line, which has none. Added up,
  // the lines start at 0, 8, 19, 28, 36 and 41, and the outline test relies on these offsets: 28
  // for "Details" and 41 for "Part two". Changing the text means changing the lengths and those
  // expectations together.
  const std::pair<std::int64_t, std::optional<std::int64_t>> runs[] = {
      {8, Style::kTitle},      {11, std::nullopt}, {9, Style::kHeading},
      {8, Style::kSubheading}, {5, std::nullopt},  {8, Style::kHeading}};
  for (const auto& [length, style] : runs) {
    platform::notes::NoteBodyRun run;
    run.length = length;
    run.styleType = style;
    // Body lines have no style at all, which keeps "Intro text" and "body" out of the outline's
    // entries.
    run.hasParagraphStyle = style.has_value();
    outline.runs.push_back(run);
  }
  outlineKey = builder.addNote({"Outline", folder, account, {}, true, {}, bodyWith(outline)});
  builder.write(file);
}

// Every test starts with Alpha open in the simulated Notes, the controller running and the badge
// already at 2. Tests that damage the store depend on this, because they need a good index
// generation to have been built beforehand.
class BacklinksEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(home_.file("group.com.apple.notes"));
    // The library has to be on disk before the simulated Notes is created over the same file, as
    // the next step asks it to show "Alpha" from there.
    writeLibrary(home_.file("group.com.apple.notes/NoteStore.sqlite"), outlineKey_);
    notes_ =
        SimulatedNotes::create({.storeFile = home_.file("group.com.apple.notes/NoteStore.sqlite")});
    testing::bringUpNotesShowing(notes_, env_, "Alpha");
    AppController::Dependencies dependencies;
    dependencies.defaults = UserDefaults::inMemory();
    // The bookmark goes into the defaults before the dependencies are moved into the controller,
    // so access to the container folder is already granted when the controller starts.
    saveNotesDatabaseAccessBookmark(
        *FolderGrant::createBookmarkData(home_.file("group.com.apple.notes")),
        *dependencies.defaults);
    dependencies.notesContainerURL = home_.file("group.com.apple.notes");
    dependencies.verifyNotesDatabaseAccess = [](std::optional<NotesBookmarkData>) -> Task<bool> {
      co_return true;
    };
    dependencies.releaseAnnouncement.file = home_.file("ReleaseAnnouncement.json");
    controller_ = AppController::create(std::move(dependencies));
    controller_->start();
    // Waiting for 2 (Bravo and charlie) proves that the first index build has finished. Without it
    // a test could open the panel or alter the store while the build was still under way.
    ASSERT_TRUE(testing::driveUntil(
        env_, [&] { return badge() == std::optional<std::int64_t>(2); }, 50ms));
  }
  void TearDown() override {
    controller_->stop();
    env_.runUntilIdle();
  }

  // An empty result means that the launcher shows no count at all, which is different from a count
  // of zero. Tests expect it when Notes is not frontmost and when the result is stale.
  std::optional<std::int64_t> badge() {
    const auto& value = controller_->aiLauncherController()->badgeModel->backlinksBadge.peek();
    return value ? std::optional(value->count) : std::nullopt;
  }
  BacklinksPanelController& panel() { return *controller_->backlinksFlow()->panel(); }
  TableOfContentsPanelController& outline() { return *controller_->tableOfContents()->panel(); }
  std::vector<std::string> listedTitles() {
    std::vector<std::string> titles;
    for (const auto& source : panel().state->sources.peek()) titles.push_back(source.source->title);
    return titles;
  }
  // The key goes through the window server, so it lands wherever a real key press would. Running
  // until idle lets its effects settle, but a collapse still needs env_.advance to finish.
  void press(std::uint16_t key, ModifierFlags flags = 0,
             std::optional<std::string> characters = std::nullopt) {
    desktop_.server().pressKey(key, flags, std::move(characters));
    env_.runUntilIdle();
  }
  // The launcher hides while the backlinks panel is open, so this waits for it to come back before
  // tapping. The button's id is "launcher-" followed by the action's raw value.
  void clickLauncher(AILauncherAction action) {
    auto& launcher = *controller_->aiLauncherController();
    ASSERT_TRUE(testing::driveUntil(
        env_, [&] { return launcher.isVisible(); }, 50ms));
    ui::ViewTester tester(*launcher.hostingView(), env_);
    ASSERT_TRUE(tester.tap(NodeQuery::id("launcher-" + std::string(rawValue(action)))));
    env_.runUntilIdle();
  }
  void openBacklinksFromLauncher() {
    clickLauncher(AILauncherAction::backlinks);
    ASSERT_TRUE(panel().isPresented());
    ASSERT_TRUE(testing::driveUntil(
        env_,
        [&] {
          // Loaded alone is not enough: a panel can show an earlier result while a refresh is
          // still running. Waiting for both conditions means that the list and coverage read
          // afterwards are the final ones.
          return panel().state->status.peek().isLoaded() && !panel().state->isRefreshing.peek();
        },
        50ms));
  }
  // The answer comes from the simulated Notes rather than the controller, so it shows what a jump
  // really did there.
  std::optional<std::string> selectedTitle() {
    const auto key = notes_->selectedNoteKey();
    if (!key) return std::nullopt;
    return notes_->note(*key)->title;
  }

  // Members are destroyed in reverse order, so the controller and Notes go first, then the
  // temporary directory, the desktop and last the environment they all run on. Keep env_ at the
  // top when adding members.
  TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  testing::TemporaryDirectory home_;
  std::int64_t outlineKey_ = 0;
  std::shared_ptr<SimulatedNotes> notes_;
  std::shared_ptr<AppController> controller_;
};

TEST_F(BacklinksEndToEndTest, TheLaunchersCountOpensThePanelAtTheCapsuleAndASourceOpensInNotes) {
  // Read before the panel opens, because the launcher is hidden afterwards. The inset of 12 on
  // each side takes the launcher's frame down to the capsule itself.
  const Rect capsule = controller_->aiLauncherController()->currentFrame().insetBy(12, 12);
  openBacklinksFromLauncher();
  EXPECT_FALSE(controller_->aiLauncherController()->isVisible());
  const Rect frame = panel().panel()->frame();
  EXPECT_DOUBLE_EQ(frame.maxX() - 40, capsule.maxX());  // the card's corner meets the capsule's
  EXPECT_DOUBLE_EQ(frame.minY() + 40, capsule.minY());
  // The window is larger than the card by 40 on each side, the same 40 as in the two checks above,
  // so a card of 162 makes a window of 242.
  EXPECT_DOUBLE_EQ(frame.height(), 162 + 80);
  EXPECT_TRUE(panel().panel()->isKeyWindow());
  EXPECT_EQ(listedTitles(), (std::vector<std::string>{"Bravo", "charlie"}));
  // Delta's link is not confirmed by its body: it counts against Alpha's coverage only.
  EXPECT_EQ(panel().state->status.peek(),
            BacklinksPanelStatus::loaded(BacklinksCoverage::partial(1)));
  const auto shown = testing::shownTexts(*panel().hostingView(), env_);
  EXPECT_NE(shown.find("Backlinks\n2\n"), std::string::npos) << shown;
  // The escaped bytes are the single character U+203A, which separates the account's name from the
  // folder's.
  EXPECT_NE(shown.find("iCloud \xE2\x80\xBA Notes"), std::string::npos) << shown;

  press(KeyCode::kDownArrow);
  press(KeyCode::kDownArrow);
  // The two Downs end on the second row, so Return opens charlie and not the first source.
  press(KeyCode::kReturn);
  EXPECT_FALSE(panel().isPresented());
  EXPECT_FALSE(panel().panel()->isVisible());
  EXPECT_EQ(selectedTitle(), "charlie");
  EXPECT_EQ(controller_->statusMessage().peek(), "Opened backlink source");
}

TEST_F(BacklinksEndToEndTest, ThePaletteCommandShowsThePanelAndEscapeCollapsesItIntoTheLauncher) {
  // The shortcut is watched through an event tap. Pressing Command-K before the tap is enabled and
  // active could leave the palette closed.
  ASSERT_TRUE(env_.runUntil([&] {
    return controller_->keyboardMonitor()->isEventTapEnabled() &&
           EventSystem::shared().activeTapCount() > 0;
  }));
  press(KeyCode::kK, Modifier::kCommand, "k");
  ASSERT_TRUE(controller_->commandPalettePanelController()->isShowing());
  for (char c : std::string("backlinks")) press(*KeyCode::keyCodeFor(c), 0, std::string(1, c));
  // Return runs whichever command is selected, so the test first waits until the typed text has
  // selected show-backlinks and that command has become available.
  ASSERT_TRUE(testing::driveUntil(
      env_,
      [&] {
        const auto selected =
            controller_->commandPalettePanelController()->state->selectedCommand();
        return selected && selected->id == "show-backlinks" &&
               selected->availability.kind == CommandPaletteCommandAvailability::Kind::available;
      },
      50ms));
  press(KeyCode::kReturn);
  ASSERT_TRUE(testing::driveUntil(
      env_, [&] { return panel().state->status.peek().isLoaded(); }, 50ms));
  EXPECT_FALSE(controller_->commandPalettePanelController()->isShowing());
  EXPECT_EQ(listedTitles(), (std::vector<std::string>{"Bravo", "charlie"}));

  press(KeyCode::kEscape);
  EXPECT_TRUE(panel().isPresented());
  // Right after Escape the panel is still presented. It is either collapsing towards the launcher
  // or has no launcher frame to collapse into; the 300 ms that follow let the collapse end.
  EXPECT_TRUE(panel().state->isDismissing.peek() || !panel().launcherFrame());
  env_.advance(300ms);
  env_.runUntilIdle();
  EXPECT_FALSE(panel().isPresented());
  EXPECT_TRUE(testing::driveUntil(
      env_, [&] { return controller_->aiLauncherController()->isVisible(); }, 50ms));
}

TEST_F(BacklinksEndToEndTest, KeysTypedWhileThePanelCollapsesReachTheNote) {
  openBacklinksFromLauncher();
  press(KeyCode::kEscape);
  ASSERT_TRUE(panel().state->isDismissing.peek());
  const auto before = notes_->editorText();
  testing::typeKeys(desktop_, env_, "x");
  // The panel is still presented at this point, yet the key must go to the editor: its text grows
  // by exactly the one typed character.
  EXPECT_EQ(notes_->editorText().size(), before.size() + 1);
  env_.advance(300ms);
  env_.runUntilIdle();
  EXPECT_FALSE(panel().isPresented());
}

TEST_F(BacklinksEndToEndTest, AnotherNoteOrNotesInTheBackClosesThePanel) {
  openBacklinksFromLauncher();
  std::int64_t bravo = 0;
  for (const auto& note : notes_->notes()) {
    if (note.title == "Bravo") bravo = note.key;
  }
  // The user moves to another note in the note list.
  notes_->focusNoteList();
  env_.advance(400ms);  // past the hold of event-driven refreshes that opening the panel set
  env_.runUntilIdle();
  ASSERT_TRUE(panel().isPresented());
  // With the note list focused, this row change is observed, and that is what closes the panel. A
  // later test makes the same change with the editor focused, where it goes unobserved.
  notes_->showNote(bravo);
  ASSERT_TRUE(testing::driveUntil(
      env_, [&] { return !panel().isPresented(); }, 50ms));
  EXPECT_FALSE(controller_->backlinksFlow()->state().followsCurrentNote);
  // Closing also ends the flow's own work: it no longer follows the current note and holds no
  // request whose late answer could fill a closed panel.
  EXPECT_FALSE(controller_->backlinksFlow()->state().requestID);

  notes_->focusEditor();
  env_.runUntilIdle();
  openBacklinksFromLauncher();
  auto editor = std::make_shared<apps::TextApplication>();
  Workspace::shared().launch(editor);
  editor->activate();
  ASSERT_TRUE(env_.runUntil([&] { return !controller_->isNotesFrontmost().peek(); }));
  EXPECT_FALSE(panel().isPresented());
  EXPECT_EQ(badge(), std::nullopt);
}

TEST_F(BacklinksEndToEndTest, ANoteChangeNobodyReportedStillShowsTheOpenNotesBacklinks) {
  // With the editor focused, the list's row change is not observed: the resolver still holds
  // Alpha when the panel opens, Notes answers Bravo, and the panel shows Bravo's backlinks.
  for (const auto& note : notes_->notes()) {
    if (note.title == "Bravo") ASSERT_TRUE(notes_->showNote(note.key));
  }
  env_.runUntilIdle();
  openBacklinksFromLauncher();
  ASSERT_TRUE(panel().state->target.peek());
  EXPECT_EQ(panel().state->target.peek()->title, "Bravo");
  // Every link in the library points to Alpha, so Bravo has no sources. An empty list together
  // with a loaded status tells this apart from a panel that is still loading or has failed.
  EXPECT_TRUE(listedTitles().empty());
  EXPECT_TRUE(panel().state->status.peek().isLoaded());
}

TEST_F(BacklinksEndToEndTest, TheOutlineSelectsTheCaretsHeadingCollapsesAndJumps) {
  notes_->showNote(outlineKey_);
  notes_->focusEditor();
  // Offset 39 lies in the "body" line, which spans 36 to 40. The nearest heading above it is
  // "Details" at 28, so that is the entry expected to be selected.
  notes_->setSelection({39, 0});  // inside "Details", under "Part one"
  env_.runUntilIdle();
  clickLauncher(AILauncherAction::tableOfContents);
  ASSERT_TRUE(testing::driveUntil(
      env_, [&] { return outline().isPresented(); }, 10ms));
  EXPECT_EQ(controller_->statusMessage().peek(), "Table of contents opened");
  std::vector<std::string> titles;
  for (const auto& entry : outline().state->entries.peek()) titles.push_back(entry.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Outline", "Part one", "Details", "Part two"}));
  EXPECT_EQ(outline().state->selectedEntryID.peek(), 28);  // "Details"
  // The height is 52 of fixed content, four rows of 30 and the 80 of window margin, 252 in all.
  // Another heading in the note would add 30.
  EXPECT_DOUBLE_EQ(outline().panel()->frame().height(), 52 + 4 * 30 + 80);

  press(KeyCode::kUpArrow);  // "Part one"
  // Collapsing "Part one" hides only "Details" beneath it, so 4 visible entries become 3; Right
  // brings it back. The selection stays on "Part one", from where two Downs reach "Part two".
  press(KeyCode::kLeftArrow);
  EXPECT_EQ(outline().state->visibleEntries().size(), 3u);
  press(KeyCode::kRightArrow);
  EXPECT_EQ(outline().state->visibleEntries().size(), 4u);
  press(KeyCode::kDownArrow);
  press(KeyCode::kDownArrow);  // "Part two"
  press(KeyCode::kReturn);
  EXPECT_FALSE(outline().isPresented());
  EXPECT_EQ(controller_->statusMessage().peek(), "Jumped to header");
  EXPECT_EQ(notes_->editorSelection().location, 41);

  // The caret is read back through Accessibility where the jump put it.
  const auto editor = controller_->accessibilityMonitor()->resolveNotesEditorElement();
  ASSERT_TRUE(editor);
  const auto range = readSelectedTextRange(*editor).value;
  ASSERT_TRUE(range);
  EXPECT_EQ(range->location, 41);

  // An edit above a heading since the snapshot: the jump is refused and the caret stays.
  clickLauncher(AILauncherAction::tableOfContents);
  ASSERT_TRUE(testing::driveUntil(
      env_, [&] { return outline().isPresented(); }, 10ms));
  notes_->setSelection({0, 0});
  // The event is handed straight to Notes because a key sent through the window server would go to
  // the open outline. The "z" typed at 0 moves every later offset by one, so the snapshot's
  // positions no longer fit the text.
  notes_->handleKeyEvent(Event::keyDown(*KeyCode::keyCodeFor('z'), 0, "z"));
  env_.runUntilIdle();
  ASSERT_TRUE(outline().isPresented());
  press(KeyCode::kDownArrow);
  press(KeyCode::kReturn);
  EXPECT_EQ(controller_->statusMessage().peek(), "Could not jump to header");
  // The caret is where typing left it, just after the "z", and not at a heading's offset.
  EXPECT_EQ(notes_->editorSelection().location, 1);
}

// The store is changed behind the index's back, as another Notes version would leave it.
void execute(const std::filesystem::path& file, const std::string& sql) {
  // This is a separate connection to the store, so neither Notes nor the index is told about the
  // change. Tests call markDirty afterwards to make the index read the store again.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
  sqlite3_free(error);
  sqlite3_close(db);
}

TEST_F(BacklinksEndToEndTest, AFailedRebuildKeepsTheLastGenerationAndAStoreWithoutAColumnSaysSo) {
  const auto store = home_.file("group.com.apple.notes/NoteStore.sqlite");
  // Without this column the rebuild fails, while the generation built during SetUp stays in
  // memory. That is why both sources are still listed below, marked as stale.
  execute(store, "ALTER TABLE ZICCLOUDSYNCINGOBJECT DROP COLUMN ZTOKENCONTENTIDENTIFIER");
  controller_->backlinksIndex()->markDirty();  // as the next note change or activation does
  openBacklinksFromLauncher();
  EXPECT_EQ(listedTitles(), (std::vector<std::string>{"Bravo", "charlie"}));
  EXPECT_TRUE(std::get<BacklinksPanelStatus::Loaded>(panel().state->status.peek().value)
                  .coverage.isStale());
  EXPECT_EQ(badge(), std::nullopt);  // a stale result has no count
  // The panel has to finish collapsing first, since the launcher's button is needed again for the
  // second half.
  press(KeyCode::kEscape);
  env_.advance(300ms);
  env_.runUntilIdle();

  // Nothing cached, as after a restart: the store's own failure is the message.
  controller_->backlinksIndex()->reset();
  clickLauncher(AILauncherAction::backlinks);
  ASSERT_TRUE(testing::driveUntil(
      env_,
      [&] {
        // Loading also counts as not loaded, so it is ruled out separately; otherwise the wait
        // could end before the failure arrives.
        return !panel().state->status.peek().isLoaded() &&
               panel().state->status.peek() != BacklinksPanelStatus::loading();
      },
      50ms));
  EXPECT_EQ(panel().state->status.peek(),
            BacklinksPanelStatus::unavailable(
                "This Apple Notes database version does not support backlinks yet."));
  const auto shown = testing::shownTexts(*panel().hostingView(), env_);
  EXPECT_NE(shown.find("Backlinks are unavailable"), std::string::npos) << shown;
}

TEST_F(BacklinksEndToEndTest, ASourceWhoseBodyIsGoneIsShownAsLastKnown) {
  const auto store = home_.file("group.com.apple.notes/NoteStore.sqlite");
  // Only the body is cleared, through the data row that Bravo's note row points to. The note and
  // its attachment row remain, so the link is still known but can no longer be confirmed.
  execute(store,
          "UPDATE ZICNOTEDATA SET ZDATA = NULL WHERE Z_PK = (SELECT ZNOTEDATA FROM "
          "ZICCLOUDSYNCINGOBJECT WHERE ZTITLE1 = 'Bravo')");
  controller_->backlinksIndex()->markDirty();
  openBacklinksFromLauncher();
  ASSERT_EQ(listedTitles(), (std::vector<std::string>{"Bravo", "charlie"}));
  EXPECT_TRUE(panel().state->sources.peek()[0].isStale);
  const auto shown = testing::shownTexts(*panel().hostingView(), env_);
  EXPECT_NE(shown.find("Last known"), std::string::npos) << shown;
  // Only charlie is confirmed, so the count drops from 2 to 1 although two rows are listed. One
  // stale source lowers the count, whereas a stale result as a whole removes it.
  EXPECT_EQ(badge(), std::optional<std::int64_t>(1));
}

}  // namespace
}  // namespace ondrel
