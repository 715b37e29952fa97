// The write-back into the simulated Notes without the coordinator: a line of the note selected
// and captured as a run would capture it, then the result written back in its place or below it,
// directly or as a paste, after the selection moved or the editor lost the focus.
#include "inline/InlineAIWriteBackService.h"

#include <gtest/gtest.h>

#include "platform/Unicode.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "testing/DesktopEnvironment.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using platform::notes::SimulatedNotes;
using OutcomeKind = InlineAIWriteBackService::Outcome::Kind;

// Each table row runs as one test against the simulated Notes, with time advanced by hand. The
// fixture opens the welcome note with the editor focused and puts a known text on the pasteboard;
// the test then captures the second line's selection, disturbs it as the row says, and calls the
// service. Outcome, elapsed time, number of pastes and the note's text are compared with the row.
// The fake paste writer and the service share one restoration coordinator, which is how a paste
// that fails to appear can still be undone.
constexpr const char* kReplaced = "Replaced selected text";
constexpr const char* kInserted = "Inserted AI result below";
constexpr const char* kNotReplaced = "Could not replace the selected text.";
constexpr const char* kNotInserted = "Could not insert the AI result.";
constexpr const char* kChanged = "The selection changed. Select the original text and try again.";

// Rows are filled by position, so the order of the members matters. A new member belongs at the
// end with a default, as `elapsed` has, or the existing rows shift.
struct WriteBackCase {
  const char* name;
  // What happens between the capture and the write-back.
  enum class Meanwhile { nothing, selectionShrinks, noteListFocused, noteListFocusedEditorKnown };
  Meanwhile meanwhile = Meanwhile::nothing;
  // The result is Markdown and its paste is not sent, or sent but never shows in the note.
  enum class Paste { none, notSent, neverShows };
  // Anything but `none` also passes true for the Markdown argument of apply() and supplies a
  // writer; `none` supplies an empty one.
  Paste paste = Paste::none;
  std::string result;
  bool insertBelow = false;
  OutcomeKind kind = OutcomeKind::applied;
  std::string message;
  enum class Note { unchanged, replaced, insertedBelow };
  Note note = Note::replaced;
  // A lower bound with less than 5 ms of slack: 45ms accepts 45 up to, but not including, 50.
  Duration elapsed = Duration::zero();  // on the runtime clock until the outcome
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// WriteBackCase. Failures then show the row's name instead of its bytes.
void PrintTo(const WriteBackCase& row, std::ostream* out) { *out << row.name; }

using Meanwhile = WriteBackCase::Meanwhile;
using Paste = WriteBackCase::Paste;
using Note = WriteBackCase::Note;

// A refused paste still ends as applied, at once, because the text is then written directly. A
// paste that was accepted but does not show ends as failed after 750 ms, with the note untouched.
const WriteBackCase kCases[] = {
    {"DirectReplace", Meanwhile::nothing, Paste::none, "Truly", false, OutcomeKind::applied,
     kReplaced, Note::replaced},
    {"DirectInsertBelow", Meanwhile::nothing, Paste::none, "Truly", true, OutcomeKind::applied,
     kInserted, Note::insertedBelow},
    {"BlankResult", Meanwhile::nothing, Paste::none, "  \n", false, OutcomeKind::nothingToWrite, "",
     Note::unchanged},
    {"SelectionChanged", Meanwhile::selectionShrinks, Paste::none, "Truly", false,
     OutcomeKind::failed, kChanged, Note::unchanged},
    {"EditorNeverFound", Meanwhile::noteListFocused, Paste::none, "Truly", true,
     OutcomeKind::failed, kNotInserted, Note::unchanged},
    {"EditorFocusedAgain", Meanwhile::noteListFocusedEditorKnown, Paste::none, "Truly", false,
     OutcomeKind::applied, kReplaced, Note::replaced, 45ms},
    {"PasteNotSent", Meanwhile::nothing, Paste::notSent, "Truly", false, OutcomeKind::applied,
     kReplaced, Note::replaced},
    {"PasteNeverShows", Meanwhile::nothing, Paste::neverShows, "Truly", false, OutcomeKind::failed,
     kNotReplaced, Note::unchanged, 750ms},
};

class InlineAIWriteBackServiceTest : public ::testing::TestWithParam<WriteBackCase> {
 protected:
  void SetUp() override {
    Workspace::shared().launch(notes_);
    notes_->activate();
    env_.runUntilIdle();
    for (const auto& note : notes_->notes()) {
      if (note.title == "Welcome to Notes") notes_->showNote(note.key);
    }
    notes_->focusEditor();
    env_.runUntilIdle();
    editor_->setTargetProcess(notes_->processIdentifier());
    Pasteboard::general().clearContents();
    // The last check of the test expects exactly this text back after a paste that did not show.
    Pasteboard::general().setString("the user's clipboard", Pasteboard::kString);
  }

  // Selects the second line of the note; its text.
  std::string selectSecondLine() {
    const std::string text = unicode::toUtf8(notes_->editorText());
    const auto first = text.find('\n');
    const auto second = text.find('\n', first + 1);
    // For "A\nBee\nC", first is 1 and second is 5, so 5 - 1 - 1 = 3 characters from index 2 give
    // "Bee". Without a second newline the count becomes huge and substr stops at the end of the
    // text.
    line_ = text.substr(first + 1, second - first - 1);
    // Selections count UTF-16 units while the text here is UTF-8, so the prefix is converted
    // before it is measured: "é\n" is 3 bytes but 2 units.
    lineStart_ = unicode::toUtf16(text.substr(0, first + 1)).size();
    notes_->setSelection({lineStart_, unicode::toUtf16(line_).size()});
    env_.runUntilIdle();
    return line_;
  }

  InlineAIWriteBackService::RichTextWriter writer(Paste paste) {
    if (paste == Paste::none) return {};
    // The captures live in the lambda object, not in the coroutine's frame, so the writer has to
    // stay alive until its task is done.
    return [this, paste](std::string text) -> Task<bool> {
      ++pastes_;
      if (paste == Paste::notSent) co_return false;
      // Taken by the pasteboard but lost on its way to Notes.
      auto& pasteboard = Pasteboard::general();
      // Captured before the clear, otherwise the snapshot would hold the pasted text instead of
      // the user's.
      auto previous = PasteboardSnapshot::capture(pasteboard);
      pasteboard.clearContents();
      pasteboard.setString(text, Pasteboard::kString);
      // The change count is read after the write, so it stands for the pasted content. The 30 s
      // delay lies far beyond the 750 ms the row expects, so a pasteboard found restored by then
      // was not restored by this timer.
      restoration_->scheduleRestore(std::move(previous), pasteboard, pasteboard.changeCount(),
                                    std::chrono::seconds(30));
      co_return true;
    };
  }

  // Members are destroyed in reverse order, so the environment, declared first, outlives
  // everything below it.
  TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  testing::TemporaryDirectory home_;
  std::shared_ptr<SimulatedNotes> notes_ =
      SimulatedNotes::create({.storeFile = home_.file("group.com.apple.notes/NoteStore.sqlite")});
  std::shared_ptr<NotesEditorAccess> editor_ = std::make_shared<NotesEditorAccess>();
  std::shared_ptr<PasteboardRestorationCoordinator> restoration_ =
      PasteboardRestorationCoordinator::create();
  std::string line_;
  std::size_t lineStart_ = 0;
  int pastes_ = 0;
};

TEST_P(InlineAIWriteBackServiceTest, WritesTheResultOnlyWhereTheCapturedSelectionStillIs) {
  const auto& row = GetParam();
  const std::string line = selectSecondLine();
  const std::string before = unicode::toUtf8(notes_->editorText());
  const auto selection = editor_->focusedTextAreaSelection();
  ASSERT_TRUE(selection);
  const InlineAISelectionIdentity identity{selection->element, selection->range};
  switch (row.meanwhile) {
    case Meanwhile::nothing:
      break;
    case Meanwhile::selectionShrinks:
      // One unit shorter with the same start: the captured range must match in length too, not
      // just in position.
      notes_->setSelection({lineStart_, unicode::toUtf16(line).size() - 1});
      break;
    case Meanwhile::noteListFocusedEditorKnown:
      // The lookup is itself the set-up. It happens while the editor still has the focus, and it
      // is the one step that separates this case from noteListFocused.
      ASSERT_TRUE(editor_->editorElement());
      [[fallthrough]];
    case Meanwhile::noteListFocused:
      notes_->focusNoteList();
      break;
  }
  env_.runUntilIdle();

  auto service = InlineAIWriteBackService::create(
      {editor_, SelectionWriteBackService::create(restoration_), restoration_, writer(row.paste)});
  const auto start = env_.clock().now();
  auto task = service->apply({InlineAIWriteBackTarget{identity}, line, row.result,
                              row.paste != Paste::none, row.insertBelow});
  // At most 400 steps of 5 ms, so a task that hangs fails after 2 s of simulated time. Time does
  // not advance once the task is done, which keeps the measured duration within one step.
  for (int step = 0; step < 400 && !task.isDone(); ++step) {
    env_.runUntilIdle();
    if (!task.isDone()) env_.advance(5ms);
  }
  ASSERT_TRUE(task.isDone());
  const auto elapsed = env_.clock().now() - start;
  EXPECT_GE(elapsed, row.elapsed);
  EXPECT_LT(elapsed, row.elapsed + 5ms);

  const auto outcome = task.result();
  EXPECT_EQ(outcome.kind, row.kind);
  EXPECT_EQ(outcome.message, row.message);
  EXPECT_EQ(outcome.wroteIntoNotes, row.kind == OutcomeKind::applied);
  // The writer counts the call before it decides, so a refused paste counts as one as well.
  EXPECT_EQ(pastes_, row.paste == Paste::none ? 0 : 1);
  const std::string after = unicode::toUtf8(notes_->editorText());
  switch (row.note) {
    case Note::unchanged:
      EXPECT_EQ(after, before);
      break;
    case Note::replaced:
      // The newlines on both sides require the result to be a whole line, not text joined to its
      // neighbours.
      EXPECT_NE(after.find("\nTruly\n"), std::string::npos) << after;
      EXPECT_EQ(after.find(line), std::string::npos) << after;
      break;
    case Note::insertedBelow:
      // The original line has to survive directly above the result.
      EXPECT_NE(after.find(line + "\nTruly"), std::string::npos) << after;
      break;
  }
  // A paste that never showed gives the user's pasteboard back before the outcome.
  if (row.paste == Paste::neverShows) {
    EXPECT_EQ(Pasteboard::general().string(Pasteboard::kString), "the user's clipboard");
  }
}

// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, InlineAIWriteBackServiceTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ondrel
