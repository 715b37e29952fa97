// The Accessibility monitor against the simulated Notes, driven as a user would: selections in
// the editor, a busy Notes, the outline of a note and the jump to a heading.
#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/AXNode.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "system/AccessibilityMonitor.h"
#include "testing/DesktopEnvironment.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

using namespace platform;
using platform::notes::SimulatedNotes;
using std::chrono::milliseconds;

// Each test starts with the simulated Notes active on the "Welcome to Notes" note, its editor
// focused and the monitor running, with every published context collected in published_. The tests
// change Notes through notes_, let pending work run with runUntilIdle and pass through delays with
// advance, then compare published_ with the monitor's own state.
class AccessibilityMonitorEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    notes_ =
        SimulatedNotes::create({.storeFile = home_.file("group.com.apple.notes/NoteStore.sqlite")});
    Workspace::shared().launch(notes_);
    notes_->activate();
    env_.runUntilIdle();
    notes_->showNote(noteTitled("Welcome to Notes"));
    notes_->focusEditor();
    env_.runUntilIdle();
    // Set before start so that the first context is collected too; the selection test expects
    // published_ to be filled before it does anything.
    monitor_->onFocusedElementChanged = [this](const NotesAccessibilityContext& context) {
      published_.push_back(context);
    };
    monitor_->start(notes_->processIdentifier());
    env_.runUntilIdle();
  }
  // The callback captures the fixture, and published_, declared last, is destroyed before
  // monitor_, so the monitor is stopped while both still exist.
  void TearDown() override { monitor_->stop(); }

  // The first note with the title wins, and 0 comes back when none has it.
  std::int64_t noteTitled(std::string_view title) {
    for (const auto& note : notes_->notes()) {
      if (note.title == title) return note.key;
    }
    return 0;
  }
  // The UTF-16 offset of `part` in the editor's text.
  std::size_t offsetOf(std::u16string_view part) { return notes_->editorText().find(part); }
  AXUIElement editor() { return notes_->editorNode()->element(); }

  // Members are built in this order and destroyed in reverse, so the test environment is there
  // before the desktop and the monitor and outlives both.
  TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  testing::TemporaryDirectory home_;
  std::shared_ptr<SimulatedNotes> notes_;
  std::shared_ptr<AccessibilityMonitor> monitor_ = AccessibilityMonitor::create();
  std::vector<NotesAccessibilityContext> published_;
};

TEST_F(AccessibilityMonitorEndToEndTest,
       SelectingTextPublishesTheSelectionItsFrameTheLineAndItsFormatting) {
  // Starting on the focused editor has already published one context, with only a caret and so no
  // selected text.
  ASSERT_FALSE(published_.empty());
  EXPECT_TRUE(published_.back().isNotesEditorFocused);
  EXPECT_FALSE(published_.back().selectedText);

  const std::size_t start = offsetOf(u"Format menu");
  // "Format menu" is 11 UTF-16 units long, the space included.
  notes_->setSelection({start, 11});
  env_.runUntilIdle();

  ASSERT_TRUE(monitor_->lastContext());
  const auto& context = *monitor_->lastContext();
  EXPECT_EQ(published_.back(), context);
  EXPECT_EQ(context.focusedRole, "AXTextArea");
  EXPECT_TRUE(context.isNotesEditorFocused);
  EXPECT_EQ(context.selectedText, "Format menu");
  // The current line is the text from the start of the line up to the selection, so it stops at
  // the space before "Format menu".
  EXPECT_EQ(context.currentLine, "Write anything here. Select text and use the ");
  // The selected words are bold inside a body paragraph, so both the paragraph style and the
  // character style are expected.
  EXPECT_EQ(context.selectedFormatCommands,
            (NotesFormatCommandSet{NotesFormatCommand::body, NotesFormatCommand::bold}));
  // The selection's frame is Notes' own bounds of the range, in desktop coordinates.
  const auto bounds = Accessibility::copyParameterizedAttributeValue(
      editor(), AXAttribute::kBoundsForRange,
      AXObject::value(AXValue::range({static_cast<std::int64_t>(start), 11})));
  ASSERT_TRUE(bounds && bounds->asValue());
  // The monitor publishes desktop coordinates while the accessibility calls answer in their own,
  // so the expected frames are converted with the first screen's frame.
  const Rect screen = desktop_.server().screens().front().frame;
  EXPECT_EQ(context.selectedTextFrame, fromAXCoordinates(*bounds->asValue()->rectValue(), screen));
  EXPECT_TRUE(context.isNotesContentWindow);
  EXPECT_EQ(context.windowFrame, fromAXCoordinates(Rect{200, 120, 900, 600}, screen));
  ASSERT_TRUE(context.editorFrame);
  // An intersection equal to the editor's frame means that the editor lies wholly inside the
  // window.
  EXPECT_TRUE(context.windowFrame->intersection(*context.editorFrame) == *context.editorFrame);

  // The same selection read again publishes nothing new.
  const std::size_t count = published_.size();
  monitor_->refreshContext(false);
  EXPECT_EQ(published_.size(), count);
}

TEST_F(AccessibilityMonitorEndToEndTest, ABusyNotesIsRetriedThenPolledUntilItAnswersAgain) {
  // Only the selected range of this one editor fails, and it goes on failing until clearFaults.
  AccessibilityServer::shared().addFault(
      {.element = editor(), .attribute = std::string(AXAttribute::kSelectedTextRange)});
  const std::size_t count = published_.size();
  notes_->setSelection({offsetOf(u"Getting"), 7});
  env_.runUntilIdle();
  // The event-driven refresh met a busy Notes: retried after 100 ms and 200 ms, nothing published.
  EXPECT_FALSE(monitor_->isPolling());
  // The first retry is due at 100 ms and the second 200 ms later, 300 ms after the refresh.
  // Polling must start only once the second has failed, hence the check between the two steps.
  env_.advance(milliseconds(100));
  EXPECT_FALSE(monitor_->isPolling());
  env_.advance(milliseconds(200));
  EXPECT_TRUE(monitor_->isPolling());
  // The requirement asks for full contexts but no registration retry, because a read failed and
  // the notifications themselves are still registered.
  EXPECT_EQ(
      monitor_->fallbackState().requirement(AccessibilityFallbackSource::contextRead),
      (AccessibilityFallbackRequirement{AccessibilityFallbackPollingMode::fullContext, false}));
  EXPECT_EQ(published_.size(), count);

  // Polling goes on while Notes stays busy…
  env_.advance(milliseconds(350));
  EXPECT_TRUE(monitor_->isPolling());
  EXPECT_EQ(published_.size(), count);

  // …and the first poll that Notes answers publishes the context and ends the polling.
  AccessibilityServer::shared().clearFaults();
  env_.advance(milliseconds(350));
  ASSERT_GT(published_.size(), count);
  EXPECT_EQ(published_.back().selectedText, "Getting");
  // The published selection's frame must follow window moves: polled for geometry only.
  EXPECT_EQ(monitor_->fallbackState().pollingMode(),
            AccessibilityFallbackPollingMode::windowGeometry);
  // A bare caret has no selection frame to follow, so the geometry requirement goes too and no
  // source is left to keep the polling alive.
  notes_->setSelection({offsetOf(u"started"), 0});
  env_.runUntilIdle();
  EXPECT_FALSE(published_.back().selectedText);
  EXPECT_EQ(published_.back().currentLine, "Getting ");
  EXPECT_FALSE(monitor_->isPolling());
  EXPECT_TRUE(monitor_->fallbackState().requirementsBySource.empty());
}

TEST_F(AccessibilityMonitorEndToEndTest, TheOutlineOfANoteIsReadAndAJumpPutsTheCaretOnTheHeading) {
  // A caret at offset 3 stands inside the title "Welcome to Notes", which makes entry 0 the
  // current one.
  notes_->setSelection({3, 0});
  env_.runUntilIdle();
  const auto outline = monitor_->readTableOfContents();
  ASSERT_TRUE(outline);
  ASSERT_EQ(outline->entries.size(), 2u);
  EXPECT_EQ(outline->entries[0].title, "Welcome to Notes");
  EXPECT_EQ(outline->entries[0].level, 1);
  EXPECT_EQ(outline->entries[1].title, "Getting started");
  EXPECT_EQ(outline->entries[1].level, 2);
  EXPECT_EQ(outline->currentEntryID, 0);

  // The user is in the note list when the heading is chosen: the jump focuses the editor first.
  notes_->focusNoteList();
  env_.runUntilIdle();
  const auto& heading = outline->entries[1];
  // The text the outline was read from goes along with the range, so that the monitor can tell
  // whether the offsets still hold.
  EXPECT_TRUE(monitor_->selectTableOfContentsLocation(heading.range.location, heading.range.length,
                                                      outline->sourceText));
  env_.runUntilIdle();
  // The jump leaves a caret of length 0 at the heading's start, although the range passed in has
  // the heading's length.
  EXPECT_EQ(notes_->editorSelection(),
            (notes::TextRange{static_cast<std::size_t>(heading.range.location), 0}));
  // The caret stands at the start of the heading's line, so there is no text before it.
  EXPECT_EQ(monitor_->lastContext()->currentLine, "");

  // Text typed after the snapshot before the heading refuses the jump; after it, it does not.
  notes_->setSelection({0, 0});
  // Setting the selected text at an empty selection inserts it: "New " moves everything after it
  // by 4 units, so the heading's old offset no longer fits.
  Accessibility::setAttributeValue(editor(), AXAttribute::kSelectedText, AXObject::string("New "));
  env_.runUntilIdle();
  EXPECT_FALSE(monitor_->selectTableOfContentsLocation(heading.range.location, heading.range.length,
                                                       outline->sourceText));
  // The caret is still at 4, where the insertion left it, so the refused jump has not touched the
  // selection.
  EXPECT_EQ(notes_->editorSelection(), (notes::TextRange{4, 0}));
}

TEST_F(AccessibilityMonitorEndToEndTest, AWindowWithoutEditorIsNoNoteWindow) {
  notes_->showAuxiliaryWindow();
  env_.runUntilIdle();
  ASSERT_TRUE(monitor_->lastContext());
  EXPECT_FALSE(monitor_->lastContext()->isNotesContentWindow);
  // The window's frame is still published; only the editor's frame depends on finding an editor.
  EXPECT_TRUE(monitor_->lastContext()->windowFrame);
  EXPECT_FALSE(monitor_->lastContext()->editorFrame);
  notes_->closeAuxiliaryWindow();
  env_.runUntilIdle();
  EXPECT_TRUE(monitor_->lastContext()->isNotesContentWindow);
  EXPECT_TRUE(monitor_->lastContext()->editorFrame);
}

TEST_F(AccessibilityMonitorEndToEndTest, MovingTheWindowMovesThePublishedFramesOfTheSelection) {
  notes_->setSelection({offsetOf(u"Getting"), 7});
  env_.runUntilIdle();
  // Copied, since the monitor replaces its last context once the window has moved.
  const auto before = *monitor_->lastContext();
  ASSERT_TRUE(before.selectedTextFrame);
  // Only x changes, from 200 to 260, so each frame below must shift by exactly 60.
  notes_->setWindowFrame({260, 120, 900, 600});
  env_.runUntilIdle();
  // The geometry refresh waits out the throttle of the selection's refresh.
  EXPECT_EQ(monitor_->lastContext()->windowFrame, before.windowFrame);
  env_.advance(milliseconds(100));
  const auto& after = *monitor_->lastContext();
  EXPECT_EQ(after.windowFrame->minX(), before.windowFrame->minX() + 60);
  EXPECT_EQ(after.editorFrame->minX(), before.editorFrame->minX() + 60);
  EXPECT_EQ(after.selectedTextFrame->minX(), before.selectedTextFrame->minX() + 60);
  EXPECT_EQ(after.selectedText, before.selectedText);
}

TEST_F(AccessibilityMonitorEndToEndTest,
       EditorAccessAnswersFromNotesAndFromTheLastContextWhileBusy) {
  EXPECT_TRUE(monitor_->isNotesTextAreaFocused());
  notes_->setSelection({1, 0});
  env_.runUntilIdle();
  // Three units before a caret at 1 measure the range (0, 1).
  const auto bounds = Accessibility::copyParameterizedAttributeValue(
      editor(), AXAttribute::kBoundsForRange, AXObject::value(AXValue::range({0, 1})));
  const Rect screen = desktop_.server().screens().front().frame;
  EXPECT_EQ(monitor_->boundsOfTextBeforeCaret(3),
            fromAXCoordinates(*bounds->asValue()->rectValue(), screen));
  // Asking for no text gives no bounds rather than an empty rectangle.
  EXPECT_FALSE(monitor_->boundsOfTextBeforeCaret(0));

  // Taken before the fault, so the answers given while Notes is busy are compared with values from
  // when it still answered.
  const auto last = *monitor_->lastContext();
  AccessibilityServer::shared().addFault({.attribute = std::string(AXAttribute::kFocusedWindow)});
  const auto busy = monitor_->readFocusedWindowContext();
  EXPECT_EQ(busy.windowFrame, last.windowFrame);
  EXPECT_EQ(busy.editorFrame, last.editorFrame);
  EXPECT_TRUE(busy.isContentWindow);
  EXPECT_EQ(monitor_->readNotesWindowFrame(), last.windowFrame);
  // A direct read that fails records the requirement at once; no time has to pass as it does with
  // the retries of an event-driven refresh.
  EXPECT_EQ(
      monitor_->fallbackState().requirement(AccessibilityFallbackSource::contextRead),
      (AccessibilityFallbackRequirement{AccessibilityFallbackPollingMode::fullContext, false}));
  AccessibilityServer::shared().clearFaults();

  notes_->focusNoteList();
  env_.runUntilIdle();
  EXPECT_FALSE(monitor_->isNotesTextAreaFocused());
}

TEST_F(AccessibilityMonitorEndToEndTest, NoRefocusWithoutACachedEditorOrAfterNotesRestarted) {
  // This monitor was never started and has no cached editor. It must refuse without bringing Notes
  // forward, so the number of activations is compared as well.
  auto fresh = AccessibilityMonitor::create();
  const auto activations = Workspace::shared().activatedProcessIdentifiers().size();
  EXPECT_FALSE(fresh->refocusNotesEditor());
  EXPECT_EQ(Workspace::shared().activatedProcessIdentifiers().size(), activations);

  EXPECT_TRUE(monitor_->refocusNotesEditor());
  // The cached editor dates from before the relaunch, so the refocus is refused even though Notes
  // is running and active again.
  Workspace::shared().relaunch(notes_);
  notes_->activate();
  env_.runUntilIdle();
  EXPECT_FALSE(monitor_->refocusNotesEditor());
}

}  // namespace
}  // namespace ondrel
