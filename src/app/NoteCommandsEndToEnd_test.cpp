// The palette's commands on the selected note, on the simulated desktop: Command-K in Notes, a
// command chosen, the clipboard, the save panel and the files as the user finds them. The Notes
// scripts run against the simulated Notes; a test can make the body script fail or hold it.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "app/AppController.h"
#include "app/NotesEndToEndTestSupport.h"
#include "navigation/QuickOpenPreview.h"
#include "notes/NotesQuickOpenService.h"
#include "notes/content/NoteExportService.h"
#include "notes/content/NotesContentService.h"
#include "platform/Files.h"
#include "platform/FolderGrant.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/EventTap.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/SavePanel.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "preferences/FeatureSettings.h"
#include "testing/CommandOutput.h"
#include "testing/DesktopEnvironment.h"
#include "testing/NoteStoreBuilder.h"
#include "testing/TemporaryDirectory.h"
#include "ui/markdown/MarkdownDocument.h"

namespace ondrel {
namespace {

using namespace platform;
using platform::notes::SimulatedNotes;
using namespace std::chrono_literals;

// Binary mode keeps the bytes as they are on disk, so the result can be compared with exported
// text and PDF headers. A file that cannot be opened reads as an empty string and shows up as a
// failed comparison.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The dash makes pdftotext write to standard output, which is what is returned, and its error
// messages are dropped so they cannot be taken for text of the document. The single quotes keep a
// path with spaces, such as "Welcome to Notes.pdf", one argument.
std::string pdfText(const std::filesystem::path& path) {
  return testing::commandOutput("pdftotext '" + path.string() + "' - 2>/dev/null");
}

// Runs a full AppController against the simulated Notes, with one layer put between them: the
// script runner built in SetUpShowing. It records each script and obeys the three flags below,
// which is how a test holds, fails or empties an answer. A test usually goes through choose(),
// waits with idle(), then reads the clipboard, the folder or the palette's state.
class NoteCommandsEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override { SetUpShowing("Welcome to Notes"); }
  // Takes the title of the note to show, so a derived fixture can start on another note by
  // overriding SetUp and calling this instead of the base SetUp.
  void SetUpShowing(const std::string& title) {
    testing::bringUpNotesShowing(notes_, env_, title);
    // The user granted the Notes store folder earlier.
    auto grant = FolderGrant::createBookmarkData(notesFolder());
    ASSERT_TRUE(grant);
    // The bookmark is in the defaults before the controller is created from them. The wait at the
    // end of this method requires hasNotesDatabaseAccess, so without the saved grant no test would
    // begin.
    saveNotesDatabaseAccessBookmark(*grant, *defaults_);
    AppController::Dependencies dependencies;
    dependencies.defaults = defaults_;
    dependencies.notesContainerURL = notesFolder();
    dependencies.releaseAnnouncement.file = home_.file("ReleaseAnnouncement.json");
    // The default runner is kept so that scripts not stopped by a flag still go to the simulated
    // Notes.
    auto run = NotesContentService::defaultExecuteScript();
    // This lambda is a coroutine, and its captures live in the closure, not in the coroutine's own
    // frame. The closure therefore has to outlive a script that is still suspended in the hold
    // loop.
    dependencies.notesContent = std::make_shared<NotesContentService>(
        [this, run](std::string script) -> Task<std::optional<std::string>> {
          const bool isBody = script == NotesContentService::selectedNoteBodyScript();
          // The script is recorded before any wait. A test can then count "body" entries to learn
          // that a command has reached the script and is being held there.
          scripts_.push_back(isBody ? "body" : script);
          // The hold comes first, and the other flags are read after it ends, so a value set while
          // the script is held still decides its answer. No selection wins over failure: with both
          // set the result is nullopt and nothing is thrown. Scripts other than the body one know
          // neither hold nor failure, but they too answer nullopt without a selection.
          if (isBody) {
            while (holdBody_) co_await sleepFor(10ms);
            if (noSelection_) co_return std::nullopt;
            if (failBody_) throw NotesContentError::appleScriptError("Notes got an error.");
          } else if (noSelection_) {
            co_return std::nullopt;
          }
          co_return co_await run(std::move(script));
        });
    controller_ = AppController::create(std::move(dependencies));
    controller_->start();
    // Tests begin once the controller has seen the Notes window and opened the store. The frame is
    // needed later as well: the save panel test dereferences windowFrame to aim its click.
    ASSERT_TRUE(env_.runUntil([&] {
      const auto& context = controller_->notesAccessibilityContext().peek();
      return context && context->windowFrame && controller_->hasNotesDatabaseAccess().peek();
    }));
  }
  // The controller is stopped and the loop drained while the other members still exist. The save
  // panel script is cleared because it is static state whose closure holds this fixture's pointer
  // and would otherwise remain set for the next test.
  void TearDown() override {
    controller_->stop();
    env_.runUntilIdle();
    SavePanel::clearScript();
  }
  // Called from the initializer of notes_ too, so it may rely on home_ and nothing declared after
  // it.
  std::filesystem::path notesFolder() const { return home_.file("group.com.apple.notes"); }
  CommandPalettePanelController& palette() { return *controller_->commandPalettePanelController(); }
  CommandPalettePanelState& state() { return *palette().state; }
  void press(std::uint16_t key, ModifierFlags flags = 0,
             std::optional<std::string> characters = std::nullopt) {
    desktop_.server().pressKey(key, flags, std::move(characters));
    env_.runUntilIdle();
  }
  // Command-K in Notes, then the command found by `query` and Return once the selected note is
  // known.
  void choose(const std::string& query) {
    openPalette();
    run(query);
  }
  // Leaves the palette showing with the selection known. The key is pressed after the event tap is
  // active, since a press before that would not pass through it. A failed ASSERT in this helper
  // returns from the helper alone, and the calling test goes on, already marked as failed.
  void openPalette() {
    ASSERT_TRUE(env_.runUntil([&] {
      return controller_->keyboardMonitor()->isEventTapEnabled() &&
             EventSystem::shared().activeTapCount() > 0;
    }));
    // A palette still open from an earlier command is used as it stands.
    if (!palette().isShowing()) press(KeyCode::kK, Modifier::kCommand, "k");
    ASSERT_TRUE(palette().isShowing());
    // Return must not come while the selection is still being checked, or the command would be run
    // against an unknown note.
    ASSERT_TRUE(env_.runUntil([&] {
      return controller_->commandPalette()->commandPaletteSelectionState().peek() !=
             CommandPaletteSelectionState::checking;
    }));
  }
  // Types into the palette as it is. After a command that leaves the palette open, tests either
  // press Return alone to repeat it or close the palette with Escape before choosing another.
  void run(const std::string& query) {
    testing::typeKeys(desktop_, env_, query);
    ASSERT_FALSE(state().commands.peek().empty());
    press(KeyCode::kReturn);
  }
  // The 20ms step is longer than the 10ms sleep of a held body script, so that script gets to look
  // at its flag again between checks.
  bool settle(const std::function<bool()>& done) { return testing::driveUntil(env_, done, 20ms); }
  // Waits for the slot that holds the running command's ID to be empty. Copies use this slot as
  // well as exports. An empty slot says that nothing is running, not that the command succeeded,
  // so tests check the outcome separately.
  bool idle() {
    return settle([&] { return !controller_->noteCommands()->commandPaletteExportTaskID(); });
  }
  std::optional<std::string> clipboard() {
    return Pasteboard::general().string(Pasteboard::kString);
  }
  // The selected note's Markdown as the export writes it.
  std::string selectedNoteMarkdown() {
    // Asks through a NotesContentService of its own, not the controller's, so the flags do not
    // affect it and scripts_ gains no entry. The coroutine writes to a local by reference, hence
    // the wait before it is read. EXPECT is used because ASSERT cannot return from a function with
    // a result. Without a body the result is empty.
    std::optional<NotesNoteBody> body;
    auto task = spawnOnMain(
        [&]() -> Task<void> { body = co_await NotesContentService().selectedNoteBody(); });
    EXPECT_TRUE(env_.runUntil([&] { return task.isDone(); }));
    if (!body) return {};
    auto file = NoteExportService::exportNote(body->title, body->html, NoteExportFormat::markdown);
    return std::string(file.bytes.begin(), file.bytes.end());
  }
  // Answers the save panel in code, so no window has to be operated. The title and the suggested
  // name are recorded before the answer is given, also for a cancel. The chosen file is the folder
  // plus the suggested name: "Welcome to Notes.md" lands in that folder under that name.
  void scriptSavePanel(std::filesystem::path folder, ModalResponse response = kModalResponseOK) {
    SavePanel::script([this, folder, response](SavePanel& panel) {
      savePanelTitles_.push_back(panel.title);
      suggestedNames_.push_back(panel.nameFieldStringValue);
      panel.url = folder / panel.nameFieldStringValue;
      return response;
    });
  }

  TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  // home_ is declared before notes_, whose initializer calls notesFolder() and through it home_.
  // On destruction the order is reversed, so the controller goes before the simulated Notes and
  // the folder.
  testing::TemporaryDirectory home_;
  std::shared_ptr<UserDefaults> defaults_ = UserDefaults::inMemory();
  std::shared_ptr<SimulatedNotes> notes_ =
      SimulatedNotes::create({.storeFile = notesFolder() / "NoteStore.sqlite"});
  std::shared_ptr<AppController> controller_;
  // Scripts in the order they were asked for: the word "body" for the selected note's body script,
  // the script's own text for others. It grows over the whole test and is not reset between
  // commands.
  std::vector<std::string> scripts_;
  // These three flags are read each time a script runs, so changing one affects the next script,
  // or a held one as soon as it is released.
  bool failBody_ = false;
  bool holdBody_ = false;
  bool noSelection_ = false;
  // Filled by the closure from scriptSavePanel, one entry in each list for each panel answered.
  // Empty lists mean that the scripted panel was not opened.
  std::vector<std::string> savePanelTitles_;
  std::vector<std::string> suggestedNames_;
};

TEST_F(NoteCommandsEndToEndTest, CopiesTheNoteAsMarkdownFromTheScriptAndElseFromTheStore) {
  // The expected text is taken before the command runs, and the check for the heading below rules
  // out an empty string matching an empty clipboard.
  const std::string markdown = selectedNoteMarkdown();
  ASSERT_NE(markdown.find("# Welcome to Notes"), std::string::npos) << markdown;
  choose("copy note as markdown");
  ASSERT_TRUE(idle());
  EXPECT_EQ(clipboard(), markdown);
  EXPECT_FALSE(palette().isShowing());
  EXPECT_EQ(controller_->commandFeedbackPanelController()->message(), "Copied Markdown");
  EXPECT_TRUE(controller_->commandFeedbackPanelController()->panel()->isVisible());
  EXPECT_EQ(controller_->statusMessage().peek(), "Copied Markdown");

  // The body script fails: the store's text of the same note is copied, formatted as it is.
  failBody_ = true;
  // Without this the Markdown of the first copy would still be there, and a second copy that did
  // nothing would look like a success.
  Pasteboard::general().clearContents();
  choose("copy note as markdown");
  ASSERT_TRUE(idle());
  auto copied = clipboard();
  ASSERT_TRUE(copied) << state().errorMessage.peek().value_or("");
  // rfind with position 0 can match at the start alone, so this tests a prefix. The store's text
  // is not compared whole with the script's text, as the two sources may format the note
  // differently.
  EXPECT_EQ(copied->rfind("# Welcome to Notes\n\n", 0), 0u) << *copied;
  EXPECT_NE(copied->find("Write anything here."), std::string::npos) << *copied;
  EXPECT_EQ(controller_->statusMessage().peek(), "Copied Markdown");
  EXPECT_FALSE(palette().isShowing());
}

TEST_F(NoteCommandsEndToEndTest, CopiesTheNotesLinkOfTheSelectedNote) {
  choose("deeplink");
  ASSERT_TRUE(idle());
  const auto selected = notes_->note(*notes_->selectedNoteKey());
  EXPECT_EQ(clipboard(), "applenotes://showNote?identifier=" + selected->identifier);
  EXPECT_EQ(controller_->statusMessage().peek(), "Copied Deeplink");
  EXPECT_FALSE(palette().isShowing());

  // A note made after the index was read has a link too: the index is read once more for it.
  ASSERT_TRUE(notes_->clickMenuItem("File", "New Note"));
  env_.runUntilIdle();
  testing::typeKeys(desktop_, env_, "Fresh idea");
  // The title follows what is typed, so the test waits for the whole phrase to arrive. The link is
  // then asked for the new selection, not for the note selected before.
  ASSERT_TRUE(
      settle([&] { return notes_->note(*notes_->selectedNoteKey())->title == "Fresh idea"; }));
  choose("deeplink");
  ASSERT_TRUE(idle());
  const auto fresh = notes_->note(*notes_->selectedNoteKey());
  EXPECT_EQ(clipboard(), "applenotes://showNote?identifier=" + fresh->identifier)
      << state().errorMessage.peek().value_or("");
}

TEST_F(NoteCommandsEndToEndTest, ExportsMarkdownAndPDFToTheFileChosenInTheSavePanel) {
  testing::TemporaryDirectory folder;
  const std::string markdown = selectedNoteMarkdown();
  scriptSavePanel(folder.path());
  choose("export markdown");
  ASSERT_TRUE(idle());
  EXPECT_EQ(readFile(folder.file("Welcome to Notes.md")), markdown);
  EXPECT_EQ(controller_->statusMessage().peek(), "Exported Markdown");
  EXPECT_EQ(controller_->commandFeedbackPanelController()->message(), "Exported Markdown");
  EXPECT_FALSE(palette().isShowing());
  EXPECT_FALSE(controller_->commandPalette()->isCommandPaletteExportSavePanelPresented());

  // The Markdown copy is the same text as the file.
  choose("copy note as markdown");
  ASSERT_TRUE(idle());
  EXPECT_EQ(clipboard(), markdown);

  scriptSavePanel(folder.path());
  choose("export pdf");
  ASSERT_TRUE(idle());
  // Exactly two entries also show that the Markdown copy made between the exports opened no panel.
  EXPECT_EQ(savePanelTitles_, (std::vector<std::string>{"Export Markdown", "Export PDF"}));
  EXPECT_EQ(readFile(folder.file("Welcome to Notes.pdf")).rfind("%PDF-", 0), 0u);
  EXPECT_NE(pdfText(folder.file("Welcome to Notes.pdf")).find("Welcome to Notes"),
            std::string::npos);
  EXPECT_EQ(controller_->statusMessage().peek(), "Exported PDF");
}

TEST_F(NoteCommandsEndToEndTest, TheSavePanelIsAWindowTheUserAnswers) {
  testing::TemporaryDirectory folder;
  choose("export markdown");
  // No script is set here, so the panel appears as a window and the export waits for it. idle()
  // would not do at this point, because the command still holds its slot until the panel is
  // answered.
  ASSERT_TRUE(settle([] { return !SavePanel::shownPanels().empty(); }));
  auto* panel = SavePanel::shownPanels().front();
  EXPECT_TRUE(panel->window()->isKeyWindow());
  EXPECT_TRUE(palette().isShowing()) << "the palette waits behind the panel";
  EXPECT_TRUE(palette().keepsPresentedOnResignKey);
  EXPECT_EQ(panel->effectivePrompt(), "Export");
  EXPECT_EQ(desktop_.application().modalWindow(), panel->window());
  // While the panel is up a click elsewhere does not close the palette under it.
  const Rect notesWindow = *controller_->notesAccessibilityContext().peek()->windowFrame;
  // The point lies inside the Notes window, halfway across and 20 from its minY edge.
  desktop_.server().click({notesWindow.midX(), notesWindow.minY() + 20});
  env_.runUntilIdle();
  ASSERT_TRUE(palette().isShowing());
  ASSERT_FALSE(SavePanel::shownPanels().empty());
  // The folder is set on the open panel and the name left as suggested, so Return saves "Welcome
  // to Notes.md" there.
  panel->directoryURL = folder.path();
  press(KeyCode::kReturn);
  ASSERT_TRUE(idle());
  EXPECT_TRUE(std::filesystem::exists(folder.file("Welcome to Notes.md")));
  EXPECT_FALSE(palette().keepsPresentedOnResignKey);
  EXPECT_FALSE(palette().isShowing());
  EXPECT_EQ(desktop_.application().modalWindow(), nullptr);
}

TEST_F(NoteCommandsEndToEndTest, ANewerCommandOrClosingThePaletteCancelsTheRunningOne) {
  Pasteboard::general().clearContents();
  // A known text on the clipboard makes a late write visible: if the cancelled copy still went
  // through, "before" would be gone.
  Pasteboard::general().setString("before", Pasteboard::kString);
  holdBody_ = true;
  choose("copy note as markdown");
  // The copy must have reached the held script before Escape is pressed. Otherwise the test could
  // cancel a command that had not yet asked Notes for anything.
  ASSERT_TRUE(settle([&] { return std::ranges::count(scripts_, "body") == 1; }));
  const auto first = controller_->noteCommands()->commandPaletteExportTaskID();
  ASSERT_TRUE(first);
  EXPECT_TRUE(state().isWorking.peek());

  // Escape closes the palette: the held copy ends without a trace once Notes answers.
  controller_->setStatusMessage("marker");
  press(KeyCode::kEscape);
  EXPECT_FALSE(controller_->noteCommands()->commandPaletteExportTaskID());
  holdBody_ = false;
  // The held script sleeps 10ms at a time, so advancing 20ms lets it wake, see the cleared flag
  // and return its body to the cancelled command. The checks after this would mean little if the
  // script were still asleep.
  env_.advance(20ms);
  env_.runUntilIdle();
  EXPECT_EQ(clipboard(), "before");
  EXPECT_EQ(controller_->statusMessage().peek(), "marker");

  // A deeplink copy started while a Markdown copy waits takes the slot; the older one, answered
  // later, changes nothing.
  holdBody_ = true;
  choose("copy note as markdown");
  // The count is 2 because scripts_ still holds the entry from the first copy.
  ASSERT_TRUE(settle([&] { return std::ranges::count(scripts_, "body") == 2; }));
  ASSERT_TRUE(controller_->noteCommands()->commandPaletteExportTaskID());
  // Called directly and not through the palette, so the Markdown copy is replaced by the newer
  // command and not by the palette closing. The deeplink copy does not need the body script and
  // can finish while that one is held.
  auto deeplink = spawnOnMain(
      [this]() -> Task<void> { co_await controller_->noteCommands()->copySelectedNoteDeeplink(); });
  ASSERT_TRUE(settle([&] { return deeplink.isDone(); }));
  // The older copy is still held at this moment. An empty slot therefore shows both that the newer
  // command took it over and that it released it when done.
  EXPECT_FALSE(controller_->noteCommands()->commandPaletteExportTaskID())
      << "the newer command cleared its own";
  const std::string link = *clipboard();
  EXPECT_EQ(link.rfind("applenotes://showNote?identifier=", 0), 0u);
  // Set after the deeplink copy has written its own status, so a later change could come from the
  // older copy alone.
  controller_->setStatusMessage("marker");
  holdBody_ = false;
  // The slot is already empty, so this returns without waiting for the older script. The advance
  // below is what lets that script finish.
  ASSERT_TRUE(idle());
  env_.advance(20ms);
  env_.runUntilIdle();
  EXPECT_EQ(clipboard(), link);
  EXPECT_EQ(controller_->statusMessage().peek(), "marker");
  EXPECT_FALSE(state().errorMessage.peek());
}

TEST_F(NoteCommandsEndToEndTest, StoppingEndsTheRunningCommand) {
  Pasteboard::general().clearContents();
  holdBody_ = true;
  choose("copy note as markdown");
  ASSERT_TRUE(settle([&] { return std::ranges::count(scripts_, "body") == 1; }));
  ASSERT_TRUE(controller_->noteCommands()->commandPaletteExportTaskID());
  // TearDown stops the controller again, so stop() has to tolerate a second call.
  controller_->stop();
  EXPECT_FALSE(controller_->noteCommands()->commandPaletteExportTaskID());
  holdBody_ = false;
  env_.advance(20ms);
  env_.runUntilIdle();
  // The clipboard was cleared at the start and the script has since been released, so any text
  // here would come from the stopped copy.
  EXPECT_FALSE(clipboard());
}

TEST_F(NoteCommandsEndToEndTest, AnExportClosedHalfWayShowsNoSavePanelAndWritesNothing) {
  testing::TemporaryDirectory folder;
  // The panel is scripted although it must not be reached. Had the export gone on, the closure
  // would have recorded a title and the file would have been written to the folder, and the two
  // checks at the end look for exactly that.
  scriptSavePanel(folder.path());
  holdBody_ = true;
  choose("export pdf");
  ASSERT_TRUE(settle([&] { return std::ranges::count(scripts_, "body") == 1; }));
  ASSERT_TRUE(controller_->noteCommands()->commandPaletteExportTaskID());
  press(KeyCode::kEscape);
  EXPECT_FALSE(controller_->noteCommands()->commandPaletteExportTaskID())
      << "closing ends the export at once";
  holdBody_ = false;
  env_.advance(20ms);
  env_.runUntilIdle();
  EXPECT_TRUE(savePanelTitles_.empty());
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST_F(NoteCommandsEndToEndTest, ACancelledSavePanelOrAFailedWriteKeepsThePaletteOpen) {
  testing::TemporaryDirectory folder;
  // The palette is opened apart from running the command so that the marker can be set in between.
  // Any later change of status then belongs to the command.
  openPalette();
  controller_->setStatusMessage("marker");
  scriptSavePanel(folder.path(), kModalResponseCancel);
  run("export markdown");
  ASSERT_TRUE(idle());
  EXPECT_TRUE(palette().isShowing());
  EXPECT_FALSE(state().isWorking.peek());
  EXPECT_FALSE(state().errorMessage.peek());
  EXPECT_EQ(controller_->statusMessage().peek(), "marker");
  EXPECT_FALSE(std::filesystem::exists(folder.file("Welcome to Notes.md")));

  // A write that fails half way leaves the file saved earlier whole.
  std::ofstream(folder.file("Welcome to Notes.md")) << "earlier export";
  // The hook answers false at the partlyWritten step and true at the others, which breaks the
  // write off in the middle. It is static state, so it is taken out again as soon as the export
  // has ended.
  Files::setAtomicReplaceInterruptionForTesting([](Files::AtomicReplaceStep step) {
    return step != Files::AtomicReplaceStep::partlyWritten;
  });
  scriptSavePanel(folder.path());
  // The failed or cancelled command left the palette open with its query in place, so Return alone
  // runs the same export again.
  press(KeyCode::kReturn);
  ASSERT_TRUE(idle());
  Files::setAtomicReplaceInterruptionForTesting(nullptr);
  EXPECT_EQ(state().errorMessage.peek(), "Ondrel could not save the file.");
  EXPECT_EQ(state().statusText(), "Ondrel could not save the file.");
  EXPECT_FALSE(state().isWorking.peek());
  EXPECT_TRUE(palette().isShowing());
  EXPECT_EQ(controller_->statusMessage().peek(), "marker");
  EXPECT_EQ(readFile(folder.file("Welcome to Notes.md")), "earlier export");

  // A folder that is not there cannot be written either.
  scriptSavePanel(folder.file("missing"));
  press(KeyCode::kReturn);
  ASSERT_TRUE(idle());
  EXPECT_EQ(state().errorMessage.peek(), "Ondrel could not save the file.");
}

TEST_F(NoteCommandsEndToEndTest, WithoutASelectedNoteEveryCommandSaysSo) {
  // Both the body script and the other scripts now answer nullopt, so neither the palette nor a
  // command finds a selected note.
  noSelection_ = true;
  choose("copy note as markdown");  // the palette finds no note: not offered as available
  EXPECT_EQ(controller_->statusMessage().peek(), "Needs a selected note");
  EXPECT_TRUE(palette().isShowing());
  // Run directly, each command reports the missing note in the palette.
  const std::pair<std::function<Task<void>()>, std::string> commands[] = {
      {[this] { return controller_->noteCommands()->copySelectedNoteAsMarkdown(); },
       "Could not copy selected note"},
      {[this] { return controller_->noteCommands()->copySelectedNoteDeeplink(); },
       "Could not copy selected note"},
      {[this] { return controller_->noteCommands()->exportSelectedNote(false); },
       "Could not export selected note"},
  };
  // These calls bypass the palette, which would not run an unavailable command. Each is awaited
  // through its own task. The error text is the same for the three, while the status tells a copy
  // from an export.
  for (const auto& [run, status] : commands) {
    auto task = spawnOnMain([run]() -> Task<void> { co_await run(); });
    ASSERT_TRUE(settle([&] { return task.isDone(); }));
    EXPECT_EQ(state().errorMessage.peek(), "Select a note in Apple Notes, then try again.");
    EXPECT_EQ(controller_->statusMessage().peek(), status);
    EXPECT_TRUE(palette().isShowing());
  }
}

TEST_F(NoteCommandsEndToEndTest, AnUnsafeTitleIsExportedAsUntitledNote) {
  testing::TemporaryDirectory folder;
  // The user retitles the note with characters no file name may hold.
  press(KeyCode::kA, Modifier::kCommand, "a");
  // Command-A selected the whole note, so the typed slashes replace it and become its title. The
  // wait below makes sure the command sees "///" and not the old title.
  testing::typeKeys(desktop_, env_, "///");
  ASSERT_TRUE(settle([&] { return notes_->note(*notes_->selectedNoteKey())->title == "///"; }));
  scriptSavePanel(folder.path());
  choose("export markdown");
  ASSERT_TRUE(idle());
  EXPECT_EQ(suggestedNames_, std::vector<std::string>{"Untitled Note.md"});
  EXPECT_TRUE(std::filesystem::exists(folder.file("Untitled Note.md")));
}

// Its SetUp replaces the base one, so the fixture is brought up once, with the note "Private"
// selected instead of "Welcome to Notes".
class LockedNoteCommandsEndToEndTest : public NoteCommandsEndToEndTest {
 protected:
  void SetUp() override { SetUpShowing("Private"); }
};

TEST_F(LockedNoteCommandsEndToEndTest, ALockedNoteIsNeitherCopiedNorReadFromTheStore) {
  const char* locked =
      "The selected note is locked. Unlock it in Apple Notes to share its contents.";
  Pasteboard::general().clearContents();
  choose("copy note as markdown");
  ASSERT_TRUE(idle());
  EXPECT_EQ(state().errorMessage.peek(), locked);
  EXPECT_EQ(controller_->statusMessage().peek(), "Could not copy selected note");
  EXPECT_FALSE(clipboard());
  EXPECT_TRUE(palette().isShowing());
  // After the body script nothing more was asked of Notes: no store fallback for a locked note.
  EXPECT_EQ(scripts_.back(), "body");

  // The failed copy left the palette open. Closing it gives the next query a fresh palette.
  press(KeyCode::kEscape);
  scriptSavePanel(home_.path());
  choose("export pdf");
  ASSERT_TRUE(idle());
  EXPECT_EQ(state().errorMessage.peek(), locked);
  EXPECT_EQ(controller_->statusMessage().peek(), "Could not export selected note");
}

// ---- What the readers make of a note ------------------------------------------------------------

using platform::notes::CharacterAttributes;
using platform::notes::NoteDocument;
using platform::notes::ParagraphAttributes;
using platform::notes::ParagraphStyle;

// One line of a note as a person makes it in Notes: its paragraph style, its characters in
// styled parts, or a table.
struct NoteLine {
  // A line holds either styled parts or a table, and neither of them for an empty line. The
  // helpers below keep to this, and the outlines rely on it.
  ParagraphAttributes paragraph;
  std::vector<std::pair<std::string, CharacterAttributes>> parts;  // none: an empty line
  std::vector<std::vector<std::string>> table;
  // The same depth as paragraph.indent. buildNote stores the indent and noteOutline reads this
  // field, so item() sets both from one argument.
  int level = 0;
};
struct NoteCase {
  std::string name;
  std::vector<NoteLine> lines;
};

// Empty text adds no part at all. The outline recognises an empty line by its empty list of parts,
// and a part with an empty string would be taken for content.
NoteLine line(std::string text, ParagraphStyle style = ParagraphStyle::body, bool quote = false) {
  NoteLine l;
  l.paragraph = {style, false, quote};
  if (!text.empty()) l.parts.push_back({std::move(text), {}});
  return l;
}
NoteLine quoted(std::string text) { return line(std::move(text), ParagraphStyle::body, true); }
NoteLine item(std::string text, ParagraphStyle style, int level = 0, bool checked = false) {
  NoteLine l = line(std::move(text), style);
  l.paragraph.checked = checked;
  l.paragraph.indent = level;
  l.level = level;
  return l;
}
NoteLine tableLine(std::vector<std::vector<std::string>> rows) {
  NoteLine l;
  l.table = std::move(rows);
  return l;
}
NoteLine mixed(std::vector<std::pair<std::string, CharacterAttributes>> parts) {
  NoteLine l;
  l.parts = std::move(parts);
  return l;
}

// In each case the first line is a title equal to the case's name. The tests look notes up by that
// name and drop the first outline entry for the preview, so names must be unique and a new case
// must keep this shape.
const std::vector<NoteCase>& noteCases() {
  // The link target contains an underscore and parentheses, which have a meaning in Markdown, so
  // it checks that the address survives the export and not just its text.
  static const CharacterAttributes bold{.bold = true}, italic{.italic = true},
      both{.bold = true, .italic = true}, strike{.strikethrough = true}, code{.monospaced = true},
      underline{.underline = true}, link{.link = "https://example.com/a_(b)"};
  static const std::vector<NoteCase> cases = {
      {"Literal *stars* and _tape_",
       {line("Literal *stars* and _tape_", ParagraphStyle::title),
        line("a *rain cable* and _tape_."), line("~~cancelled~~ `tick` <b>not bold</b> &amp; \\"),
        line("# not a heading"), line("1. not a list"), line("- not a bullet"),
        line("> not a quote"), line("| not | a table |"), line("    four spaces"),
        line("[not](a link) costs $5 and $x$"), line("***"), line("===")}},
      {"Quotes",
       {line("Quotes", ParagraphStyle::title), line("Before"), quoted("One quoted line"),
        line("Between"), quoted("First quoted"), quoted("Second *quoted*"), quoted("Third quoted"),
        tableLine({{"Day", "Place"}, {"Mon", "Oslo"}})}},
      {"Code",
       {line("Code", ParagraphStyle::title), line("Intro"),
        line("let x = `a` * 2;", ParagraphStyle::monostyled),
        line("    indented", ParagraphStyle::monostyled), line("", ParagraphStyle::monostyled),
        line("```", ParagraphStyle::monostyled), line("After")}},
      {"Lists",
       {line("Lists", ParagraphStyle::title), item("Milk", ParagraphStyle::bulletedList),
        item("Whole", ParagraphStyle::bulletedList, 1),
        item("*Skimmed*", ParagraphStyle::dashedList, 2),
        item("Eggs", ParagraphStyle::bulletedList), line(""),
        item("First", ParagraphStyle::numberedList), item("Second", ParagraphStyle::numberedList),
        item("Inner", ParagraphStyle::numberedList, 1), line(""),
        item("Done", ParagraphStyle::checklist, 0, true),
        item("[ ] open", ParagraphStyle::checklist)}},
      {"Budget",
       {line("Budget", ParagraphStyle::title),
        tableLine({{"Item", "Cost"}, {"*Tea*", "3 | 4"}, {"Milk", ""}}), line("Total")}},
      {"Mixed styles",
       {line("Mixed styles", ParagraphStyle::title),
        mixed({{"Plain ", {}},
               {"bold", bold},
               {" and ", {}},
               {"italic", italic},
               {" ", {}},
               {"both", both},
               {" ", {}},
               {"gone", strike},
               {" ", {}},
               {"a*b", code},
               {" ", {}},
               {"*starred*", bold},
               {" under", underline}}),
        mixed({{"See ", {}}, {"the_docs", link}, {" now", {}}})}},
  };
  return cases;
}

using platform::notes::isListStyle;

// The note as the store holds it, written the way the simulated Notes writes its notes, and its
// tables.
struct BuiltNote {
  platform::notes::NoteBody body;
  std::vector<std::pair<std::string, platform::notes::NoteTable>> tables;
};
// Turns a case into the stored form by appending to an empty document line by line. Tables are
// returned beside the body, because the text holds a mere placeholder for each and the caller
// stores them as attachments.
BuiltNote buildNote(const NoteCase& note) {
  NoteDocument document;
  BuiltNote built;
  platform::notes::TextAttributes last;
  for (const auto& l : note.lines) {
    // The newline belongs to the line before it and so takes that line's paragraph attributes,
    // kept in last. It is added when the document already has text, so the first line of a case
    // must not be empty. "Quotes" then "Before" gives "Quotes\nBefore", with the break styled as
    // title.
    if (document.length() > 0) document.replace({document.length(), 0}, u"\n", last);
    const std::size_t start = document.length();
    platform::notes::TextAttributes attributes{l.paragraph, {}};
    if (!l.table.empty()) {
      // Numbered by the tables collected so far: TABLE-1, then TABLE-2. The number starts again
      // for each note. The single character U+FFFC stands in the text for the table and carries
      // this identifier, which is how a reader finds the attachment.
      const std::string id = "TABLE-" + std::to_string(built.tables.size() + 1);
      attributes.character.attachment = id;
      built.tables.push_back({id, {l.table}});
      document.replace({start, 0}, u"\uFFFC", attributes);
    }
    for (const auto& [text, character] : l.parts) {
      attributes.character = character;
      document.replace({document.length(), 0}, utf16FromUTF8(text), attributes);
    }
    // Keeps the paragraph attributes and drops the character ones, so a line that ends in bold or
    // in a link does not pass that on to its line break.
    last = {l.paragraph, {}};
  }
  built.body = document.toBody();
  return built;
}

// Styled text as "{flags:text}" pieces, flags "a=<url>", "b", "i", "s", "c", "m" in that order.
struct Piece {
  std::string flags;
  std::string text;
};
// Neighbours with equal flags are joined first, since a parser may split plain text where the note
// has one part. Pieces "a" and "b" without flags and "c" with flag b come out as "ab{b:c}",
// however the text was cut.
std::string render(const std::vector<Piece>& pieces) {
  std::vector<Piece> merged;
  for (const auto& piece : pieces) {
    if (!merged.empty() && merged.back().flags == piece.flags) {
      merged.back().text += piece.text;
    } else {
      merged.push_back(piece);
    }
  }
  std::string out;
  for (const auto& piece : merged)
    out += piece.flags.empty() ? piece.text : "{" + piece.flags + ":" + piece.text + "}";
  return out;
}
// Both outlines build their flags here, so equal styling gives equal strings: bold and italic
// together are "b,i" whatever the nesting. Math has a default of false because a note has no such
// style. If "$5 and $x$" were parsed as math, the flag m would make the outlines differ.
std::string flagsOf(const std::optional<std::string>& link, bool b, bool i, bool s, bool c,
                    bool m = false) {
  std::string flags;
  auto add = [&](bool on, std::string flag) {
    if (!on) return;
    if (!flags.empty()) flags += ",";
    flags += flag;
  };
  add(link.has_value(), "a=" + link.value_or(""));
  add(b, "b");
  add(i, "i");
  add(s, "s");
  add(c, "c");
  add(m, "m");
  return flags;
}

// What a reader should find in the note: one entry a line.
std::vector<std::string> noteOutline(const NoteCase& note) {
  std::vector<std::string> out;
  // The next number for each list level. A line that is not in a list clears them, and so does an
  // empty line, so a list after a gap starts at 1 again.
  std::map<int, int> numbers;
  for (const auto& l : note.lines) {
    if (!isListStyle(l.paragraph.style)) numbers.clear();
    if (!l.table.empty()) {
      for (const auto& row : l.table) {
        // The separator is left out while the row's text is still empty, and blocksOutline does
        // the same, so both sides agree on rows with empty cells. {"Milk", ""} becomes "T Milk|".
        std::string cells;
        for (const auto& cell : row) cells += (cells.empty() ? "" : "|") + cell;
        out.push_back("T " + cells);
      }
      continue;
    }
    // Empty lines leave no entry, as Markdown has no block for them. An empty monostyled line is
    // kept, because within a code block it is a line of code.
    if (l.parts.empty() && l.paragraph.style != ParagraphStyle::monostyled) continue;
    std::vector<Piece> pieces;
    for (const auto& [text, a] : l.parts)
      pieces.push_back({flagsOf(a.link, a.bold, a.italic, a.strikethrough, a.monospaced), text});
    const std::string quote = l.paragraph.blockQuote ? "> " : "";
    const std::string level = "L" + std::to_string(l.level) + " ";
    std::string kind;
    switch (l.paragraph.style) {
      case ParagraphStyle::title:
        kind = "H1 ";
        break;
      case ParagraphStyle::heading:
        kind = "H2 ";
        break;
      case ParagraphStyle::subheading:
        kind = "H3 ";
        break;
      case ParagraphStyle::monostyled:
        // Code is taken as plain text from the first part, without style flags. The continue
        // belongs to the loop over the lines, so the common push_back below the switch is skipped.
        out.push_back(quote + "C " + (l.parts.empty() ? "" : l.parts.front().first));
        continue;
      case ParagraphStyle::bulletedList:
      case ParagraphStyle::dashedList:
        kind = level + "- ";
        break;
      case ParagraphStyle::numberedList:
        // Counters deeper than this line are erased, so an inner list starts over under each new
        // parent. Levels 0, 1, 0, 1 are numbered 1, 1, 2, 1. The map is ordered by level, so
        // upper_bound finds the deeper ones.
        for (auto it = numbers.upper_bound(l.level); it != numbers.end();) it = numbers.erase(it);
        kind = level + std::to_string(++numbers[l.level]) + ". ";
        break;
      case ParagraphStyle::checklist:
        kind = level + (l.paragraph.checked ? "[x] " : "[ ] ");
        break;
      default:
        kind = "P ";
        break;
    }
    out.push_back(quote + kind + render(pieces));
  }
  return out;
}

// Walks the inline tree and appends flat pieces to the last line. Link and styles are passed by
// value, so a style ends with the subtree that set it. The caller must supply at least one line,
// since lines.back() is used without a check.
void inlinePieces(const std::vector<ui::markdown::Inline>& inlines, std::optional<std::string> link,
                  bool b, bool i, bool s, std::vector<std::vector<Piece>>& lines) {
  using ui::markdown::InlineKind;
  for (const auto& in : inlines) {
    switch (in.kind) {
      case InlineKind::lineBreak:
        lines.emplace_back();
        break;
      case InlineKind::softBreak:
        // Written as a visible mark. A line of the note that was joined to the next by a mere soft
        // break then fails the comparison and does not pass as a space.
        lines.back().push_back({flagsOf(link, b, i, s, false), "<soft break>"});
        break;
      case InlineKind::code:
        lines.back().push_back({flagsOf(link, b, i, s, true), in.text});
        break;
      case InlineKind::math:
        lines.back().push_back({flagsOf(link, b, i, s, false, true), in.text});
        break;
      case InlineKind::emphasis:
        inlinePieces(in.children, link, b, true, s, lines);
        break;
      case InlineKind::strong:
        inlinePieces(in.children, link, true, i, s, lines);
        break;
      case InlineKind::strikethrough:
        inlinePieces(in.children, link, b, i, true, lines);
        break;
      case InlineKind::link:
        // For a link the node's text is its target, and the words shown are in the children.
        inlinePieces(in.children, in.text, b, i, s, lines);
        break;
      default:
        lines.back().push_back({flagsOf(link, b, i, s, false), in.text});
        break;
    }
  }
}
std::vector<std::string> renderedLines(const std::vector<ui::markdown::Inline>& inlines) {
  // Starts with one empty line, so the result has at least one entry even for no inlines, and
  // callers can use front() on it. A hard line break adds another.
  std::vector<std::vector<Piece>> lines(1);
  inlinePieces(inlines, std::nullopt, false, false, false, lines);
  std::vector<std::string> out;
  for (const auto& pieces : lines) out.push_back(render(pieces));
  return out;
}

// What a CommonMark reader finds in `markdown`, in the same form.
void blocksOutline(const std::vector<ui::markdown::Block>& blocks, const std::string& quote,
                   int level, std::vector<std::string>& out) {
  using ui::markdown::BlockKind;
  // Adds entries in the notation of noteOutline. The quote prefix and the list level come down
  // through the recursion, and out collects the entries in reading order.
  for (const auto& block : blocks) {
    switch (block.kind) {
      case BlockKind::heading:
        out.push_back(quote + "H" + std::to_string(block.level) + " " +
                      renderedLines(block.inlines).front());
        break;
      case BlockKind::paragraph:
        // One entry for each hard-broken line, because lines of a note that follow each other may
        // share one Markdown paragraph.
        for (const auto& text : renderedLines(block.inlines)) out.push_back(quote + "P " + text);
        break;
      case BlockKind::codeBlock: {
        std::string literal = block.literal;
        // The block's closing newline ends its last line. Left in, it would add an empty "C "
        // entry that the note does not have.
        if (literal.ends_with('\n')) literal.pop_back();
        for (std::size_t from = 0;;) {
          const auto at = literal.find('\n', from);
          // "a\n\nb" gives three entries, the middle one empty. On the last line at is npos, and
          // the resulting length is at least what remains, so substr stops at the end of the text.
          out.push_back(quote + "C " + literal.substr(from, at - from));
          if (at == std::string::npos) break;
          from = at + 1;
        }
        break;
      }
      case BlockKind::blockQuote:
        blocksOutline(block.children, quote + "> ", level, out);
        break;
      case BlockKind::list:
        for (std::size_t n = 0; n < block.children.size(); ++n) {
          const auto& entry = block.children[n];
          // For an ordered list block.level is its first number: starting at 1, the entry with n =
          // 1 is "2.". Otherwise a task entry shows its box and a plain one a dash.
          std::string marker = block.ordered
                                   ? std::to_string(block.level + static_cast<int>(n)) + "."
                               : entry.taskChecked ? (*entry.taskChecked ? "[x]" : "[ ]")
                                                   : "-";
          std::string text;
          std::vector<ui::markdown::Block> rest;
          for (const auto& child : entry.children) {
            // The entry's first paragraph becomes its text. What follows, nested lists above all,
            // is kept in rest and written after the entry one level deeper: "L0 - Milk" is
            // followed by "L1 - Whole".
            if (child.kind == BlockKind::paragraph && text.empty() && rest.empty()) {
              text = renderedLines(child.inlines).front();
            } else {
              rest.push_back(child);
            }
          }
          out.push_back(quote + "L" + std::to_string(level) + " " + marker + " " + text);
          blocksOutline(rest, quote, level + 1, out);
        }
        break;
      case BlockKind::table:
        for (const auto& row : block.children) {
          std::string cells;
          for (const auto& cell : row.children) {
            if (!cells.empty()) cells += "|";
            cells += renderedLines(cell.inlines).front();
          }
          out.push_back(quote + "T " + cells);
        }
        break;
      default:
        // noteOutline writes no entry of this kind, so a block that should not be there breaks the
        // comparison instead of vanishing.
        out.push_back(quote + "? " + block.literal);
        break;
    }
  }
}
std::vector<std::string> markdownOutline(std::string_view markdown) {
  std::vector<std::string> out;
  blocksOutline(ui::markdown::parse(markdown).blocks, "", 0, out);
  return out;
}

// Lines are joined by newlines and cells by tabs. First elements are recognised by address and not
// by value, since two cells or rows can be equal. The table in Budget gives "Item\tCost\n*Tea*\t3
// | 4\nMilk\t", with the tab kept before the empty last cell.
std::string notePlainText(const NoteCase& note) {
  std::string out;
  for (const auto& l : note.lines) {
    if (&l != &note.lines.front()) out += "\n";
    for (const auto& row : l.table) {
      if (&row != &l.table.front()) out += "\n";
      for (const auto& cell : row) out += (&cell == &row.front() ? "" : "\t") + cell;
    }
    for (const auto& [text, a] : l.parts) out += text;
  }
  return out;
}

class NoteReadersEndToEndTest : public NoteCommandsEndToEndTest {
 protected:
  // Writes a store of its own to the path notes_ was given, then brings Notes up. The file has to
  // be complete before SetUpShowing, which starts Notes and the controller on it.
  void SetUp() override {
    testing::NoteStoreBuilder builder;
    const auto account = builder.addAccount({"On My Mac"});
    const auto folder = builder.addFolder({.title = "Notes", .account = account});
    for (const auto& note : noteCases()) {
      const auto built = buildNote(note);
      const auto key =
          builder.addNote({.title = note.name,
                           .folder = folder,
                           .account = account,
                           .body = testing::NoteStoreBuilder::encodeNoteBody(built.body)});
      // The identifiers here must be those buildNote put into the text. A table stored under
      // another name would leave its placeholder without data.
      for (const auto& [id, table] : built.tables) {
        builder.addAttachment({.note = key,
                               .identifier = id,
                               .mergeableData1 = testing::NoteStoreBuilder::encodeTable(table)});
      }
    }
    // A note whose table attachment holds data that reads as no table.
    testing::NoteBodyRun title{8};
    title.styleType = platform::notes::NoteStyleType::kTitle;
    // Runs are measured in characters, not bytes. The title run covers the 8 of "Damaged" and its
    // newline. The placeholder is one character although it takes three bytes in UTF-8, so this
    // run has length 1.
    testing::NoteBodyRun broken{1};
    broken.attachmentIdentifier = "BROKEN";
    const auto damaged = builder.addNote({.title = "Damaged",
                                          .folder = folder,
                                          .account = account,
                                          .body = testing::NoteStoreBuilder::encodeNoteBody(
                                              {"Damaged\n\xef\xbf\xbc", {title, broken}})});
    builder.addAttachment({.note = damaged,
                           .identifier = "BROKEN",
                           .mergeableData1 = testing::NoteStoreBuilder::bytes("not a table")});
    std::filesystem::create_directories(notesFolder());
    builder.write(notesFolder() / "NoteStore.sqlite");
    SetUpShowing(noteCases().front().name);
  }
};

// Each note of the table, made as Notes makes it, read back through every reader: the quick-open
// preview, the Markdown copy, the plain-text copy and the Markdown export. A CommonMark reader
// finds the note's structure and characters in the Markdown, nothing more; the plain text is the
// note's characters.
TEST_F(NoteReadersEndToEndTest, EveryReaderGivesTheNoteAsItIs) {
  testing::TemporaryDirectory folder;
  const auto grant = *FolderGrant::createBookmarkData(notesFolder());
  for (const auto& note : noteCases()) {
    SCOPED_TRACE(note.name);
    const auto expected = noteOutline(note);
    std::int64_t key = 0;
    for (const auto& n : notes_->notes()) {
      if (n.title == note.name) key = n.key;
    }
    ASSERT_TRUE(notes_->showNote(key));
    env_.runUntilIdle();

    // The preview, as quick open shows it: the title line is the preview's title.
    std::optional<QuickOpenNoteText> stored;
    // The coroutine writes to stored and reads grant by reference, so both must live until the
    // wait below has seen the task done.
    auto read = spawnOnMain([&]() -> Task<void> {
      stored = co_await NotesQuickOpenService::loadNotePreview(*notes_->selectedNoteID(), grant);
    });
    ASSERT_TRUE(env_.runUntil([&] { return read.isDone(); }));
    ASSERT_TRUE(stored);
    const auto preview = QuickOpenPreview::make(stored->title, stored->text, "", false);
    EXPECT_EQ(preview.title, note.name);
    // The expected outline without its first entry, the "H1" line, which the preview shows as its
    // title.
    EXPECT_EQ(markdownOutline(preview.text),
              std::vector<std::string>(expected.begin() + 1, expected.end()))
        << preview.text;

    choose("copy note as markdown");
    ASSERT_TRUE(idle());
    const auto markdown = clipboard().value_or("");
    choose("copy note as plain text");
    ASSERT_TRUE(idle());
    EXPECT_EQ(clipboard(), notePlainText(note));
    scriptSavePanel(folder.path());
    choose("export markdown");
    ASSERT_TRUE(idle());
    // The file must match the copy byte for byte. The outline check after it therefore speaks for
    // both, although it parses the clipboard's text alone.
    EXPECT_EQ(readFile(folder.file(NoteExportService::fileBaseName(note.name) + ".md")), markdown);
    EXPECT_EQ(markdownOutline(markdown), expected) << markdown;
  }
}

// A table that cannot be read is a placeholder that says so, in the preview and in the copies.
TEST_F(NoteReadersEndToEndTest, ADamagedTableIsAPlaceholderThatSaysSo) {
  std::int64_t key = 0;
  for (const auto& n : notes_->notes()) {
    if (n.title == "Damaged") key = n.key;
  }
  ASSERT_TRUE(notes_->showNote(key));
  env_.runUntilIdle();
  const auto grant = *FolderGrant::createBookmarkData(notesFolder());
  std::optional<QuickOpenNoteText> stored;
  auto read = spawnOnMain([&]() -> Task<void> {
    stored = co_await NotesQuickOpenService::loadNotePreview(*notes_->selectedNoteID(), grant);
  });
  ASSERT_TRUE(env_.runUntil([&] { return read.isDone(); }));
  ASSERT_TRUE(stored);
  const std::vector<std::string> placeholder = {"H1 Damaged", "P [Table could not be read]"};
  // This is the stored text before QuickOpenPreview takes the title off, so the heading is still
  // in the outline, and one expectation serves both the preview text and the Markdown copy.
  EXPECT_EQ(markdownOutline(stored->text), placeholder) << stored->text;
  choose("copy note as markdown");
  ASSERT_TRUE(idle());
  EXPECT_EQ(markdownOutline(clipboard().value_or("")), placeholder) << clipboard().value_or("");
  choose("copy note as plain text");
  ASSERT_TRUE(idle());
  EXPECT_EQ(clipboard(), "Damaged\n[Table could not be read]");
}

}  // namespace
}  // namespace ondrel
