// The command palette, its confirmation label and the floating launcher on the simulated desktop,
// driven as a user would: the palette shortcut in Notes, typing, arrows, Command-digits, Escape and
// clicks, with the note copied from the simulated Notes.
#include <gtest/gtest.h>

#include "app/AppController.h"
#include "app/NotesEndToEndTestSupport.h"
#include "formatting/MarkdownRichTextPasteboardWriter.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/EventTap.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/apps/TextApplication.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "preferences/AppSettings.h"
#include "settings/FloatingIconSettingsPane.h"
#include "testing/DesktopEnvironment.h"
#include "testing/TemporaryDirectory.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace platform;
using platform::notes::SimulatedNotes;

// Runs a whole AppController against the simulated Notes and checks the palette, its confirmation
// label, the launcher and the launcher's settings pane through what ends up on screen, on the
// clipboard and in the defaults. SetUp shows a note, starts the controller and waits until it
// knows where the Notes window and editor are; the tests rely on those frames. Input goes mainly
// through the window server, and the helpers drain the environment after each key so that a check
// can follow at once. State is read with peek() from the controller's own objects, and waits run
// on the test environment.
class CommandPaletteEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::bringUpNotesShowing(notes_, env_, "Welcome to Notes");
    AppController::Dependencies dependencies;
    dependencies.defaults = UserDefaults::inMemory();
    dependencies.notesContainerURL = home_.file("group.com.apple.notes");
    dependencies.verifyNotesDatabaseAccess = [](std::optional<NotesBookmarkData>) -> Task<bool> {
      co_return false;
    };
    dependencies.releaseAnnouncement.file = home_.file("ReleaseAnnouncement.json");
    // The palette's Markdown paste: the real one unless a test pastes for it.
    dependencies.pasteClipboardMarkdown = [this]() -> Task<bool> {
      // The member is looked up on each call, so a test can install its own paste after SetUp has
      // already built the controller. controller_ is likewise read only when a paste runs, by
      // which time create() has returned.
      if (pasteClipboardMarkdown_) return pasteClipboardMarkdown_();
      return MarkdownRichTextPasteboardWriter::pasteClipboardMarkdown(
          controller_->pasteboardRestoration(), Pasteboard::general());
    };
    controller_ = AppController::create(std::move(dependencies));
    controller_->start();
    // Both frames must be known before a test begins: notesWindow() and the launcher test
    // dereference them without checking.
    ASSERT_TRUE(env_.runUntil([&] {
      const auto& context = controller_->notesAccessibilityContext().peek();
      return context && context->windowFrame && context->editorFrame;
    }));
  }
  // Stopping comes first; the drain then lets work that is already queued finish while the
  // fixture's members still exist.
  void TearDown() override {
    controller_->stop();
    env_.runUntilIdle();
  }
  CommandPalettePanelController& palette() { return *controller_->commandPalettePanelController(); }
  // Keeps the order of the rows, which matters because Command-digits choose a command by its
  // position.
  std::vector<std::string> listedIDs() {
    std::vector<std::string> ids;
    for (const auto& command : palette().state->commands.peek()) ids.push_back(command.id);
    return ids;
  }
  void press(std::uint16_t key, ModifierFlags flags = 0,
             std::optional<std::string> characters = std::nullopt) {
    desktop_.server().pressKey(key, flags, std::move(characters));
    env_.runUntilIdle();
  }
  // Sends each character without modifiers, so it suits lowercase text. A character without a key
  // code must not be passed, since the result of keyCodeFor is dereferenced unchecked.
  void type(const std::string& text) {
    for (char c : text) press(*KeyCode::keyCodeFor(c), 0, std::string(1, c));
  }
  // The shortcut reaches the application through its event tap, so the key is pressed only once
  // the tap is enabled and registered. A failed ASSERT here leaves only this helper, not the
  // calling test.
  void openWithShortcut() {
    ASSERT_TRUE(env_.runUntil([&] {
      return controller_->keyboardMonitor()->isEventTapEnabled() &&
             EventSystem::shared().activeTapCount() > 0;
    }));
    press(KeyCode::kK, Modifier::kCommand, "k");
    ASSERT_TRUE(env_.runUntil([&] { return palette().isShowing(); }));
  }
  // Valid only while Notes has a known window; both the context and its frame are dereferenced.
  Rect notesWindow() { return *controller_->notesAccessibilityContext().peek()->windowFrame; }

  // Members are destroyed in reverse order, so the environment and the desktop outlive the
  // controller and Notes. home_ must stay above notes_, whose initializer asks it for a path.
  TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  testing::TemporaryDirectory home_;
  // The store lies in the same folder that SetUp passes to the controller as the Notes container.
  std::shared_ptr<SimulatedNotes> notes_ =
      SimulatedNotes::create({.storeFile = home_.file("group.com.apple.notes/NoteStore.sqlite")});
  std::shared_ptr<AppController> controller_;
  std::function<Task<bool>()> pasteClipboardMarkdown_;
};

TEST_F(CommandPaletteEndToEndTest, OpensOverNotesFiltersMovesRunsACopyAndConfirmsIt) {
  openWithShortcut();
  auto panel = palette().panel();
  ASSERT_TRUE(panel->isVisible());
  EXPECT_TRUE(panel->isKeyWindow());
  EXPECT_TRUE(controller_->keyboardConsumeStore()->snapshot().commandPalettePresented);
  // Centred over the Notes window, the card's top 13 % below the window's top.
  Rect area = notesWindow().intersection(desktop_.server().screens()[0].visibleFrame);
  EXPECT_DOUBLE_EQ(panel->frame().midX(), area.midX());
  // Y grows upwards, and the panel reaches 40 points above its card. With an area 800 high whose
  // top is at 900, the card's top is at 900 - 104 = 796 and the panel's at 836.
  EXPECT_DOUBLE_EQ(panel->frame().maxY() - 40, area.maxY() - 0.13 * area.height());
  EXPECT_EQ(listedIDs().size(), 10u);

  // The selected-note check answers from Notes: a note is selected.
  ASSERT_TRUE(env_.runUntil([&] {
    return controller_->commandPalette()->commandPaletteSelectionState().peek() ==
           CommandPaletteSelectionState::selectedNote;
  }));

  type("copy");
  EXPECT_EQ(palette().state->query.peek(), "copy");
  EXPECT_EQ(listedIDs(),
            (std::vector<std::string>{"copy-markdown", "copy-plain-text", "copy-deeplink"}));
  EXPECT_EQ(palette().state->selectedCommandID.peek(), "copy-markdown");
  // Two steps down lead from the first row to the third, and one step up returns to the second.
  press(KeyCode::kDownArrow);
  press(KeyCode::kDownArrow);
  EXPECT_EQ(palette().state->selectedCommandID.peek(), "copy-deeplink");
  press(KeyCode::kUpArrow);
  EXPECT_EQ(palette().state->selectedCommandID.peek(), "copy-plain-text");
  EXPECT_EQ(palette().state->statusText(), "Ready");

  // Command-2 runs the second row: the note lands on the clipboard as plain text and the
  // confirmation label comes up while the palette closes.
  press(KeyCode::k2, Modifier::kCommand, "2");
  // The label's panel can be null, so the pointer is tested before its visibility.
  ASSERT_TRUE(env_.runUntil([&] {
    auto label = controller_->commandFeedbackPanelController()->panel();
    return label && label->isVisible();
  }));
  EXPECT_EQ(controller_->commandFeedbackPanelController()->message(), "Copied Plain Text");
  EXPECT_EQ(controller_->statusMessage().peek(), "Copied Plain Text");
  EXPECT_FALSE(palette().isShowing());
  EXPECT_FALSE(panel->isVisible());
  auto copied = Pasteboard::general().string(Pasteboard::kString);
  ASSERT_TRUE(copied);
  EXPECT_NE(copied->find("Welcome to Notes"), std::string::npos);
  EXPECT_EQ(copied->find("# "), std::string::npos) << "plain text, not Markdown";
  // Time moves in two steps with a drain between them, so that whatever the first 1400 ms set off,
  // such as a fade, gets another 200 ms to end.
  env_.advance(std::chrono::milliseconds(1400));
  env_.runUntilIdle();
  env_.advance(std::chrono::milliseconds(200));
  env_.runUntilIdle();
  EXPECT_FALSE(controller_->commandFeedbackPanelController()->panel()->isVisible());
}

TEST_F(CommandPaletteEndToEndTest, ClosesOnEscapeAndOnAClickOutside) {
  openWithShortcut();
  type("pdf");
  EXPECT_EQ(listedIDs(), std::vector<std::string>{"export-pdf"});
  press(KeyCode::kEscape);
  EXPECT_FALSE(palette().isShowing());
  EXPECT_FALSE(palette().panel()->isVisible());
  // Closing with Escape also drops the search, so the next opening does not start from "pdf".
  EXPECT_TRUE(palette().state->query.peek().empty());
  EXPECT_FALSE(controller_->keyboardConsumeStore()->snapshot().commandPalettePresented);

  openWithShortcut();
  // A click inside the card leaves it open; a click on Notes below it closes it.
  desktop_.server().click(palette().panel()->frame().center());
  env_.runUntilIdle();
  EXPECT_TRUE(palette().isShowing());
  // The click lands 20 points above the window's bottom edge, well away from the card, which hangs
  // near the top.
  Rect notes = notesWindow();
  desktop_.server().click({notes.midX(), notes.minY() + 20});
  env_.runUntilIdle();
  EXPECT_FALSE(palette().isShowing());
  EXPECT_FALSE(palette().panel()->isVisible());
}

TEST_F(CommandPaletteEndToEndTest, AnUnavailableCommandSaysWhyAndKeepsThePaletteOpen) {
  openWithShortcut();
  Pasteboard::general().clearContents();
  // The clipboard does hold a string, but one of whitespace only, which counts as having no text.
  Pasteboard::general().setString(" \n ", Pasteboard::kString);
  type("paste");
  ASSERT_EQ(listedIDs(), std::vector<std::string>{"paste-markdown-rich-text"});
  EXPECT_EQ(palette().state->statusText(), "Needs text on the clipboard");
  // Return on the unavailable command reports the reason as the status message instead of running
  // it.
  press(KeyCode::kReturn);
  EXPECT_TRUE(palette().isShowing());
  EXPECT_EQ(controller_->statusMessage().peek(), "Needs text on the clipboard");
}

TEST_F(CommandPaletteEndToEndTest, PasteMarkdownStopsWhenNotesCannotBeFocused) {
  int pastes = 0;
  // Counts the calls instead of pasting, which shows whether the controller got as far as the
  // paste step.
  pasteClipboardMarkdown_ = [&]() -> Task<bool> {
    ++pastes;
    co_return true;
  };
  Pasteboard::general().clearContents();
  Pasteboard::general().setString("# Title", Pasteboard::kString);
  controller_->pasteMarkdownFromClipboard();
  env_.runUntilIdle();
  EXPECT_EQ(pastes, 1);
  EXPECT_EQ(controller_->statusMessage().peek(), "Pasted Markdown");
  EXPECT_EQ(controller_->commandFeedbackPanelController()->message(), "Pasted Markdown");

  // With Notes gone the editor cannot take the focus: nothing is pasted anywhere else.
  Workspace::shared().terminate(notes_);
  env_.runUntilIdle();
  controller_->pasteMarkdownFromClipboard();
  env_.runUntilIdle();
  // The count is still 1, so the second attempt ended before the paste step; the clipboard text is
  // also left as it was.
  EXPECT_EQ(pastes, 1);
  EXPECT_EQ(controller_->statusMessage().peek(), "Could not focus Apple Notes");
  EXPECT_EQ(Pasteboard::general().string(Pasteboard::kString), "# Title");
}

TEST_F(CommandPaletteEndToEndTest, TheLauncherFloatsAtTheEditorsCornerAndOpensTheAssistant) {
  auto& launcher = *controller_->aiLauncherController();
  ASSERT_TRUE(launcher.isVisible());
  const auto& context = *controller_->notesAccessibilityContext().peek();
  Rect frame = launcher.currentFrame();
  // The visible capsule (12 points inside the window) ends 16 points left of the editor's right
  // edge and 16 points above the bottom of the Notes window.
  EXPECT_DOUBLE_EQ(frame.maxX() - 12, context.editorFrame->maxX() - 16);
  // With the editor's right edge at 1000 and the window's bottom at 100, the capsule ends at x 984
  // and y 116, which puts the launcher's own frame at maxX 996 and minY 104.
  EXPECT_DOUBLE_EQ(frame.minY() + 12, context.windowFrame->minY() + 16);
  // The click below aims at the rightmost button, so the assistant has to be the last icon.
  EXPECT_EQ(launcher.currentIcons().back(), AILauncherAction::assistant);

  // A click on the assistant button, the capsule's rightmost: 12 + 4 points in, 16 more to its
  // centre.
  Point assistant{frame.maxX() - 12 - 4 - 16, frame.midY()};
  desktop_.server().click(assistant);
  env_.runUntilIdle();
  EXPECT_EQ(controller_->assistantFlow()->aiAssistantOpenRequests(), 1);
  ASSERT_TRUE(controller_->aiPanelController()->isVisible());
  // Command-W closes the assistant; the user goes back to Notes.
  press(KeyCode::kW, Modifier::kCommand, "w");
  EXPECT_FALSE(controller_->aiPanelController()->isVisible());
  notes_->activate();
  ASSERT_TRUE(env_.runUntil([&] { return controller_->isNotesFrontmost().peek(); }));
  ASSERT_TRUE(env_.runUntil([&] { return launcher.isVisible(); }));
  // Read again because the launcher has been hidden and shown since, and the next click is
  // computed from its frame.
  frame = launcher.currentFrame();

  // The palette button opens the palette and the launcher steps aside meanwhile.
  auto icons = launcher.currentIcons();
  auto index =
      std::find(icons.begin(), icons.end(), AILauncherAction::commandPalette) - icons.begin();
  // Buttons are 32 points wide with gaps of 6, so each centre is 38 points after the one before.
  // Index 2 gives 32 + 76 = 108 points from the frame's left edge.
  Point paletteButton{frame.minX() + 12 + 4 + 16 + index * (32 + 6.0), frame.midY()};
  desktop_.server().click(paletteButton);
  env_.runUntilIdle();
  EXPECT_TRUE(palette().isShowing());
  EXPECT_FALSE(launcher.isVisible());
  press(KeyCode::kEscape);
  EXPECT_TRUE(launcher.isVisible());
}

TEST_F(CommandPaletteEndToEndTest, LeavingNotesClosesThePaletteAndHidesTheLauncher) {
  auto editor = std::make_shared<apps::TextApplication>();
  Workspace::shared().launch(editor);
  openWithShortcut();
  int closes = 0;
  // The handler already installed is captured before it is replaced and is still called, so the
  // application's own reaction to the palette closing is kept. The counter shows that leaving
  // Notes closes it exactly once.
  palette().onVisibilityChanged = [&, previous = palette().onVisibilityChanged](bool visible) {
    if (!visible) ++closes;
    if (previous) previous(visible);
  };
  editor->activate();
  ASSERT_TRUE(env_.runUntil([&] { return !controller_->isNotesFrontmost().peek(); }));
  EXPECT_FALSE(palette().isShowing());
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(controller_->aiLauncherController()->isVisible());
}

TEST_F(CommandPaletteEndToEndTest,
       AnExportSavePanelParksThePaletteAndTheSlashListUntilNotesIsBack) {
  auto editor = std::make_shared<apps::TextApplication>();
  Workspace::shared().launch(editor);
  openWithShortcut();
  type("pdf");
  Rect caret{500, 500, 2, 16};
  // The slash list is shown directly with one row and a made-up caret position, with no slash
  // typed in the note.
  controller_->slashSession()->panel()->show({{"h1", "Heading", "textformat", "format"}}, "h1",
                                             std::nullopt, std::nullopt, caret, nullptr, nullptr);
  // Set before the other application comes to the front. With this flag, leaving Notes only takes
  // the panels off the screen: the palette still counts as showing, whereas in the test above it
  // closes.
  controller_->commandPalette()->setCommandPaletteExportSavePanelPresented(true);
  editor->activate();
  ASSERT_TRUE(env_.runUntil([&] { return !controller_->isNotesFrontmost().peek(); }));
  EXPECT_TRUE(palette().isShowing());
  EXPECT_FALSE(palette().panel()->isVisible());
  EXPECT_FALSE(controller_->slashSession()->panel()->panel()->isVisible());

  // The flag is cleared before Notes returns, and both panels come back with their state: the
  // query is still "pdf" and the slash row is still selected.
  controller_->commandPalette()->setCommandPaletteExportSavePanelPresented(false);
  notes_->activate();
  ASSERT_TRUE(env_.runUntil([&] { return controller_->isNotesFrontmost().peek(); }));
  EXPECT_TRUE(palette().panel()->isVisible());
  EXPECT_EQ(palette().state->query.peek(), "pdf");
  EXPECT_TRUE(controller_->slashSession()->panel()->panel()->isVisible());
  EXPECT_EQ(controller_->slashSession()->panel()->state()->selectedCommandID.peek(), "h1");
}

TEST_F(CommandPaletteEndToEndTest, TheFloatingIconPaneChangesTheLauncherOnScreen) {
  auto& launcher = *controller_->aiLauncherController();
  controller_->defaults().set(
      settings::kAILauncherActions,
      platform::DefaultsArray{"backlinks", "tableOfContents", "assistant", "commandPalette"});
  // Writing the defaults is followed by this call, which brings the stored actions to the
  // launcher. The changes made through the pane below need no such call from the test.
  controller_->applyAILauncherSettings();
  ASSERT_EQ(launcher.currentIcons().size(), 4u);
  auto host =
      std::make_shared<ui::HostingView>(std::make_shared<FloatingIconSettingsPane>(controller_));
  ui::ViewTester tester(*host, env_);
  tester.tap(ui::NodeQuery::id("toggle-quickOpen"));
  auto stored = controller_->defaults().arrayValue(settings::kAILauncherActions);
  ASSERT_TRUE(stored);
  std::vector<std::string> raw;
  for (const auto& value : *stored) raw.push_back(std::get<std::string>(value.value));
  // The action switched on goes to the end, and the four stored before it keep their order.
  EXPECT_EQ(raw, (std::vector<std::string>{"backlinks", "tableOfContents", "assistant",
                                           "commandPalette", "quickOpen"}));
  EXPECT_EQ(launcher.currentIcons().size(), 5u);

  ASSERT_TRUE(tester.select(ui::NodeQuery::id("visibilityPicker"), "never"));
  EXPECT_EQ(controller_->defaults().stringValue(settings::kAILauncherVisibility), "never");
  EXPECT_FALSE(launcher.isVisible());
  ASSERT_TRUE(tester.select(ui::NodeQuery::id("visibilityPicker"), "alwaysWhenNotesActive"));
  EXPECT_TRUE(launcher.isVisible());
}

TEST_F(CommandPaletteEndToEndTest, TheLastLauncherButtonCannotBeTurnedOff) {
  controller_->defaults().set(settings::kAILauncherActions, platform::DefaultsArray{"assistant"});
  controller_->applyAILauncherSettings();
  auto host =
      std::make_shared<ui::HostingView>(std::make_shared<FloatingIconSettingsPane>(controller_));
  ui::ViewTester tester(*host, env_);
  tester.tap(ui::NodeQuery::id("toggle-assistant"));
  // The refusal is checked in three places: the live set of actions, the stored array and the
  // launcher on screen.
  EXPECT_EQ(controller_->aiLauncher()->actions().peek(),
            std::set<AILauncherAction>{AILauncherAction::assistant});
  EXPECT_EQ(controller_->defaults().arrayValue(settings::kAILauncherActions),
            (platform::DefaultsArray{"assistant"}));
  EXPECT_TRUE(controller_->aiLauncherController()->isVisible());
}

}  // namespace
}  // namespace ondrel
