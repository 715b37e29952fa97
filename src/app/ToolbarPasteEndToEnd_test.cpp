// The formatting toolbar and the Markdown paste on the simulated desktop, driven as a user would:
// a failed apply marks its button red for 0.9 s and a second press meanwhile does nothing; the
// launcher gives way to the toolbar and comes back at its remembered context when the palette
// closes; a toolbar on the lower of two stacked screens stays there; a Markdown paste into a
// Notes that reads the pasteboard 600 ms after Command-V lands as rich text, gives the user's
// clipboard back, and a second paste 100 ms later pastes its own content.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>

#include "app/AppController.h"
#include "app/NotesEndToEndTestSupport.h"
#include "formatting/MarkdownRichTextPasteboardWriter.h"
#include "notes/NotesQuickOpenStore.h"
#include "platform/Unicode.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/AppleScript.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "system/PasteboardRestoration.h"
#include "testing/DesktopEnvironment.h"
#include "testing/TemporaryDirectory.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using platform::notes::SimulatedNotes;

// The primary screen, and a second one of the same width stacked below it.
std::vector<Screen> stackedScreens() {
  Screen upper;
  Screen lower;
  lower.displayID = 2;
  lower.localizedName = "Lower Display";
  lower.frame = {0, -900, 1440, 900};
  lower.visibleFrame = {0, -900, 1440, 875};
  return {upper, lower};
}

class ToolbarPasteEndToEndTest : public ::testing::Test {
 protected:
  void bringUp(SimulatedNotes::Options options, std::vector<Screen> screens = {}) {
    desktop_.emplace(std::move(screens));
    options.storeFile = home_.file("group.com.apple.notes/NoteStore.sqlite");
    notes_ = SimulatedNotes::create(std::move(options));
    testing::bringUpNotesShowing(notes_, env_, "Groceries");
    AppController::Dependencies dependencies;
    dependencies.defaults = defaults_;
    dependencies.notesContainerURL = home_.file("group.com.apple.notes");
    dependencies.verifyNotesDatabaseAccess = [](std::optional<NotesBookmarkData>) -> Task<bool> {
      co_return false;
    };
    dependencies.releaseAnnouncement.file = home_.file("ReleaseAnnouncement.json");
    controller_ = AppController::create(std::move(dependencies));
    controller_->start();
    ASSERT_TRUE(env_.runUntil([&] {
      const auto& context = controller_->notesAccessibilityContext().peek();
      return context && context->windowFrame && context->editorFrame &&
             controller_->notesProcessIdentifier().peek();
    }));
  }
  void TearDown() override {
    if (controller_) controller_->stop();
    env_.runUntilIdle();
    AppleScriptHost::shared().reset();
  }
  void select(std::size_t start, std::size_t length) {
    notes_->setSelection({start, length});
    const std::string expected = unicode::toUtf8(notes_->editorText().substr(start, length));
    auto shown = [&] {
      const auto& context = controller_->notesAccessibilityContext().peek();
      return context && context->selectedText.value_or("") == expected &&
             (length == 0 || context->selectedTextFrame);
    };
    for (int step = 0; step < 40 && !shown(); ++step) {
      env_.runUntilIdle();
      if (!shown()) env_.advance(10ms);
    }
    ASSERT_TRUE(shown()) << "selection " << start << "+" << length;
  }
  void advance(Duration total) {
    for (Duration done{}; done < total; done += 10ms) {
      env_.advance(10ms);
      env_.runUntilIdle();
    }
  }
  std::size_t bodyStart() {
    const std::string text = unicode::toUtf8(notes_->editorText());
    return unicode::toUtf16(text.substr(0, text.find('\n') + 1)).size();
  }
  InlineFormattingToolbarController& toolbar() {
    return *controller_->formattingToolbar()->toolbar();
  }
  std::optional<notes::NotesNote> noteStartingWith(std::string_view prefix) {
    for (const auto& note : notes_->notes())
      if (note.document.utf8Text().starts_with(prefix)) return note;
    return std::nullopt;
  }
  // The note's body as the notes index reads it from the store (paragraph styles as Markdown
  // prefixes), with its tables as pipe tables.
  std::string storedBody(const notes::NotesNote& note) {
    sqlite3* db = nullptr;
    const auto file = home_.file("group.com.apple.notes/NoteStore.sqlite");
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    auto bodies = NotesQuickOpenStore::loadBodyTexts({*note.noteDataKey}, db);
    std::set<std::string> identifiers;
    for (std::size_t i = 0; i < note.document.length(); ++i) {
      if (auto attachment = note.document.attributesAt(i).character.attachment)
        identifiers.insert(*attachment);
    }
    const auto tables = NotesQuickOpenStore::readTableTexts(db, note.key, identifiers);
    sqlite3_close(db);
    std::string body = bodies[*note.noteDataKey];
    for (const auto& [identifier, table] : tables) body += "\n[table]\n" + table;
    return body;
  }
  int menuClickScripts() {
    int count = 0;
    for (const auto& script : AppleScriptHost::shared().recordedScripts())
      if (script.find("Strikethrough") != std::string::npos) ++count;
    return count;
  }

  TestEnvironment env_;
  std::optional<testing::DesktopEnvironment> desktop_;
  testing::TemporaryDirectory home_;
  std::shared_ptr<UserDefaults> defaults_ = UserDefaults::inMemory();
  std::shared_ptr<SimulatedNotes> notes_;
  std::shared_ptr<AppController> controller_;
};

TEST_F(ToolbarPasteEndToEndTest,
       AFailedApplyTurnsItsButtonRedForAMomentAndAPressMeanwhileIsIgnored) {
  bringUp({});
  select(bodyStart(), 4);
  advance(250ms);
  ASSERT_TRUE(toolbar().isShowing());
  // The menu click behind Strikethrough fails in System Events.
  AppleScriptHost::shared().clearRecordedScripts();
  AppleScriptHost::shared().injectError({-1728, "Can't get menu item."}, "System Events");
  ui::ViewTester tester(*toolbar().hostingView(), env_);
  ASSERT_TRUE(tester.tap(ui::NodeQuery::id("inline-toolbar-strikethrough")));
  env_.runUntilIdle();
  EXPECT_TRUE(toolbar().buttonStates().applying.contains(InlineFormattingAction::strikethrough));
  // A second press while the first apply runs (the button is disabled; the controller refuses it
  // too): nothing is sent to Notes a second time.
  tester.tap(ui::NodeQuery::id("inline-toolbar-strikethrough"));
  auto second = toolbar().applyAction(InlineFormattingAction::strikethrough);
  advance(200ms);
  ASSERT_TRUE(second.isDone());
  EXPECT_FALSE(env_.wait(std::move(second)));
  EXPECT_EQ(menuClickScripts(), 1);
  EXPECT_EQ(controller_->statusMessage().peek(), "Could not apply formatting");
  EXPECT_TRUE(toolbar().isShowing());
  EXPECT_TRUE(toolbar().buttonStates().failing.contains(InlineFormattingAction::strikethrough));
  EXPECT_TRUE(tester.exists(ui::NodeQuery::id("inline-toolbar-failed-strikethrough")));
  EXPECT_FALSE(tester.exists(ui::NodeQuery::id("inline-toolbar-failed-bold")));
  advance(650ms);
  EXPECT_TRUE(toolbar().buttonStates().failing.contains(InlineFormattingAction::strikethrough));
  advance(100ms);
  EXPECT_EQ(toolbar().buttonStates(), InlineToolbarButtonStates{});
  EXPECT_FALSE(tester.exists(ui::NodeQuery::id("inline-toolbar-failed-strikethrough")));
}

TEST_F(ToolbarPasteEndToEndTest,
       ASelectionSwapsTheLauncherForTheToolbarAndTheClosedPaletteBringsItBackWithoutARead) {
  bringUp({});
  auto& launcher = *controller_->aiLauncherController();
  ASSERT_TRUE(launcher.isVisible());
  const auto remembered = controller_->aiLauncher()->lastEligibleAILauncherContext();
  ASSERT_TRUE(remembered);
  const auto shownAt = launcher.currentFrame();
  select(bodyStart(), 4);
  advance(70ms);
  EXPECT_TRUE(toolbar().isShowing());
  EXPECT_FALSE(launcher.isVisible());
  select(bodyStart(), 0);
  advance(170ms);
  EXPECT_FALSE(toolbar().isShowing());
  ASSERT_TRUE(launcher.isVisible());

  // The palette keeps both away; with no published context left, closing it shows the capsule at
  // the remembered context, not from a new Accessibility read.
  controller_->openCommandPalette();
  env_.runUntilIdle();
  EXPECT_TRUE(controller_->isAILauncherBlocked());
  EXPECT_FALSE(launcher.isVisible());
  controller_->setNotesAccessibilityContext(std::nullopt);
  const int reads = controller_->aiLauncher()->aiLauncherContextReads();
  controller_->commandPalettePanelController()->hide(true);
  env_.runUntilIdle();
  EXPECT_TRUE(launcher.isVisible());
  EXPECT_EQ(controller_->aiLauncher()->aiLauncherContextReads(), reads);
  EXPECT_EQ(launcher.currentFrame(), shownAt);
  // Panels placed beside Notes find its window through the remembered context.
  EXPECT_EQ(controller_->aiLauncher()->aiLauncherAnchorFrame(true),
            *controller_->aiLauncher()->lastEligibleAILauncherContext()->windowFrame);
  // Without it, the Notes window read now; with Notes gone, the screen under the pointer.
  EXPECT_EQ(controller_->aiLauncher()->aiLauncherAnchorFrame(false), *remembered->windowFrame);
  Workspace::shared().terminate(notes_);
  env_.runUntilIdle();
  EXPECT_EQ(controller_->aiLauncher()->aiLauncherAnchorFrame(false),
            AppController::visibleFrameOfScreenUnderMouse());
}

TEST_F(ToolbarPasteEndToEndTest, AToolbarOnTheLowerOfTwoStackedScreensSitsOnThatScreen) {
  // The Notes window in the lower screen (Accessibility coordinates grow downwards).
  bringUp({.windowFrame = {200, 1020, 900, 600}}, stackedScreens());
  select(bodyStart(), 4);
  advance(250ms);
  ASSERT_TRUE(toolbar().isShowing());
  const auto lower = stackedScreens()[1].visibleFrame;
  const auto frame = toolbar().panel()->frame();
  const auto selection = *toolbar().presentedSelectionRect();
  ASSERT_LT(selection.maxY(), 0);
  EXPECT_GE(frame.minY(), lower.minY());
  EXPECT_LE(frame.maxY(), lower.maxY());
  EXPECT_DOUBLE_EQ(frame.maxY(), selection.minY() - 8);
  // A point between screens goes to the nearest one.
  EXPECT_EQ(InlineFormattingToolbarController::screenContainingAnchor({2000, -300, 0, 0}), lower);
}

// The user's clipboard: a text item and an image item.
void writeUserClipboard() {
  auto& pasteboard = Pasteboard::general();
  pasteboard.clearContents();
  PasteboardItem text;
  text.setString(std::string(Pasteboard::kString), "the user's own text");
  PasteboardItem image;
  image.setData(std::string(Pasteboard::kPNG), PasteboardBytes{0x89, 'P', 'N', 'G', 0x00, 0x01});
  pasteboard.writeObjects({text, image});
}

TEST_F(ToolbarPasteEndToEndTest,
       AMarkdownPasteLandsRichGivesTheClipboardBackAndASecondPastePastesItsOwnContent) {
  bringUp({.pasteboardReadLatency = 600ms});
  const std::string markdown =
      "# Plan\n- first\n- second\n\n| Item | Qty |\n| --- | --- |\n| Tea | 2 |\n";
  notes_->setSelection({0, 0});
  writeUserClipboard();
  const auto user = PasteboardSnapshot::capture(Pasteboard::general());
  auto first = MarkdownRichTextPasteboardWriter::paste(
      markdown, controller_->pasteboardRestoration(), Pasteboard::general());
  env_.runUntilIdle();
  ASSERT_TRUE(first.isDone());
  EXPECT_TRUE(env_.wait(std::move(first)));
  // 100 ms later a second paste (as a date insertion makes) starts; it waits for Notes' read of
  // the first before it writes.
  advance(100ms);
  auto second = MarkdownRichTextPasteboardWriter::paste(
      "Today", controller_->pasteboardRestoration(), Pasteboard::general());
  advance(400ms);
  EXPECT_FALSE(second.isDone());
  advance(200ms);
  ASSERT_TRUE(second.isDone());
  EXPECT_TRUE(env_.wait(std::move(second)));
  advance(1500ms);

  const auto note = noteStartingWith("Plan\n");
  ASSERT_TRUE(note) << unicode::toUtf8(notes_->editorText());
  const std::string text = note->document.utf8Text();
  EXPECT_EQ(note->document.attributesAt(0).paragraph.style, notes::ParagraphStyle::title);
  EXPECT_EQ(note->document.attributesAt(5).paragraph.style, notes::ParagraphStyle::bulletedList);
  EXPECT_NE(text.find("first\nsecond\n"), std::string::npos) << text;
  // The table is an attachment of the note.
  EXPECT_NE(text.find("\xEF\xBF\xBC"), std::string::npos) << text;
  EXPECT_NE(text.find("Today"), std::string::npos) << text;
  EXPECT_EQ(text.find("the user's own text"), std::string::npos) << text;
  // The store holds the heading, the list and the table.
  const std::string stored = storedBody(*note);
  for (const char* part : {"# Plan\n", "- first\n- second\n", "| Item | Qty |", "| Tea | 2 |"})
    EXPECT_NE(stored.find(part), std::string::npos) << part << "\n" << stored;
  // And the user's two items are back.
  EXPECT_EQ(PasteboardSnapshot::capture(Pasteboard::general()), user);
  EXPECT_FALSE(controller_->pasteboardRestoration()->hasPendingRestore());
}

TEST_F(ToolbarPasteEndToEndTest, APasteThePasteboardRefusesLeavesTheClipboardAndUnsafeLinksAsText) {
  bringUp({});
  notes_->setSelection({0, 0});
  const std::string markdown =
      "Read [this](javascript:alert%281%29) and [docs](https://example.org)\n";
  Pasteboard::general().clearContents();
  Pasteboard::general().setString(markdown, Pasteboard::kString);
  Pasteboard::general().setRefusesWrites(true);
  controller_->pasteMarkdownFromClipboard();
  ASSERT_TRUE(env_.runUntil(
      [&] { return controller_->statusMessage().peek() == "Could not paste Markdown"; }));
  EXPECT_EQ(Pasteboard::general().string(Pasteboard::kString), markdown);
  Pasteboard::general().setRefusesWrites(false);

  controller_->pasteMarkdownFromClipboard();
  ASSERT_TRUE(
      env_.runUntil([&] { return controller_->statusMessage().peek() == "Pasted Markdown"; }));
  advance(100ms);
  const auto note = noteStartingWith("Read this and docs");
  ASSERT_TRUE(note) << unicode::toUtf8(notes_->editorText());
  const std::string text = note->document.utf8Text();
  EXPECT_EQ(text.find("javascript"), std::string::npos);
  EXPECT_FALSE(note->document.attributesAt(6).character.link);
  EXPECT_EQ(note->document.attributesAt(15).character.link, "https://example.org");
}

}  // namespace
}  // namespace ondrel
