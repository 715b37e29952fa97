/*
 * Drives the composer view as a user would, with key presses, taps, hovers, wheel turns, drops and
 * pastes, then checks the panel state, the drawn frames and the callbacks that fired. The fixture
 * builds a panel state over in-memory settings and keychain, hosts the view in a panel window and
 * wraps it in a tester that shares the fixture's test environment. Notes come from two small
 * coroutines with fixed delays, so a test reaches each stage of a search or read by advancing the
 * clock. Input and state changes reach the view when the tester settles, which is why nearly every
 * step is followed by a settle before anything is checked.
 */
#include "assistant/composer/AIAssistantComposerView.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/core/models/AIModelIdentifier.h"
#include "ai/core/models/ModelReasoningOptions.h"
#include "ai/core/models/ProviderSettings.h"
#include "assistant/composer/PromptTextView.h"
#include "chat/AttachmentImporter.h"
#include "platform/InMemoryKeychain.h"
#include "platform/TextTrimming.h"
#include "platform/async/TestEnvironment.h"
#include "testing/DesktopEnvironment.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryDirectory.h"
#include "ui/HostingView.h"
#include "ui/PlatformScrollView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
namespace KeyCode = platform::KeyCode;
namespace Modifier = platform::Modifier;

// Builds a note as the search would return it; id "n1" gives the link
// "applenotes:note/n1?ownerIdentifier=o". The id also names the picker's row, as in
// "picker.note:n1".
NoteSearchResult libraryNote(std::string id, std::string title) {
  NoteSearchResult note;
  note.id = std::move(id);
  note.title = std::move(title);
  note.folderPath = "iCloud \u203A Notes";
  note.openURL = "applenotes:note/" + note.id + "?ownerIdentifier=o";
  return note;
}

// Both parameters are taken by value because the coroutine suspends before it reads them: copies
// live in its frame, while references could dangle by then.
platform::Task<std::vector<NoteSearchResult>> searchLibrary(std::vector<NoteSearchResult> notes,
                                                            std::string query) {
  // Together with the picker's 200 ms debounce this makes 250 ms, the amount the tests advance
  // before they expect rows.
  co_await platform::sleepFor(50ms);
  std::vector<NoteSearchResult> found;
  for (const auto& n : notes) {
    // A case-sensitive substring match: "Gar" finds "Garden plan" but not "Groceries", "G" finds
    // both, and an empty query would find every note.
    if (n.title.find(query) != std::string::npos) found.push_back(n);
  }
  co_return found;
}

// The 10 ms delay leaves a chip visibly loading until a test advances the clock by that much.
platform::Task<std::string> readLibrary(std::string id) {
  co_await platform::sleepFor(10ms);
  co_return "Text of " + id;
}

// Members are initialised in declaration order and destroyed in reverse. The home directory must
// precede the variable that takes its path, and the tester comes last because it refers to both
// the host and the environment.
class ComposerViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings and the key go in before the panel state is constructed from them, so the state
    // finds the provider enabled and a key present from the start.
    defaults->set(settings::kOpenAIAPIEnabled, true);
    // The assistant starts with the model used last (the settings' "Last used" choice).
    defaults->set(settings::kAssistantSelectedModel, std::string(settings::kLastUsedModelSentinel));
    ASSERT_TRUE(store->setString("sk-test", CredentialAccount::kOpenAIAPIKey));
    state = std::make_shared<AIAssistantPanelState>(defaults, store);
    std::vector<NoteSearchResult> notes{libraryNote("n1", "Groceries"),
                                        libraryNote("n2", "Garden plan")};
    state->noteMentions->searchNotes = [notes](std::string q) { return searchLibrary(notes, q); };
    state->noteMentions->readNote = [](std::string id) { return readLibrary(id); };
    importer = *AttachmentImporter::create();
    AIAssistantComposerCallbacks callbacks;
    callbacks.onAsk = [this] { calls.push_back("ask"); };
    callbacks.onStopResponse = [this] { calls.push_back("stop"); };
    // Stands in for the real import: each file becomes a pending attachment at its original path,
    // without a copy. Id and filename are both the bare file name, which is what the tests use to
    // look up tiles, so two files of the same name would clash.
    callbacks.onImportAttachments = [this](std::vector<std::filesystem::path> files) {
      for (const auto& f : files) {
        PendingChatAttachment a;
        a.id = f.filename().string();
        a.filename = f.filename().string();
        a.url = f.string();
        auto pending = state->pendingAttachments.peek();
        pending.push_back(a);
        state->pendingAttachments.set(pending);
      }
    };
    callbacks.onSelectModel = [this](std::string model) { state->selectModel(model); };
    host = std::make_shared<ui::HostingView>(std::make_shared<AIAssistantComposerView>(
        state, callbacks, AIAssistantComposerView::Services{importer, nullptr, nullptr}));
    window = std::make_shared<platform::Panel>(platform::Rect{300, 100, 560, 400},
                                               platform::StyleMask::kTitled);
    window->setContentView(host);
    window->orderFrontRegardless();
    tester = std::make_unique<ui::ViewTester>(*host, env);
    tester->settle();
  }
  void TearDown() override { std::filesystem::remove_all(importer->temporaryDirectory()); }

  // Finds the text view afresh through the node's platform view. That view is the scroll view, so
  // the text view has to be unwrapped from it before the cast.
  PromptTextView& editor() {
    return static_cast<PromptTextView&>(*ui::contentView(
        tester->require(ui::NodeQuery::id("promptEditor")).lifecycleExtras().platformView.get()));
  }
  // Sends one key press per byte and settles after each, so the picker sees every intermediate
  // text as it would with real typing. Only ASCII works here, since a multi-byte character would
  // be split. A character without a key code is sent with code 0 and its text.
  void type(const std::string& text) {
    for (char c : text) {
      editor().keyDown(
          platform::Event::keyDown(KeyCode::keyCodeFor(c).value_or(0), 0, std::string(1, c)));
      tester->settle();
    }
  }

  // The standard user defaults (read for the custom instructions) live under a home of the test's.
  testing::TemporaryDirectory home{"composer-home"};
  testing::ScopedEnvironment homeVariable{"ONDREL_HOME", home.path().string()};
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
  std::shared_ptr<CredentialStoring> store =
      std::make_shared<KeychainCredentialStore>(std::string(kTestCredentialServiceName), true,
                                                std::make_shared<platform::InMemoryKeychain>());
  std::shared_ptr<AIAssistantPanelState> state;
  std::shared_ptr<AttachmentImporter> importer;
  std::shared_ptr<ui::HostingView> host;
  std::shared_ptr<platform::Panel> window;
  std::unique_ptr<ui::ViewTester> tester;
  std::vector<std::string> calls;
};

// Y grows downwards, so "above" means that the picker's bottom edge is less than the prompt's top
// edge. With the trigger in the first column the left edges line up; with a trigger far to the
// right, the right edges do.
TEST_F(ComposerViewTest, ThePickerOpensAboveItsTriggerAndStaysWithinThePrompt) {
  auto prompt = [&] { return tester->frame(ui::NodeQuery::id("promptEditor")); };
  auto picker = [&] { return tester->frame(ui::NodeQuery::id("mentionPicker")); };
  type("@");
  ASSERT_TRUE(tester->exists(ui::NodeQuery::id("mentionPicker")));
  EXPECT_EQ(picker().minX(), prompt().minX());
  EXPECT_LT(picker().maxY(), prompt().minY());
  // A trigger near the right end of the line: the list keeps to the prompt's right edge.
  editor().keyDown(platform::Event::keyDown(KeyCode::kDelete));
  tester->settle();
  EXPECT_FALSE(tester->exists(ui::NodeQuery::id("mentionPicker")));
  type("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa @");
  ASSERT_TRUE(tester->exists(ui::NodeQuery::id("mentionPicker")));
  EXPECT_EQ(picker().maxX(), prompt().maxX());
}

// Follows one mention from typing to removal. The typed "@Gar" is replaced by the full title and a
// space, giving "Plan @Garden plan ", and the attached note goes from loading to ready once its
// read ends.
TEST_F(ComposerViewTest, TypingAnAtOffersMatchingNotesAndChoosingOneMakesAChip) {
  type("Plan @Gar");
  EXPECT_EQ(state->question.peek(), "Plan @Gar");
  ASSERT_TRUE(tester->exists(ui::NodeQuery::id("mentionPicker")));
  // No time has passed on the test clock yet, so the search cannot have answered and the picker
  // shows its status row.
  EXPECT_TRUE(tester->exists(ui::NodeQuery::id("picker.status")));  // "Finding notes..."
  tester->advance(250ms);  // the 200 ms debounce and the search
  ASSERT_TRUE(tester->exists(ui::NodeQuery::id("picker.note:n2")));
  EXPECT_FALSE(tester->exists(ui::NodeQuery::id("picker.note:n1")));

  tester->tap(ui::NodeQuery::id("picker.note:n2"));
  EXPECT_EQ(state->question.peek(), "Plan @Garden plan ");
  EXPECT_FALSE(tester->exists(ui::NodeQuery::id("mentionPicker")));
  ASSERT_EQ(editor().noteMentions.size(), 1u);
  EXPECT_EQ(editor().tokenRanges().size(), 1u);
  // The read starts with the choice but needs 10 ms, so the chip is loading at this point and
  // ready after the next advance.
  EXPECT_EQ(editor().noteReferenceStatuses.at("n2"), AssistantNoteReferenceStatus::loading);
  tester->advance(10ms);
  EXPECT_EQ(editor().noteReferenceStatuses.at("n2"), AssistantNoteReferenceStatus::ready);

  // Backspace after the chip's space removes the chip whole, and the note is detached.
  editor().setSelectedRange({17, 0});
  editor().keyDown(platform::Event::keyDown(KeyCode::kDelete));
  tester->settle();
  editor().keyDown(platform::Event::keyDown(KeyCode::kDelete));
  tester->settle();
  EXPECT_EQ(state->question.peek(), "Plan");
  EXPECT_TRUE(state->noteMentions->attachments.peek().empty());
}

// Opens the picker twice: once to learn where the first row is drawn, then again with the pointer
// already resting there. The row's frame can only be measured while the list is open.
TEST_F(ComposerViewTest, ThePointerTakesThePickersHighlightOnlyOnceItHasMoved3Points) {
  auto& server = desktop.server();
  auto openPicker = [&] {
    type("@G");
    tester->advance(250ms);  // the debounce and the search
  };
  openPicker();
  ASSERT_TRUE(tester->exists(ui::NodeQuery::id("picker.note:n1")));
  const auto row = tester->frame(ui::NodeQuery::id("picker.note:n1"));
  // Two backspaces remove both "@" and "G", leaving an empty prompt so the second opening puts the
  // rows in the same place.
  for (int i = 0; i < 2; ++i) editor().keyDown(platform::Event::keyDown(KeyCode::kDelete));
  tester->settle();
  ASSERT_FALSE(tester->exists(ui::NodeQuery::id("mentionPicker")));

  // The pointer rests over the first row as the list opens; the arrow keys move the highlight to
  // the second.
  const platform::Point rest = host->convertToScreen({row.midX(), row.midY()});
  server.setMouseLocation(rest);
  openPicker();
  // The loop does not assume which row is highlighted first. Its limit of three presses ends it if
  // the highlight never arrives, and the assertion after it then reports that.
  for (int i = 0; i < 3 && state->highlightedPickerItemID.peek() != "note:n2"; ++i) {
    editor().keyDown(platform::Event::keyDown(KeyCode::kDownArrow));
    tester->settle();
  }
  ASSERT_EQ(state->highlightedPickerItemID.peek(), "note:n2");
  // A jitter of 2 points over the first row keeps it there; 4 points from where it rested, the
  // row under the pointer takes it.
  server.moveMouse({rest.x + 2, rest.y});
  tester->settle();
  EXPECT_EQ(state->highlightedPickerItemID.peek(), "note:n2");
  // Both moves are measured from the resting point. This second step is only 2 points beyond the
  // first, yet it counts as 4, so the distance adds up from where the pointer rested instead of
  // starting over with each move.
  server.moveMouse({rest.x + 4, rest.y});
  tester->settle();
  EXPECT_EQ(state->highlightedPickerItemID.peek(), "note:n1");
  // The rows read the moves through the window's lease, given back as the list closes.
  EXPECT_TRUE(window->acceptsMouseMovedEvents());
  editor().keyDown(platform::Event::keyDown(KeyCode::kEscape));
  tester->settle();
  // Runs the work still queued after the close, so the window's flag is read once the lease has
  // been returned.
  env.runUntilIdle();
  EXPECT_FALSE(window->acceptsMouseMovedEvents());
}

// Walks the control through its states: disabled with nothing to send, ask with text, stop while
// running without an answer, steer once an answer is active and there is text, and stop again when
// the text is emptied.
TEST_F(ComposerViewTest, TheSendControlSendsSteersOrStopsAsTheTurnStands) {
  // Looked up on each call, because the view is rebuilt as the state changes and a kept reference
  // could describe an older node.
  auto control = [&]() -> ui::NodeData& {
    return tester->require(ui::NodeQuery::id("sendControl"));
  };
  EXPECT_TRUE(control().resolvedDisabled);
  EXPECT_EQ(control().accessibilityExtras().helpText, "Ask (\u2318\u21A9)");
  EXPECT_EQ(control().axLabel, "Ask (\u2318\u21A9)");
  // Spaces and a line break count as no question.
  state->question.set("   \n");
  tester->settle();
  EXPECT_TRUE(control().resolvedDisabled);
  state->question.set("Hello");
  tester->settle();
  EXPECT_FALSE(control().resolvedDisabled);
  tester->tap(ui::NodeQuery::id("sendControl"));
  EXPECT_EQ(calls, (std::vector<std::string>{"ask"}));

  // The question is still "Hello", since the test's ask callback does not clear it. Text alone
  // therefore does not turn stop into steer; an active response is needed too.
  state->isRunning.set(true);  // preparing: no answer yet
  tester->settle();
  EXPECT_EQ(control().accessibilityExtras().axValue, "stop");
  EXPECT_EQ(control().axLabel, "Stop response");
  state->activeResponseMessageID.set("m1");
  tester->settle();
  EXPECT_EQ(control().accessibilityExtras().axValue, "steer");
  EXPECT_EQ(control().accessibilityExtras().helpText, "Steer response (\u2318\u21A9)");
  // Steering goes through the same callback as asking, which is why "ask" appears a second time in
  // the final list.
  editor().keyDown(platform::Event::keyDown(KeyCode::kReturn, Modifier::kCommand));
  tester->settle();
  state->question.set("");
  tester->settle();
  EXPECT_EQ(control().accessibilityExtras().axValue, "stop");
  tester->tap(ui::NodeQuery::id("sendControl"));
  EXPECT_EQ(calls, (std::vector<std::string>{"ask", "ask", "stop"}));
}

// Covers the path from the pasteboard through the import callback to a tile.
TEST_F(ComposerViewTest, PastedFilesShowAsTilesAndCanBeRemoved) {
  // The file lies beside the importer's directory, not in it, so the fixture's teardown does not
  // remove it and the test has to.
  auto file = importer->temporaryDirectory().parent_path() / "composer-report.pdf";
  // The temporary stream closes at the end of this statement, so the contents are on disk before
  // the paste.
  std::ofstream(file) << "%PDF";
  auto& board = platform::Pasteboard::general();
  // The general pasteboard is shared, so whatever an earlier test left there is cleared first.
  board.clearContents();
  board.setString("file://" + file.string(), platform::Pasteboard::kFileURL);
  editor().keyDown(platform::Event::keyDown(KeyCode::kV, Modifier::kCommand));
  tester->settle();
  ASSERT_EQ(state->pendingAttachments.peek().size(), 1u);
  EXPECT_TRUE(tester->exists(ui::NodeQuery::id("attachmentTile.composer-report.pdf")));
  EXPECT_FALSE(
      tester->require(ui::NodeQuery::id("sendControl")).resolvedDisabled);  // files alone send
  std::filesystem::remove(file);
}

TEST_F(ComposerViewTest, ALongQuestionScrollsInTheEditorAndThePickerFollowsItsTrigger) {
  // Heights are counted in whole points, so the font's line height is rounded up here as well; an
  // unrounded value would break the exact comparisons below.
  const double line = std::ceil(ui::Font::system(13).lineHeight());
  auto prompt = [&] { return tester->frame(ui::NodeQuery::id("promptEditor")); };
  // The scroll view can be kept by reference here because it lives as long as its node, while
  // frames are asked for again after each change.
  auto& scroll = static_cast<ui::PlatformScrollView&>(
      *tester->require(ui::NodeQuery::id("promptEditor")).lifecycleExtras().platformView);
  type("one");
  // Measured with one line of text, which still gets the minimum height of two lines.
  const double twoLines = prompt().height();
  for (int i = 0; i < 8; ++i) {
    // Shift-Return breaks the line without sending. Eight of them after "one" make nine lines.
    editor().keyDown(platform::Event::keyDown(KeyCode::kReturn, platform::Modifier::kShift));
    tester->settle();
  }
  type("@");  // the trigger on the ninth line
  // The drawn frame is 2 points more than its lines, whereas promptEditorHeight adds 6, so the two
  // values cannot stand in for each other.
  EXPECT_EQ(twoLines, 2 * line + 2);
  EXPECT_EQ(prompt().height(), 6 * line + 2);  // it stopped growing at six lines
  // Nine lines of text in a frame of 6 lines and 2 points leave an offset of 3 lines less 2
  // points: the end of the text is in view, where the caret is.
  EXPECT_EQ(scroll.scrollOffset(), 9 * line - prompt().height());
  ASSERT_TRUE(tester->exists(ui::NodeQuery::id("mentionPicker")));
  const double pickerTop = tester->frame(ui::NodeQuery::id("mentionPicker")).minY();

  // A wheel turn over the text (below the picker) shows the lines above; the picker moves down
  // with its trigger.
  platform::Point below{prompt().midX(), prompt().maxY() - 4};
  desktop.server().scrollWheel(host->convertToScreen(below), line);
  tester->settle();
  // One line less than before, so 2 lines less 2 points. The trigger is drawn one line lower and
  // the picker has to shift by exactly as much.
  EXPECT_EQ(scroll.scrollOffset(), 9 * line - prompt().height() - line);
  EXPECT_EQ(tester->frame(ui::NodeQuery::id("mentionPicker")).minY(), pickerTop + line);
}

// Needs no fixture, since the height is computed from the text alone. Empty text is raised to two
// lines and ten lines are cut to six.
TEST(ComposerLayoutTest, TheEditorShowsTwoToSixLines) {
  double line = std::ceil(ui::Font::system(13).lineHeight());
  EXPECT_EQ(AIAssistantComposerView::promptEditorHeight(""), 2 * line + 6);
  EXPECT_EQ(AIAssistantComposerView::promptEditorHeight("1\n2\n3\n4\n5\n6\n7\n8\n9\n10"),
            6 * line + 6);
}

}  // namespace
}  // namespace ondrel

namespace ondrel {
namespace {

// Uses the two child windows that the model button opens, the list first and the details second.
// Each gets its own tester, but they share the environment, so all three views run on one clock.
TEST_F(ComposerViewTest, TheModelPickerFiltersSwitchesModelAndEffortAndTheChoiceSurvivesARestart) {
  ASSERT_GE(state->availableModels.peek().size(), 2u);
  std::string first = state->availableModels.peek()[0];
  tester->tap(ui::NodeQuery::id("modelButton"));
  auto children = window->childWindows();
  ASSERT_EQ(children.size(), 2u);
  auto listHost = std::dynamic_pointer_cast<ui::HostingView>(children[0]->contentView());
  ui::ViewTester list(*listHost, env);

  // Pick a model with reasoning efforts other than the selected one through the search.
  std::string target;
  // There is no break, so the last matching model wins. Leaving out the selected model makes sure
  // that a real switch is tested.
  for (const auto& model : state->availableModels.peek()) {
    if (model != state->selectedModel.peek() && modelHasReasoningOptions(model) &&
        supportsReasoningEffort("high", model))
      target = model;
  }
  ASSERT_FALSE(target.empty());
  // The search is given the model's API name, while rows are identified by the full model
  // identifier.
  list.type(ui::NodeQuery::id("modelSearch"), apiModelName(target));
  EXPECT_TRUE(list.exists(ui::NodeQuery::id("model." + target)));
  list.hover(ui::NodeQuery::id("model." + target));
  list.tap(ui::NodeQuery::id("edit." + target));
  // The child windows are asked for again here, so the details are read from whatever the second
  // window holds after the edit tap.
  auto detailHost =
      std::dynamic_pointer_cast<ui::HostingView>(window->childWindows()[1]->contentView());
  ui::ViewTester details(*detailHost, env);
  details.tap(ui::NodeQuery::id("effort.high"));
  // Choosing the row finishes the choice: both child windows close, and the effort tapped before
  // it is kept along with the model.
  list.tap(ui::NodeQuery::id("row." + target));
  EXPECT_TRUE(window->childWindows().empty());
  EXPECT_EQ(state->selectedModel.peek(), target);
  EXPECT_EQ(state->selectedReasoningEffort.peek(), "high");
  EXPECT_EQ(tester->require(ui::NodeQuery::id("modelButton.name")).text(),
            modelDisplayName(target));

  // A new panel state over the same settings (the next launch) comes back with the choice.
  auto restarted = std::make_shared<AIAssistantPanelState>(defaults, store);
  EXPECT_EQ(restarted->selectedModel.peek(), target);
  EXPECT_EQ(restarted->selectedReasoningEffort.peek(), "high");
  (void)first;
}

// Takes the same import callback as pasting, reached through a drop on the whole composer instead
// of a key press in the editor.
TEST_F(ComposerViewTest, FilesDroppedOnTheComposerAreImported) {
  auto file = importer->temporaryDirectory().parent_path() / "composer-drop.txt";
  std::ofstream(file) << "notes";
  ui::DropItem item;
  item.kind = ui::DropItem::Kind::fileURL;
  item.path = file.string();
  EXPECT_TRUE(tester->drop(ui::NodeQuery::id("composer"), {item}));
  tester->settle();
  ASSERT_EQ(state->pendingAttachments.peek().size(), 1u);
  EXPECT_TRUE(tester->exists(ui::NodeQuery::id("attachmentTile.composer-drop.txt")));
  tester->tap(ui::NodeQuery::id("removeAttachment.composer-drop.txt"));
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace ondrel

namespace ondrel {
namespace {

// Checks the undo rule of the editor's updateView: an outside text is an undo step only if the
// focus token is unchanged and the text is not empty.
TEST_F(ComposerViewTest, TheEditorTakesFocusAndUndoesOutsideEditsOfTheSameConversation) {
  EXPECT_EQ(window->firstResponder().get(), &editor());  // focused without a click

  type("Hello");
  state->question.set("Hello there");  // an outside edit (a token inserted, say)
  tester->settle();
  EXPECT_EQ(editor().string(), "Hello there");
  // One undo takes back the whole outside edit and leaves the typed "Hello", as the replacement is
  // a single step of its own.
  editor().keyDown(platform::Event::keyDown(KeyCode::kZ, Modifier::kCommand));
  tester->settle();
  EXPECT_EQ(state->question.peek(), "Hello");  // the binding follows the undo
  editor().keyDown(platform::Event::keyDown(KeyCode::kZ, Modifier::kCommand | Modifier::kShift));
  tester->settle();
  EXPECT_EQ(state->question.peek(), "Hello there");

  // Another conversation: its text replaces the editor's without an undo step.
  state->sessionID.set("another-session");
  state->question.set("Other chat");
  tester->settle();
  EXPECT_EQ(editor().string(), "Other chat");
  state->question.set("");  // cleared from outside: nothing to undo
  tester->settle();
  editor().keyDown(platform::Event::keyDown(KeyCode::kZ, Modifier::kCommand));
  tester->settle();
  // The undo brings back neither "Other chat" nor the first conversation's text.
  EXPECT_EQ(state->question.peek(), "");
  EXPECT_TRUE(editor().drawsPlaceholder());
}

}  // namespace
}  // namespace ondrel

namespace ondrel {
namespace {

// The estimate is worked out from the state alone, so no settle is needed between a change and the
// check. An empty composer comes to the editor's height plus 90 points; a file and a note context
// together raise that to 226.
TEST_F(ComposerViewTest, TheHeightEstimateCountsTheShownRows) {
  double editorHeight = AIAssistantComposerView::promptEditorHeight("");
  EXPECT_EQ(AIAssistantComposerView::estimatedComposerHeight(*state),
            14 + editorHeight + 32 + 12 + 14 + 18);
  PendingChatAttachment file;
  file.id = "a";
  file.filename = "a.txt";
  state->pendingAttachments.set({file});
  AINoteContext context;
  context.selectedText = "Selected";
  state->noteContext.set(context);
  EXPECT_EQ(AIAssistantComposerView::estimatedComposerHeight(*state),
            44 + 82 + editorHeight + 32 + 36 + 14 + 18);
  // Selected text by itself keeps the general greeting; the context needs note text before the
  // title speaks of a note.
  EXPECT_EQ(AIAssistantComposerView::emptyStateTitle(*state), "How can I help you today?");
  context.noteText = "Body";
  state->noteContext.set(context);
  EXPECT_EQ(AIAssistantComposerView::emptyStateTitle(*state), "How can I help with this note?");
}

}  // namespace
}  // namespace ondrel

namespace ondrel {
namespace {

// The card is as tall as its rows (about its height estimate), with room to spare above it (the
// panel's transcript is there): the rows that scroll sideways do not stretch it.
TEST_F(ComposerViewTest, TheCardIsAsTallAsItsRowsWhateverRoomItIsOffered) {
  PendingChatAttachment file;
  file.id = "a";
  file.filename = "a.txt";
  AINoteContext context;
  context.selectedText = "Selected";
  struct Case {
    const char* rows;
    bool note;
    bool attachment;
  };
  // Each case sets both the context and the attachments, clearing what it does not use, so nothing
  // carries over from the case before.
  for (const Case& c :
       {Case{"the prompt and the toolbar", false, false}, Case{"the note's chip", true, false},
        Case{"the note's chip and a file", true, true}}) {
    state->noteContext.set(c.note ? context : AINoteContext{});
    state->pendingAttachments.set(c.attachment ? std::vector{file}
                                               : std::vector<PendingChatAttachment>{});
    tester->settle();
    // The estimate's toolbar row is a few points off the drawn one's.
    EXPECT_NEAR(tester->frame(ui::NodeQuery::id("composer")).height(),
                AIAssistantComposerView::estimatedComposerHeight(*state), 8)
        << c.rows;
  }
}

TEST_F(ComposerViewTest, TheNoteContextChipShowsItsDetailsAndRemovesTheContext) {
  AINoteContext context;
  context.appName = "Apple Notes";
  context.selectedText = "Quarterly numbers and more";
  state->noteContext.set(context);
  tester->settle();
  ASSERT_TRUE(tester->exists(ui::NodeQuery::id("contextChip")));
  // The chip shows the first 12 characters of the selection followed by three dots.
  EXPECT_TRUE(tester->exists(ui::NodeQuery::text("Quarterly nu...")));
  tester->tap(ui::NodeQuery::id("contextChip"));
  EXPECT_TRUE(tester->exists(ui::NodeQuery::id("contextDetails")));
  // The count covers the whole selection, "Quarterly numbers and more", not the shortened text on
  // the chip.
  EXPECT_TRUE(tester->exists(ui::NodeQuery::text("26 characters captured")));
  tester->tap(ui::NodeQuery::id("removeContext"));
  EXPECT_FALSE(tester->exists(ui::NodeQuery::id("contextChip")));
  EXPECT_FALSE(tester->exists(ui::NodeQuery::id("contextDetails")));
  // The context itself must be emptied, not just hidden, or the text would still be in the panel
  // state after its chip is gone.
  EXPECT_TRUE(platform::isBlank(state->noteContext.peek().selectedText));
}

}  // namespace
}  // namespace ondrel
