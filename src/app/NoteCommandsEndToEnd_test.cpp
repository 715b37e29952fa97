// The palette's commands on the selected note, on the simulated desktop: Command-K in Notes, a
// command chosen, the clipboard, the save panel and the files as the user finds them. The Notes
// scripts run against the simulated Notes; a test can make the body script fail or hold it.
#include <gtest/gtest.h>

#include <fstream>

#include "app/AppController.h"
#include "app/NotesEndToEndTestSupport.h"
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
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

using namespace platform;
using platform::notes::SimulatedNotes;
using namespace std::chrono_literals;

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string pdfText(const std::filesystem::path& path) {
  return testing::commandOutput("pdftotext '" + path.string() + "' - 2>/dev/null");
}

class NoteCommandsEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override { SetUpShowing("Welcome to Notes"); }
  void SetUpShowing(const std::string& title) {
    testing::bringUpNotesShowing(notes_, env_, title);
    // The user granted the Notes store folder earlier.
    auto grant = FolderGrant::createBookmarkData(notesFolder());
    ASSERT_TRUE(grant);
    saveNotesDatabaseAccessBookmark(*grant, *defaults_);
    AppController::Dependencies dependencies;
    dependencies.defaults = defaults_;
    dependencies.notesContainerURL = notesFolder();
    dependencies.releaseAnnouncement.file = home_.file("ReleaseAnnouncement.json");
    auto run = NotesContentService::defaultExecuteScript();
    dependencies.notesContent = std::make_shared<NotesContentService>(
        [this, run](std::string script) -> Task<std::optional<std::string>> {
          const bool isBody = script == NotesContentService::selectedNoteBodyScript();
          scripts_.push_back(isBody ? "body" : script);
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
    ASSERT_TRUE(env_.runUntil([&] {
      const auto& context = controller_->notesAccessibilityContext().peek();
      return context && context->windowFrame && controller_->hasNotesDatabaseAccess().peek();
    }));
  }
  void TearDown() override {
    controller_->stop();
    env_.runUntilIdle();
    SavePanel::clearScript();
  }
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
  void openPalette() {
    ASSERT_TRUE(env_.runUntil([&] {
      return controller_->keyboardMonitor()->isEventTapEnabled() &&
             EventSystem::shared().activeTapCount() > 0;
    }));
    if (!palette().isShowing()) press(KeyCode::kK, Modifier::kCommand, "k");
    ASSERT_TRUE(palette().isShowing());
    ASSERT_TRUE(env_.runUntil([&] {
      return controller_->commandPalette()->commandPaletteSelectionState().peek() !=
             CommandPaletteSelectionState::checking;
    }));
  }
  void run(const std::string& query) {
    testing::typeKeys(desktop_, env_, query);
    ASSERT_FALSE(state().commands.peek().empty());
    press(KeyCode::kReturn);
  }
  bool settle(const std::function<bool()>& done) { return testing::driveUntil(env_, done, 20ms); }
  bool idle() {
    return settle([&] { return !controller_->noteCommands()->commandPaletteExportTaskID(); });
  }
  std::optional<std::string> clipboard() {
    return Pasteboard::general().string(Pasteboard::kString);
  }
  // The selected note's Markdown as the export writes it.
  std::string selectedNoteMarkdown() {
    std::optional<NotesNoteBody> body;
    auto task = spawnOnMain(
        [&]() -> Task<void> { body = co_await NotesContentService().selectedNoteBody(); });
    EXPECT_TRUE(env_.runUntil([&] { return task.isDone(); }));
    if (!body) return {};
    auto file = NoteExportService::exportNote(body->title, body->html, NoteExportFormat::markdown);
    return std::string(file.bytes.begin(), file.bytes.end());
  }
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
  testing::TemporaryDirectory home_;
  std::shared_ptr<UserDefaults> defaults_ = UserDefaults::inMemory();
  std::shared_ptr<SimulatedNotes> notes_ =
      SimulatedNotes::create({.storeFile = notesFolder() / "NoteStore.sqlite"});
  std::shared_ptr<AppController> controller_;
  std::vector<std::string> scripts_;
  bool failBody_ = false;
  bool holdBody_ = false;
  bool noSelection_ = false;
  std::vector<std::string> savePanelTitles_;
  std::vector<std::string> suggestedNames_;
};

TEST_F(NoteCommandsEndToEndTest, CopiesTheNoteAsMarkdownFromTheScriptAndElseFromTheStore) {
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
  Pasteboard::general().clearContents();
  choose("copy note as markdown");
  ASSERT_TRUE(idle());
  auto copied = clipboard();
  ASSERT_TRUE(copied) << state().errorMessage.peek().value_or("");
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
  EXPECT_EQ(savePanelTitles_, (std::vector<std::string>{"Export Markdown", "Export PDF"}));
  EXPECT_EQ(readFile(folder.file("Welcome to Notes.pdf")).rfind("%PDF-", 0), 0u);
  EXPECT_NE(pdfText(folder.file("Welcome to Notes.pdf")).find("Welcome to Notes"),
            std::string::npos);
  EXPECT_EQ(controller_->statusMessage().peek(), "Exported PDF");
}

TEST_F(NoteCommandsEndToEndTest, TheSavePanelIsAWindowTheUserAnswers) {
  testing::TemporaryDirectory folder;
  choose("export markdown");
  ASSERT_TRUE(settle([] { return !SavePanel::shownPanels().empty(); }));
  auto* panel = SavePanel::shownPanels().front();
  EXPECT_TRUE(panel->window()->isKeyWindow());
  EXPECT_TRUE(palette().isShowing()) << "the palette waits behind the panel";
  EXPECT_TRUE(palette().keepsPresentedOnResignKey);
  EXPECT_EQ(panel->effectivePrompt(), "Export");
  EXPECT_EQ(desktop_.application().modalWindow(), panel->window());
  // While the panel is up a click elsewhere does not close the palette under it.
  const Rect notesWindow = *controller_->notesAccessibilityContext().peek()->windowFrame;
  desktop_.server().click({notesWindow.midX(), notesWindow.minY() + 20});
  env_.runUntilIdle();
  ASSERT_TRUE(palette().isShowing());
  ASSERT_FALSE(SavePanel::shownPanels().empty());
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
  Pasteboard::general().setString("before", Pasteboard::kString);
  holdBody_ = true;
  choose("copy note as markdown");
  ASSERT_TRUE(settle([&] { return std::ranges::count(scripts_, "body") == 1; }));
  const auto first = controller_->noteCommands()->commandPaletteExportTaskID();
  ASSERT_TRUE(first);
  EXPECT_TRUE(state().isWorking.peek());

  // Escape closes the palette: the held copy ends without a trace once Notes answers.
  controller_->setStatusMessage("marker");
  press(KeyCode::kEscape);
  EXPECT_FALSE(controller_->noteCommands()->commandPaletteExportTaskID());
  holdBody_ = false;
  env_.advance(20ms);
  env_.runUntilIdle();
  EXPECT_EQ(clipboard(), "before");
  EXPECT_EQ(controller_->statusMessage().peek(), "marker");

  // A deeplink copy started while a Markdown copy waits takes the slot; the older one, answered
  // later, changes nothing.
  holdBody_ = true;
  choose("copy note as markdown");
  ASSERT_TRUE(settle([&] { return std::ranges::count(scripts_, "body") == 2; }));
  ASSERT_TRUE(controller_->noteCommands()->commandPaletteExportTaskID());
  auto deeplink = spawnOnMain(
      [this]() -> Task<void> { co_await controller_->noteCommands()->copySelectedNoteDeeplink(); });
  ASSERT_TRUE(settle([&] { return deeplink.isDone(); }));
  EXPECT_FALSE(controller_->noteCommands()->commandPaletteExportTaskID())
      << "the newer command cleared its own";
  const std::string link = *clipboard();
  EXPECT_EQ(link.rfind("applenotes://showNote?identifier=", 0), 0u);
  controller_->setStatusMessage("marker");
  holdBody_ = false;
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
  controller_->stop();
  EXPECT_FALSE(controller_->noteCommands()->commandPaletteExportTaskID());
  holdBody_ = false;
  env_.advance(20ms);
  env_.runUntilIdle();
  EXPECT_FALSE(clipboard());
}

TEST_F(NoteCommandsEndToEndTest, AnExportClosedHalfWayShowsNoSavePanelAndWritesNothing) {
  testing::TemporaryDirectory folder;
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
  Files::setAtomicReplaceInterruptionForTesting([](Files::AtomicReplaceStep step) {
    return step != Files::AtomicReplaceStep::partlyWritten;
  });
  scriptSavePanel(folder.path());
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
  testing::typeKeys(desktop_, env_, "///");
  ASSERT_TRUE(settle([&] { return notes_->note(*notes_->selectedNoteKey())->title == "///"; }));
  scriptSavePanel(folder.path());
  choose("export markdown");
  ASSERT_TRUE(idle());
  EXPECT_EQ(suggestedNames_, std::vector<std::string>{"Untitled Note.md"});
  EXPECT_TRUE(std::filesystem::exists(folder.file("Untitled Note.md")));
}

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

  press(KeyCode::kEscape);
  scriptSavePanel(home_.path());
  choose("export pdf");
  ASSERT_TRUE(idle());
  EXPECT_EQ(state().errorMessage.peek(), locked);
  EXPECT_EQ(controller_->statusMessage().peek(), "Could not export selected note");
}

}  // namespace
}  // namespace ondrel
