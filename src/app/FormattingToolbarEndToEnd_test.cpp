// The formatting toolbar on the simulated desktop: text selected in the simulated Notes brings the
// toolbar up beside the selection, the formats active there marked from the context and, once the
// selection has settled for 150 ms of manual-clock time, from the Notes menus; another selection
// refreshes the marks, and a button applies its format in Notes. Also the palette's rich-text paste
// of the clipboard's Markdown into the note.
#include <gtest/gtest.h>

#include "app/AppController.h"
#include "app/NotesEndToEndTestSupport.h"
#include "platform/Unicode.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/EventTap.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/apps/TextApplication.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "testing/DesktopEnvironment.h"
#include "testing/TemporaryDirectory.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using platform::notes::SimulatedNotes;
using C = NotesFormatCommand;

class FormattingToolbarEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
    controller_->stop();
    env_.runUntilIdle();
  }

  // Selects `length` UTF-16 units from `start` and waits for the context that shows them (the
  // Accessibility monitor spaces its reads out on the manual clock, so it moves in 10 ms steps).
  void select(std::size_t start, std::size_t length) {
    notes_->setSelection({start, length});
    const std::string expected = unicode::toUtf8(notes_->editorText().substr(start, length));
    auto shown = [&] {
      const auto& context = controller_->notesAccessibilityContext().peek();
      return context && context->selectedText.value_or("") == expected &&
             (length == 0 || context->selectedTextFrame);
    };
    for (int step = 0; step < 40; ++step) {
      env_.runUntilIdle();
      if (shown()) break;
      env_.advance(10ms);
    }
    ASSERT_TRUE(shown()) << "selection " << start << "+" << length;
  }
  // Moves the manual clock in small steps, letting the main executor and the menu reads run.
  void advance(Duration total) {
    for (Duration done{}; done < total; done += 10ms) {
      env_.advance(10ms);
      env_.runUntilIdle();
    }
  }
  InlineFormattingToolbarController& toolbar() {
    return *controller_->formattingToolbar()->toolbar();
  }
  bool marked(std::string_view action) {
    ui::ViewTester tester(*toolbar().hostingView(), env_);
    return tester.exists(ui::NodeQuery::id("inline-toolbar-active-" + std::string(action)));
  }

  TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  testing::TemporaryDirectory home_;
  std::shared_ptr<UserDefaults> defaults_ = UserDefaults::inMemory();
  std::shared_ptr<SimulatedNotes> notes_ =
      SimulatedNotes::create({.storeFile = home_.file("group.com.apple.notes/NoteStore.sqlite")});
  std::shared_ptr<AppController> controller_;
};

TEST_F(FormattingToolbarEndToEndTest,
       ASelectionShowsTheToolbarBesideItWithItsFormatsMarkedAndRefreshedPerSelection) {
  ASSERT_FALSE(toolbar().isShowing());
  // The note's title line: "Groceries" in the title style.
  select(0, 9);
  const auto selection = *controller_->notesAccessibilityContext().peek()->selectedTextFrame;
  advance(70ms);
  ASSERT_TRUE(toolbar().isShowing());
  ASSERT_TRUE(toolbar().panel()->isVisible());
  const auto frame = toolbar().panel()->frame();
  // Centred under the selection, 8 points below it.
  EXPECT_NEAR(frame.midX(), selection.midX(), 1);
  EXPECT_DOUBLE_EQ(frame.maxY(), selection.minY() - 8);
  EXPECT_EQ(controller_->formattingToolbar()->inlineToolbarMenuStateReads(), 0);

  // After the debounce the Notes menus are read: the title style is marked.
  advance(150ms);
  EXPECT_EQ(controller_->formattingToolbar()->inlineToolbarMenuStateReads(), 1);
  EXPECT_TRUE(toolbar().presentedActiveCommands().contains(C::title));
  EXPECT_TRUE(marked("title"));
  EXPECT_FALSE(marked("bold"));

  // Two quick selection changes read the menus once, for the last one: a body word.
  const std::string text = unicode::toUtf8(notes_->editorText());
  const auto body = unicode::toUtf16(text.substr(0, text.find('\n') + 1)).size();
  select(body, 3);
  select(body, 4);
  advance(100ms);
  EXPECT_EQ(controller_->formattingToolbar()->inlineToolbarMenuStateReads(), 1);
  advance(150ms);
  EXPECT_EQ(controller_->formattingToolbar()->inlineToolbarMenuStateReads(), 2);
  EXPECT_FALSE(toolbar().presentedActiveCommands().contains(C::title));
  EXPECT_FALSE(marked("title"));
  EXPECT_EQ(toolbar().presentedSelectionRect(),
            controller_->notesAccessibilityContext().peek()->selectedTextFrame);

  // A collapsed selection hides the toolbar after 160 ms.
  select(body, 0);
  advance(150ms);
  EXPECT_TRUE(toolbar().isShowing());
  advance(20ms);
  EXPECT_FALSE(toolbar().isShowing());
}

TEST_F(FormattingToolbarEndToEndTest,
       BoldOnTheToolbarBoldsTheSelectionAndTheToolbarComesBackMarked) {
  const std::string text = unicode::toUtf8(notes_->editorText());
  const auto body = unicode::toUtf16(text.substr(0, text.find('\n') + 1)).size();
  select(body, 4);
  advance(250ms);
  ASSERT_TRUE(toolbar().isShowing());
  ASSERT_FALSE(marked("bold"));

  ui::ViewTester tester(*toolbar().hostingView(), env_);
  ASSERT_TRUE(tester.tap(ui::NodeQuery::id("inline-toolbar-bold")));
  advance(400ms);
  EXPECT_EQ(controller_->statusMessage().peek(), "Applied bold");
  std::optional<notes::NotesNote> note;
  for (const auto& candidate : notes_->notes()) {
    if (candidate.title == "Groceries") note = candidate;
  }
  ASSERT_TRUE(note);
  for (std::size_t i = body; i < body + 4; ++i)
    EXPECT_TRUE(note->document.attributesAt(i).character.bold) << i;
  EXPECT_FALSE(note->document.attributesAt(body + 4).character.bold);
  // An inline style brings the toolbar back for the same selection, now with Bold marked.
  ASSERT_TRUE(toolbar().isShowing());
  EXPECT_TRUE(toolbar().panel()->isVisible());
  EXPECT_TRUE(marked("bold"));
}

TEST_F(FormattingToolbarEndToEndTest,
       TheLauncherGivesWayToTheToolbarAndStaysBesideTheAssistantAwayFromNotes) {
  auto& launcher = *controller_->aiLauncherController();
  ASSERT_TRUE(launcher.isVisible());
  select(0, 9);
  advance(70ms);
  EXPECT_TRUE(toolbar().isShowing());
  EXPECT_FALSE(launcher.isVisible());
  select(0, 0);
  advance(160ms);
  EXPECT_FALSE(toolbar().isShowing());
  EXPECT_TRUE(launcher.isVisible());

  // With Notes in the background the launcher is allowed only while the assistant it opened is
  // visible.
  auto context = *controller_->notesAccessibilityContext().peek();
  controller_->setNotesFrontmost(false);
  EXPECT_FALSE(controller_->aiLauncher()->shouldShowAILauncher(context));
  controller_->assistantFlow()->setRetainsAILauncherForAssistant(true);
  EXPECT_FALSE(controller_->aiLauncher()->shouldShowAILauncher(context));
  controller_->assistantFlow()->setAIAssistantVisible(true);
  EXPECT_TRUE(controller_->aiLauncher()->shouldShowAILauncher(context));
}

TEST_F(FormattingToolbarEndToEndTest,
       AnInlineAIRunOrTheSettingKeepTheToolbarAwayAndTheMenusUnread) {
  // A run started while the menu read waits cancels it and empties the cache.
  select(0, 9);
  advance(70ms);
  ASSERT_TRUE(toolbar().isShowing());
  auto run = controller_->inlineAISession()->startInlineAI(
      {"skill-x", "X", "Rewrite.", std::nullopt}, *controller_->notesAccessibilityContext().peek());
  advance(200ms);
  EXPECT_TRUE(controller_->inlineAISession()->isInlineAISessionActive().peek());
  EXPECT_FALSE(toolbar().isShowing());
  EXPECT_EQ(controller_->formattingToolbar()->inlineToolbarMenuStateReads(), 0);
  EXPECT_EQ(controller_->formattingToolbar()->inlineToolbarMenuStateCache(),
            InlineToolbarMenuStateCache{});
  controller_->inlineAISession()->endInlineAISession(true);

  // With the toolbar turned off a selection brings nothing up and reads nothing.
  defaults_->set("inlineToolbarEnabled", false);
  select(10, 4);
  advance(250ms);
  EXPECT_FALSE(toolbar().isShowing());
  EXPECT_EQ(controller_->formattingToolbar()->inlineToolbarMenuStateReads(), 0);
}

TEST_F(FormattingToolbarEndToEndTest, AnInstructionTypedInTheToolbarStartsInlineAIOnTheSelection) {
  select(0, 9);
  advance(70ms);
  ASSERT_TRUE(toolbar().isShowing());
  ui::ViewTester tester(*toolbar().hostingView(), env_);
  tester.type(ui::NodeQuery::id("inline-toolbar-prompt"), "Make it shorter");
  // While the prompt has the focus the key tap leaves typing to it.
  EXPECT_TRUE(controller_->keyboardConsumeStore()->snapshot().inlineToolbarPromptFocused);
  tester.pressKey(KeyCode::kReturn);
  ASSERT_TRUE(env_.runUntil(
      [&] { return controller_->inlineAISession()->currentInlineAIRequest().peek().has_value(); }));
  const auto& request = controller_->inlineAISession()->currentInlineAIRequest().peek();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->skill.id, "inline-ai-custom-prompt");
  EXPECT_NE(request->skill.plainText.find("Make it shorter"), std::string::npos);
  EXPECT_EQ(request->selectedText, "Groceries");
  EXPECT_FALSE(toolbar().isShowing());
  EXPECT_FALSE(controller_->keyboardConsumeStore()->snapshot().inlineToolbarPromptFocused);
  controller_->inlineAISession()->endInlineAISession(true);
}

TEST_F(FormattingToolbarEndToEndTest, AMouseSelectionShowsTheToolbarOnlyOnceTheButtonIsReleased) {
  const auto editor = *controller_->notesAccessibilityContext().peek()->editorFrame;
  const Point press{editor.minX() + 20, editor.maxY() - 12};
  desktop_.server().postMouseEvent(EventType::leftMouseDown, press);
  desktop_.server().postMouseEvent(EventType::leftMouseDragged, {press.x + 40, press.y});
  select(0, 9);
  advance(200ms);
  EXPECT_FALSE(toolbar().isShowing());

  const Point release{press.x + 50, press.y};
  desktop_.server().moveMouse(release);
  desktop_.server().postMouseEvent(EventType::leftMouseUp, release);
  env_.runUntilIdle();
  advance(60ms);
  EXPECT_FALSE(toolbar().isShowing());
  advance(10ms);
  ASSERT_TRUE(toolbar().isShowing());
  // Placed under the point where the button came up.
  const auto frame = toolbar().panel()->frame();
  EXPECT_NEAR(frame.midX(), release.x, 1);
  EXPECT_DOUBLE_EQ(frame.maxY(), release.y - 8);

  // A new press hides it.
  desktop_.server().postMouseEvent(EventType::leftMouseDown, press);
  env_.runUntilIdle();
  EXPECT_FALSE(toolbar().isShowing());
  desktop_.server().postMouseEvent(EventType::leftMouseUp, press);
  env_.runUntilIdle();
  select(0, 8);
  advance(220ms);  // a second click soon after the first waits as long as a double click does
  ASSERT_TRUE(toolbar().isShowing());

  // Another application coming to the front takes the toolbar out of sight; it stays meant for
  // the selection and comes back in place when Notes returns.
  const auto shownAt = toolbar().panel()->frame();
  auto editorApp = std::make_shared<apps::TextApplication>();
  Workspace::shared().launch(editorApp);
  editorApp->activate();
  ASSERT_TRUE(env_.runUntil([&] { return !controller_->isNotesFrontmost().peek(); }));
  advance(100ms);
  EXPECT_FALSE(toolbar().panel()->isVisible());
  EXPECT_TRUE(toolbar().isHiddenForNotesDeactivation());
  notes_->activate();
  ASSERT_TRUE(env_.runUntil([&] { return controller_->isNotesFrontmost().peek(); }));
  advance(100ms);
  ASSERT_TRUE(toolbar().isShowing());
  EXPECT_TRUE(toolbar().panel()->isVisible());
  EXPECT_FALSE(toolbar().isHiddenForNotesDeactivation());
  EXPECT_EQ(toolbar().panel()->frame().origin, shownAt.origin);
}

TEST_F(FormattingToolbarEndToEndTest, EscapePutsTheToolbarAwayUntilTheSelectionChanges) {
  select(0, 9);
  advance(70ms);
  ASSERT_TRUE(toolbar().isShowing());
  ASSERT_TRUE(env_.runUntil([&] {
    return controller_->keyboardConsumeStore()->snapshot().inlineToolbarShowing &&
           controller_->keyboardMonitor()->isEventTapEnabled() &&
           EventSystem::shared().activeTapCount() > 0;
  }));
  desktop_.server().pressKey(53, 0, std::nullopt);
  ASSERT_TRUE(env_.runUntil([&] { return !toolbar().isShowing(); }));
  // The same selection read again stays without a toolbar; one more character brings it back.
  controller_->formattingToolbar()->refreshInlineToolbar(
      *controller_->notesAccessibilityContext().peek());
  advance(100ms);
  EXPECT_FALSE(toolbar().isShowing());
  select(0, 8);
  advance(70ms);
  EXPECT_TRUE(toolbar().isShowing());
}

TEST_F(FormattingToolbarEndToEndTest,
       ThePalettesRichTextPastePutsTheClipboardsMarkdownIntoTheNote) {
  notes_->setSelection({0, 0});
  const std::string markdown = "## Errands\n- **post** office\n";
  Pasteboard::general().clearContents();
  Pasteboard::general().setString(markdown, Pasteboard::kString);
  controller_->pasteMarkdownFromClipboard();
  ASSERT_TRUE(
      env_.runUntil([&] { return controller_->statusMessage().peek() == "Pasted Markdown"; }));
  env_.runUntilIdle();
  std::optional<notes::NotesNote> note;
  for (const auto& candidate : notes_->notes()) {
    if (candidate.document.utf8Text().starts_with("Errands\npost office\n")) note = candidate;
  }
  ASSERT_TRUE(note) << unicode::toUtf8(notes_->editorText());
  EXPECT_EQ(note->document.attributesAt(0).paragraph.style, notes::ParagraphStyle::heading);
  EXPECT_EQ(note->document.attributesAt(8).paragraph.style, notes::ParagraphStyle::bulletedList);
  EXPECT_TRUE(note->document.attributesAt(8).character.bold);
  // The clipboard holds the Markdown again once Notes has read the paste.
  advance(750ms);
  EXPECT_EQ(Pasteboard::general().string(Pasteboard::kString), markdown);
  EXPECT_EQ(Pasteboard::general().types(), std::vector<std::string>{"public.utf8-plain-text"});
}

// An inline style keeps the toolbar's spot for the same selection; a skill chosen on the toolbar
// ends that, whether it runs or finds nothing to run on. (Underline: it leaves the selection's
// frame as it was, where bold widens the text and so makes it another selection.)
TEST_F(FormattingToolbarEndToEndTest, ASkillChosenOnTheToolbarPutsItAwayWithTheSpotItKept) {
  const std::string text = unicode::toUtf8(notes_->editorText());
  const auto body = unicode::toUtf16(text.substr(0, text.find('\n') + 1)).size();
  const Skill skill{"skill-x", "X", "Rewrite.", std::nullopt};
  auto styleAndKeepTheSpot = [&] {
    ui::ViewTester tester(*toolbar().hostingView(), env_);
    ASSERT_TRUE(tester.tap(ui::NodeQuery::id("inline-toolbar-underline")));
    advance(100ms);
    ASSERT_TRUE(toolbar().isShowing());
    ASSERT_TRUE(controller_->formattingToolbar()->inlineToolbarPreservePositionUntil());
  };
  select(body, 4);
  advance(250ms);
  ASSERT_TRUE(toolbar().isShowing());

  // A selection of only spaces and line breaks: nothing runs, the toolbar goes.
  styleAndKeepTheSpot();
  auto blank = *controller_->notesAccessibilityContext().peek();
  blank.selectedText = " \n ";
  auto nothing = controller_->inlineAISession()->startInlineAI(skill, blank);
  env_.runUntilIdle();
  EXPECT_TRUE(nothing.isDone());
  EXPECT_FALSE(controller_->inlineAISession()->isInlineAISessionActive().peek());
  EXPECT_FALSE(toolbar().isShowing());
  EXPECT_FALSE(controller_->formattingToolbar()->inlineToolbarPreservePositionUntil());
  EXPECT_FALSE(controller_->formattingToolbar()->inlineToolbarPreservedSelection());

  // A run over the selection.
  select(body, 5);
  advance(250ms);
  ASSERT_TRUE(toolbar().isShowing());
  styleAndKeepTheSpot();
  auto run = controller_->inlineAISession()->startInlineAI(
      skill, *controller_->notesAccessibilityContext().peek());
  advance(50ms);
  EXPECT_TRUE(controller_->inlineAISession()->isInlineAISessionActive().peek());
  EXPECT_FALSE(toolbar().isShowing());
  EXPECT_FALSE(controller_->formattingToolbar()->inlineToolbarPreservePositionUntil());
  EXPECT_FALSE(controller_->formattingToolbar()->inlineToolbarPreservedSelection());
  controller_->inlineAISession()->endInlineAISession(true);
}

// Without a published Notes context the launcher reads one from Accessibility, and any inline
// session keeps it away.
TEST_F(FormattingToolbarEndToEndTest, TheLauncherReadsItsOwnContextWhenNoneIsPublished) {
  auto& launcher = *controller_->aiLauncherController();
  select(0, 9);
  advance(70ms);
  const auto selected = *controller_->notesAccessibilityContext().peek();
  const auto read = controller_->aiLauncher()->readAILauncherContext();
  EXPECT_EQ(read.focusedRole, "AXTextArea");
  EXPECT_TRUE(read.isNotesEditorFocused);
  EXPECT_EQ(read.selectedText, "Groceries");
  EXPECT_TRUE(read.isNotesContentWindow);
  EXPECT_EQ(read.editorFrame, selected.editorFrame);
  EXPECT_EQ(read.windowFrame, selected.windowFrame);

  select(0, 0);
  advance(160ms);
  ASSERT_TRUE(launcher.isVisible());
  controller_->setNotesAccessibilityContext(std::nullopt);
  launcher.hide();
  controller_->updateAILauncher();
  EXPECT_TRUE(launcher.isVisible());

  EXPECT_FALSE(controller_->isAILauncherBlocked());
  auto run = controller_->inlineAISession()->startInlineAI(
      {"skill-x", "X", "Rewrite.", std::nullopt}, selected);
  advance(50ms);
  EXPECT_TRUE(controller_->isAILauncherBlocked());
  EXPECT_FALSE(launcher.isVisible());
  controller_->inlineAISession()->endInlineAISession(true);
  EXPECT_FALSE(controller_->isAILauncherBlocked());
}

}  // namespace
}  // namespace ondrel
