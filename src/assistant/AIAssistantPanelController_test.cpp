// The assistant panel controller on the simulated desktop: showing beside an anchor and hiding, the
// conversation reset rules, pinning, the user's frame, the note contexts with their staleness
// guards (presentation, pending read and revision) cancelled at each wait, the saved-chat
// commands and the history upkeep.
#include "assistant/AIAssistantPanelController.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ai/core/credentials/KeychainCredentialStore.h"
#include "platform/Crypto.h"
#include "platform/InMemoryKeychain.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Layer.h"
#include "platform/desktop/OpenPanel.h"
#include "preferences/SettingsEnumerations.h"
#include "testing/DesktopEnvironment.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using platform::Rect;

// Builds an Apple Notes context whose ID comes from the length of its title. "Plans" gives p5 and
// "Second" gives p6, but "Plans" and "Other" both give p5, so a test that needs two different note
// IDs must choose titles of different lengths.
AINoteContext noteContext(std::string title, std::string text, std::string selection = {}) {
  AINoteContext context;
  context.appName = "Apple Notes";
  context.isAppleNotesActive = true;
  context.noteTitle = std::move(title);
  // The length is read from the context because the title parameter has already been moved from
  // two lines above.
  context.noteID = "x-coredata://store/ICNote/p" + std::to_string(context.noteTitle->size());
  context.noteText = std::move(text);
  context.selectedText = std::move(selection);
  return context;
}

// The bytes are just the text "png-" and the name, not a picture that could be decoded. Different
// names give different bytes, which is enough for tests that count images or write them to disk.
NoteImage image(std::string name) {
  NoteImage i;
  const std::string bytes = "png-" + name;
  i.data.assign(bytes.begin(), bytes.end());
  i.mimeSubtype = "png";
  return i;
}

// Each call draws a new UUID, so two messages with the same text are still different messages.
// Keep the returned value when its ID is needed later.
ChatMessage message(ChatMessage::Role role, std::string text) {
  ChatMessage m;
  m.id = platform::uuidV4String();
  m.role = role;
  m.text = std::move(text);
  return m;
}

// Fixture shared by the tests below. Members are initialised in the order they are declared, and
// that order matters: make() reads the defaults and the temporary directory, and the callback it
// installs writes to the visibility list, so the controller has to come after all three.
class AIAssistantPanelControllerTest : public ::testing::Test {
 protected:
  // Builds a controller on the fixture's defaults and files but with a keychain of its own. A
  // second call therefore acts like a relaunch: it sees preferences and files left by the first
  // controller, though not its credentials.
  std::shared_ptr<AIAssistantPanelController> make() {
    AIAssistantPanelController::Dependencies dependencies;
    dependencies.defaults = defaults;
    dependencies.credentials = std::make_shared<KeychainCredentialStore>(
        "com.ondrel.OndrelControllerTests", true, std::make_shared<platform::InMemoryKeychain>());
    dependencies.historyFile = home.file("chat-sessions.json");
    dependencies.imageDirectory = home.file("chat-images");
    dependencies.noteAttachmentDirectory = home.file("note-attachments");
    auto made = AIAssistantPanelController::create(std::move(dependencies));
    // Every controller made here reports into the same list, so a test that makes a second one
    // would find both histories mixed in it.
    made->onVisibilityChanged = [this](bool visible) { visibility.push_back(visible); };
    return made;
  }
  AINoteContextSnapshot snapshot(AINoteContext context, std::vector<NoteImage> images = {}) {
    return {std::move(context), std::move(images)};
  }
  // A capture that answers after `delay` on the manual clock.
  AIAssistantPanelController::SnapshotRequest slowCapture(AINoteContextSnapshot answer,
                                                          platform::Duration delay,
                                                          int* calls = nullptr) {
    return [answer, delay, calls]() -> platform::Task<AINoteContextSnapshot> {
      // Counted before the wait, so a capture that is later cancelled or overtaken is still
      // counted. The counter belongs to the test and has to outlive the capture.
      if (calls) ++*calls;
      co_await platform::sleepFor(delay);
      co_return answer;
    };
  }

  // Supplies the manual clock and the task loop. Delays end only when a test advances the time,
  // and queued work runs when the test lets the loop go idle.
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  testing::TemporaryDirectory home;
  std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
  std::vector<bool> visibility;
  std::shared_ptr<AIAssistantPanelController> controller = make();
  // Bound to the first controller's state. A test that makes another controller must reach that
  // one's state through its own pointer.
  AIAssistantPanelState& state = *controller->state;
};

// Follows one panel through a first show, a second show while visible and a hide, and checks that
// the presentation ID differs after each step. Captures that wait rely on that ID to notice that
// their panel has moved on.
TEST_F(AIAssistantPanelControllerTest,
       ShowsBesideTheAnchorAsTheKeyPanelAndRenewsThePresentationOnEveryShowAndHide) {
  const auto initial = controller->presentationID();
  // The caret is 2 points wide, so its centre lies at x 701.
  const Rect caret{700, 400, 2, 16};
  const auto first =
      controller->showPanel(snapshot(noteContext("Plans", "Buy milk"), {image("a")}), caret);
  env.runUntilIdle();
  auto panel = controller->panel();
  ASSERT_TRUE(panel);
  EXPECT_NE(first, initial);
  EXPECT_EQ(first, controller->presentationID());
  EXPECT_TRUE(panel->isVisible());
  EXPECT_TRUE(panel->isKeyWindow());
  EXPECT_EQ(panel->title(), "Assistant");
  EXPECT_EQ(panel->level(), AIAssistantPanelController::kPinnedWindowLevel);
  EXPECT_EQ(panel->collectionBehavior(), platform::CollectionBehavior::kFullScreenAuxiliary);
  EXPECT_FALSE(panel->hidesOnDeactivate());
  EXPECT_FALSE(panel->isOpaque());
  // Centred over the caret, above it (more room there than below), kept 12 points inside.
  EXPECT_EQ(panel->frame(), (Rect{701 - 302, 875 - 684 - 12, 604, 684}));
  EXPECT_EQ(state.noteContext.peek().noteText, "Buy milk");
  EXPECT_EQ(state.availableNoteImages.peek().size(), 1u);
  EXPECT_EQ(visibility, std::vector<bool>{true});

  // Showing a visible panel again neither moves it nor resets it, but is a new presentation.
  const auto frame = panel->frame();
  state.question.set("draft");
  // The new anchor is far from the first one, so a repeated placement would show up as a changed
  // frame.
  const auto second =
      controller->showPanel(snapshot(noteContext("Other", "Elsewhere")), {100, 100, 2, 16});
  EXPECT_NE(second, first);
  EXPECT_EQ(panel->frame(), frame);
  EXPECT_EQ(state.question.peek(), "draft");
  EXPECT_EQ(state.availableNoteContext.peek().noteTitle, "Other");

  controller->hidePanel();
  EXPECT_NE(controller->presentationID(), second);
  EXPECT_FALSE(panel->isVisible());
  // The callback fires for each show, even when the panel was already visible, hence two true
  // values before the false.
  EXPECT_EQ(visibility, (std::vector<bool>{true, true, false}));
}

// Goes through three states of the panel at hiding time: typed text, which survives the next show;
// a blank composer, which is reset; and a finished exchange, which is marked at hiding and
// replaced at the next show.
TEST_F(AIAssistantPanelControllerTest,
       ANewShowResetsAPristinePanelButKeepsAConversationOrTypedText) {
  controller->showPanel(snapshot(noteContext("First", "one")), {});
  state.question.set("half a question");
  controller->hidePanel();
  // Typed text without messages does not ask for a new conversation, so the flag stays false.
  EXPECT_FALSE(controller->startsNewConversationOnNextPresentation());
  controller->showPanel(snapshot(noteContext("Second", "two")), {});
  EXPECT_EQ(state.question.peek(), "half a question") << "typed text keeps the conversation";
  // The untouched composer context still follows the newest note.
  EXPECT_EQ(state.noteContext.peek().noteTitle, "Second");
  EXPECT_EQ(state.availableNoteContext.peek().noteTitle, "Second");

  // Whitespace alone does not count as typed text, so this puts the composer back to pristine.
  state.question.set("  ");
  controller->hidePanel();
  // Taken before the show, because the reset gives the state a new session ID.
  const auto oldSession = state.sessionID.peek();
  controller->showPanel(snapshot(noteContext("Third", "three")), {});
  EXPECT_EQ(state.noteContext.peek().noteTitle, "Third") << "a blank composer is pristine";
  EXPECT_NE(state.sessionID.peek(), oldSession);

  state.messages.set(
      {message(ChatMessage::Role::user, "hi"), message(ChatMessage::Role::assistant, "hello")});
  controller->hidePanel();
  EXPECT_TRUE(controller->startsNewConversationOnNextPresentation());
  controller->showPanel(snapshot(noteContext("Fourth", "four")), {});
  EXPECT_TRUE(state.messages.peek().empty());
  EXPECT_EQ(state.noteContext.peek().noteTitle, "Fourth");
  // The show that made the new conversation also used up the flag. If it stayed set, the next show
  // would throw away the conversation started in between.
  EXPECT_FALSE(controller->startsNewConversationOnNextPresentation());
}

// Compares the same loss of the keyboard twice, first unpinned and then pinned.
TEST_F(AIAssistantPanelControllerTest,
       APinnedPanelKeepsItsLevelWhenItLosesTheKeyboardAndAnUnpinnedOneDrops) {
  controller->showPanel(snapshot(noteContext("Plans", "x")), {});
  env.runUntilIdle();
  auto panel = controller->panel();
  // A second window is needed to take the key status away, since the level drops in response to
  // the panel losing it.
  auto other =
      std::make_shared<platform::Window>(Rect{0, 0, 300, 200}, platform::StyleMask::kTitled);
  other->makeKeyAndOrderFront();
  env.runUntilIdle();
  EXPECT_FALSE(panel->isKeyWindow());
  EXPECT_EQ(panel->level(), platform::WindowLevel::kNormal);

  // Pinning also changes the collection behaviour: the panel joins all spaces as well as staying a
  // full screen auxiliary.
  controller->togglePin();
  EXPECT_TRUE(state.isPinned.peek());
  EXPECT_TRUE(panel->isFloatingPanel());
  EXPECT_EQ(panel->collectionBehavior(), platform::CollectionBehavior::kCanJoinAllSpaces |
                                             platform::CollectionBehavior::kFullScreenAuxiliary);
  // The same step that lowered the unpinned panel to kNormal must now leave it at the raised
  // level.
  other->makeKeyAndOrderFront();
  env.runUntilIdle();
  EXPECT_EQ(panel->level(), AIAssistantPanelController::kPinnedWindowLevel);
}

// A frame change made by the controller must not be stored as the user's choice, or the first
// automatic placement would fix the panel there for good.
TEST_F(AIAssistantPanelControllerTest,
       OnlyTheUsersMovesAreSavedAndTheSavedFramePlacesTheNextPanel) {
  controller->showPanel(snapshot(noteContext("Plans", "x")), {600, 300, 2, 16});
  auto panel = controller->panel();
  EXPECT_FALSE(defaults->stringValue("AIAssistantPanelController.savedPanelFrame"))
      << "its own placement";
  env.runUntilIdle();
  // Stands in for the user's drag and resize: a frame change that does not come from the
  // controller's own placement is treated as the user's.
  panel->setFrame({200, 100, 700, 700});
  EXPECT_TRUE(controller->didUserMovePanel());
  // Stored as origin and then size, so {{200, 100}, {700, 700}} reads back as x 200, y 100, width
  // 700, height 700.
  EXPECT_EQ(defaults->stringValue("AIAssistantPanelController.savedPanelFrame"),
            "{{200, 100}, {700, 700}}");
  // The version is stored beside the frame, so whoever changes that number has to change this
  // expectation too.
  EXPECT_EQ(defaults->intValue("AIAssistantPanelController.savedPanelFrameVersion"), 7);
  controller->hidePanel();

  auto next = make();
  // The anchor is at x 1200, away from the saved frame, which shows that the saved frame takes
  // precedence over the anchor.
  next->showPanel(snapshot(noteContext("Plans", "x")), {1200, 50, 2, 16});
  EXPECT_EQ(next->panel()->frame(), (Rect{200, 100, 700, 700}));
}

// Separates the two contexts kept in the state. The available one follows each useful capture,
// while the composer's own follows only until the user changes it.
TEST_F(AIAssistantPanelControllerTest,
       AHandedOverSnapshotReplacesTheComposerContextOnlyWhileItIsUntouched) {
  controller->showPanel(snapshot(noteContext("Plans", "")), {});
  controller->applyNoteContextSnapshot(snapshot(noteContext("Plans", "full text")), true);
  EXPECT_EQ(state.noteContext.peek().noteText, "full text");

  // The user detached the note: a later capture only refreshes what is available.
  state.noteContext.set(AINoteContext{});
  controller->applyNoteContextSnapshot(snapshot(noteContext("Later", "newer")), true);
  EXPECT_EQ(state.noteContext.peek(), AINoteContext{});
  EXPECT_EQ(state.availableNoteContext.peek().noteTitle, "Later");

  // A capture with neither content nor a title changes nothing.
  AINoteContext blank;
  blank.appName = "Apple Notes";
  blank.selectedText = "  \n";
  controller->applyNoteContextSnapshot(snapshot(blank), true);
  EXPECT_EQ(state.availableNoteContext.peek().noteTitle, "Later");
}

// A full read takes time, so its result is checked again on arrival. The first half lets a read
// finish undisturbed; the second changes the composer in the middle of one.
TEST_F(AIAssistantPanelControllerTest,
       TheFullReadOfANamedNoteIsAppliedOnlyWhileItsRequestAndRevisionStillHold) {
  controller->onRequestNoteContextSnapshot = slowCapture(
      snapshot(noteContext("Plans", "the whole note", "a selection"), {image("a"), image("b")}),
      2s);
  controller->showPanel(snapshot(noteContext("Plans", "")), {});
  // The panel was shown with a title but no text, the case in which a full read is needed.
  controller->requestFullSnapshotIfNeeded();
  ASSERT_TRUE(controller->pendingFullNoteSnapshotID());
  // Exactly the delay of the capture, so the read completes on this step and its pending ID is
  // cleared.
  env.advance(2s);
  env.runUntilIdle();
  EXPECT_FALSE(controller->pendingFullNoteSnapshotID());
  EXPECT_EQ(state.noteContext.peek().noteText, "the whole note");
  EXPECT_EQ(state.noteContext.peek().selectedText, "") << "attached without the selection";
  EXPECT_EQ(state.noteImages.peek().size(), 2u);
  // Once the composer has text in its context no further read is asked for.
  controller->requestFullSnapshotIfNeeded();
  EXPECT_FALSE(controller->pendingFullNoteSnapshotID());

  // The user attaches another note while a read is in flight: the read does not overwrite it.
  controller->startFullNoteSnapshotRequest();
  env.advance(1s);
  // Set one second into a two second read. The read still completes, but the composer context is
  // no longer the one it was started for.
  state.noteContext.set(noteContext("Mine", "chosen by hand"));
  env.advance(1s);
  env.runUntilIdle();
  EXPECT_EQ(state.noteContext.peek().noteTitle, "Mine");
}

// The first read starts at 0 s and would answer at 3 s; the second starts at 1 s and answers at 2
// s. The text is checked at 2 s and again at 4 s, after the older answer would have come, so a
// late result that overwrote the newer one would be noticed.
TEST_F(AIAssistantPanelControllerTest,
       OfTwoFullReadsOnlyTheSecondAppliesAndAHiddenPanelDropsItsRead) {
  int calls = 0;
  controller->showPanel(snapshot(noteContext("Plans", "")), {});
  controller->onRequestNoteContextSnapshot =
      slowCapture(snapshot(noteContext("Plans", "old read")), 3s, &calls);
  controller->startFullNoteSnapshotRequest();
  env.advance(1s);
  controller->onRequestNoteContextSnapshot =
      slowCapture(snapshot(noteContext("Plans", "new read")), 1s, &calls);
  controller->startFullNoteSnapshotRequest();
  env.advance(1s);
  env.runUntilIdle();
  EXPECT_EQ(state.noteContext.peek().noteText, "new read");
  env.advance(2s);
  env.runUntilIdle();
  EXPECT_EQ(state.noteContext.peek().noteText, "new read");
  // Both captures were really started, so the first result was dropped and not merely never asked
  // for.
  EXPECT_EQ(calls, 2);

  // Hiding at the read's wait cancels it: neither context changes afterwards.
  state.noteContext.set(noteContext("Plans", ""));
  state.messages.set({});
  controller->onRequestNoteContextSnapshot =
      slowCapture(snapshot(noteContext("Plans", "too late")), 1s);
  controller->startFullNoteSnapshotRequest();
  controller->hidePanel();
  EXPECT_FALSE(controller->pendingFullNoteSnapshotID());
  // Moves past the moment at which the capture would have answered, since checking earlier would
  // prove nothing.
  env.advance(1s);
  env.runUntilIdle();
  EXPECT_NE(state.noteContext.peek().noteText, "too late");
  EXPECT_NE(state.availableNoteContext.peek().noteText, "too late");
}

// Attaching works in two stages: a quick capture supplies the title at 1 s, then the full read it
// starts supplies the body at 2 s.
TEST_F(AIAssistantPanelControllerTest,
       AttachingTheCurrentNoteUsesWhatIsAvailableAndStartsTheFullRead) {
  int lightweight = 0;
  controller->onRequestLightweightNoteContextSnapshot =
      slowCapture(snapshot(noteContext("Captured", "", "sel")), 1s, &lightweight);
  controller->onRequestNoteContextSnapshot =
      slowCapture(snapshot(noteContext("Captured", "body")), 1s);
  // With only an application name there is nothing to attach, which forces the quick capture.
  AINoteContext nothing;
  nothing.appName = "Apple Notes";
  controller->showPanel(snapshot(nothing), {});
  auto attach = controller->addCurrentNoteContext();
  env.advance(1s);
  env.runUntilIdle();
  EXPECT_EQ(lightweight, 1) << "nothing was available, so the quick capture was asked";
  EXPECT_EQ(state.noteContext.peek().noteTitle, "Captured");
  EXPECT_EQ(state.noteContext.peek().selectedText, "");
  // The selection is left out of the composer but kept in the available context, where
  // addFocusedLineContext can still find it.
  EXPECT_EQ(state.availableNoteContext.peek().selectedText, "sel");
  // The quick capture brought a title without text, so the full read must already be under way
  // here.
  ASSERT_TRUE(controller->pendingFullNoteSnapshotID());
  env.advance(1s);
  env.runUntilIdle();
  EXPECT_EQ(state.noteContext.peek().noteText, "body");

  // Attaching the focused line keeps the selection and sends no note text and no images.
  auto line = controller->addFocusedLineContext();
  env.runUntilIdle();
  EXPECT_EQ(lightweight, 1) << "the available context answered";
  EXPECT_EQ(state.noteContext.peek().noteText, "");
  EXPECT_TRUE(state.noteImages.peek().empty());
}

// Checks both sides of the limit: with eight notes attached another is refused, with seven it is
// accepted.
TEST_F(AIAssistantPanelControllerTest, ANinthNoteIsRefusedWithTheLimitMessage) {
  controller->showPanel(snapshot(noteContext("Plans", "x")), {});
  std::vector<AssistantNoteMentionState::Attachment> attached;
  for (int i = 0; i < 8; ++i) {
    AssistantNoteMentionState::Attachment a;
    // Each attachment gets its own ID, so the eight stand for eight different notes.
    a.note.id = "note-" + std::to_string(i);
    attached.push_back(a);
  }
  state.noteMentions->attachments.set(attached);
  // This is more than a query: a refusal also puts the message into presentedError, so calling it
  // has a visible effect.
  EXPECT_FALSE(controller->canAttachNoteContext(noteContext("Ninth", "text")));
  ASSERT_TRUE(state.presentedError.peek());
  EXPECT_EQ(state.presentedError.peek()->message, "Up to 8 notes per message");
  attached.pop_back();
  state.noteMentions->attachments.set(attached);
  // Cleared by hand so that the earlier refusal does not carry over into the accepted case.
  state.presentedError.set(std::nullopt);
  EXPECT_TRUE(controller->canAttachNoteContext(noteContext("Eighth", "text")));
}

// Closes the window itself instead of calling hidePanel, since a window can be closed without the
// controller being asked first. The turn has to end that way too.
TEST_F(AIAssistantPanelControllerTest, ClosingThePanelAlwaysEndsTheRunningTurn) {
  controller->showPanel(snapshot(noteContext("Plans", "x")), {});
  bool cancelled = false;
  // The hour never passes on the manual clock, so the only way out of this wait is cancellation,
  // which the catch block records.
  controller->responseTask = platform::spawnOnMain([&cancelled]() -> platform::Task<void> {
    try {
      co_await platform::sleepFor(1h);
    } catch (const platform::CancellationError&) {
      cancelled = true;
    }
  });
  // Set by hand because the task was planted directly and did not go through the controller's own
  // way of starting a turn.
  state.isRunning.set(true);
  // Lets the task reach its wait, so that the cancellation arrives inside the try block.
  env.runUntilIdle();
  controller->panel()->close();
  env.runUntilIdle();
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(state.isRunning.peek());
  EXPECT_TRUE(controller->startsNewConversationOnNextPresentation())
      << "a turn was running, with no message yet";
  EXPECT_EQ(visibility.back(), false);
}

// Opening, renaming and deleting one saved chat. After the deletion the messages stay readable,
// but the link to the stored chat is cut, because saving under the old ID would bring the deleted
// chat back.
TEST_F(AIAssistantPanelControllerTest,
       DeletingTheOpenChatKeepsItOnScreenButTheNextSaveStartsANewOne) {
  ChatSession session;
  session.id = platform::uuidV4String();
  session.messages = {message(ChatMessage::Role::user, "saved question"),
                      message(ChatMessage::Role::assistant, "saved answer")};
  session.noteContext = noteContext("Plans", "body", "sel");
  session.generatedTitle = "Plans for today";
  // Stored first, as the renames and the deletion below are checked against the store.
  controller->sessionStore->upsert(session);
  controller->showPanel(snapshot(noteContext("Plans", "x")), {});
  controller->selectSession(session);
  EXPECT_EQ(state.messages.peek(), session.messages);
  EXPECT_EQ(state.currentSessionID.peek(), session.id);
  EXPECT_EQ(state.chatTitle.peek(), "Plans for today");
  EXPECT_EQ(state.noteContext.peek().appName, "Apple Notes");
  EXPECT_EQ(state.noteContext.peek().noteText, "")
      << "the composer names the note's application only";
  EXPECT_EQ(state.availableNoteContext.peek().noteText, "body");

  // A blank title removes the title, in the store as well as on screen, instead of saving spaces.
  controller->renameChatTitle("  ");
  EXPECT_EQ(state.chatTitle.peek(), std::nullopt);
  EXPECT_EQ(controller->sessionStore->session(session.id)->generatedTitle, std::nullopt);
  // The spaces and the line break around the title are trimmed before it is saved.
  controller->renameChatTitle(" Weekly plans \n");
  EXPECT_EQ(controller->sessionStore->session(session.id)->generatedTitle, "Weekly plans");

  controller->deleteSession(session);
  EXPECT_FALSE(controller->sessionStore->session(session.id));
  EXPECT_EQ(state.messages.peek(), session.messages) << "still on screen";
  EXPECT_EQ(state.currentSessionID.peek(), std::nullopt) << "the next save cannot bring it back";
}

// Retention has to clean up in three places: the stored chat, its image folder, and the current
// session ID if that chat is open.
TEST_F(AIAssistantPanelControllerTest, RetentionRemovesOldChatsWithTheirImagesAndForgetsAnOpenOne) {
  auto store = controller->sessionStore;
  ChatSession old;
  old.id = platform::uuidV4String();
  // 24 * 8 is 192 hours, one day beyond the seven day limit used below.
  old.createdAt = platform::Runtime::clock().wallNow() - std::chrono::hours(24 * 8);
  old.messages = {message(ChatMessage::Role::user, "old")};
  // The message gets the same date as its chat, so the chat is eight days old by either measure.
  old.messages.modify(0, [&](ChatMessage& m) { m.createdAt = old.createdAt; });
  ChatSession recent;
  recent.id = platform::uuidV4String();
  recent.createdAt = platform::Runtime::clock().wallNow();
  recent.messages = {message(ChatMessage::Role::user, "new")};
  recent.messages.modify(0, [&](ChatMessage& m) { m.createdAt = recent.createdAt; });
  store->upsert(old);
  store->upsert(recent);
  controller->sessionImageStore->saveSessionImages({image("x")}, old.id);
  // Makes sure the folder exists now, so that its absence later shows a real deletion.
  ASSERT_TRUE(std::filesystem::exists(home.file("chat-images") / old.id));
  state.currentSessionID.set(old.id);

  // With never, even the eight day old chat stays, so the count is still 2.
  controller->applyChatHistoryRetention(ChatHistoryRetention::never);
  EXPECT_EQ(store->sessionCount(), 2u);
  controller->applyChatHistoryRetention(ChatHistoryRetention::sevenDays);
  EXPECT_EQ(store->sessionCount(), 1u);
  EXPECT_TRUE(store->session(recent.id));
  EXPECT_FALSE(std::filesystem::exists(home.file("chat-images") / old.id));
  EXPECT_EQ(state.currentSessionID.peek(), std::nullopt);

  // The store writes its file on a queue. Without draining it, the size read from disk could
  // belong to an earlier state.
  ChatSessionStore::drainIOQueue();
  const auto summary = controller->chatHistorySummary();
  EXPECT_EQ(summary.chatCount, 1);
  EXPECT_EQ(summary.storageByteCount,
            static_cast<std::int64_t>(std::filesystem::file_size(home.file("chat-sessions.json"))));
}

// Covers stopping with nothing running, stopping before the answer has text, and then when
// startNewChat acts and when it leaves things alone.
TEST_F(AIAssistantPanelControllerTest,
       StoppingAnAnswerBeforeAnyTextRemovesTheEmptyAnswerAndKeepsTheQuestion) {
  controller->showPanel(snapshot(noteContext("Plans", "x")), {});
  EXPECT_FALSE(controller->stopResponse());
  // Kept in a variable because its ID has to appear both in the message list and as the active
  // response; that is how the stop finds the answer to remove.
  auto placeholder = message(ChatMessage::Role::assistant, "");
  state.messages.set({message(ChatMessage::Role::user, "question"), placeholder});
  state.activeResponseMessageID.set(placeholder.id.str());
  state.isRunning.set(true);
  EXPECT_TRUE(controller->stopResponse());
  ASSERT_EQ(state.messages.peek().size(), 1u);
  EXPECT_EQ(state.messages.peek()[0].text, "question");
  EXPECT_FALSE(state.isRunning.peek());
  EXPECT_EQ(state.activeResponseMessageID.peek(), std::nullopt);

  // A new chat on a conversation without messages or an error does nothing, even with a draft.
  state.messages.set({});
  state.question.set("draft");
  // An unchanged session ID shows that no new conversation was begun, which the surviving draft
  // alone would not prove.
  const auto session = state.sessionID.peek();
  controller->startNewChat();
  EXPECT_EQ(state.question.peek(), "draft");
  EXPECT_EQ(state.sessionID.peek(), session);
  // One message is enough for startNewChat to act. It then clears the note text "x" from the
  // composer and keeps only the application name.
  state.messages.set({message(ChatMessage::Role::user, "q")});
  controller->startNewChat();
  EXPECT_TRUE(state.messages.peek().empty());
  EXPECT_EQ(state.noteContext.peek().noteText, "");
  EXPECT_EQ(state.noteContext.peek().appName, "Apple Notes");
}

// The kind passed to the import is only a starting point, since image files become images even
// when imported as files. Ownership depends on the folder: only files in the importer's temporary
// directory belong to the controller and may be deleted.
TEST_F(AIAssistantPanelControllerTest,
       ImportedFilesBecomeImageOrFileAttachmentsAndOnlyImportedOnesAreDeleted) {
  controller->showPanel(snapshot(noteContext("Plans", "x")), {});
  const auto picked = home.file("report.txt");
  const auto drawing = home.file("DRAWING.SVG");
  // The stream is a temporary that closes at the end of the statement, so the five bytes of
  // "words" are on disk before the import reads the size.
  std::ofstream(picked) << "words";
  std::ofstream(drawing) << "<svg/>";
  ASSERT_TRUE(controller->attachmentImporter);
  const auto imported = controller->attachmentImporter->temporaryDirectory() / "ondrel-paste-1.png";
  std::ofstream(imported) << "png";
  // An old error is planted to show that a successful import clears it.
  state.presentedError.set(AIAssistantPanelState::PresentedError{"old", std::nullopt});
  controller->importAttachments({picked, drawing, imported}, ChatMessage::Attachment::Kind::file);
  // A copy of the list, so pending[2] remains valid after the attachment has been removed from the
  // state.
  const auto pending = state.pendingAttachments.peek();
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending[0].kind, ChatMessage::Attachment::Kind::file);
  EXPECT_EQ(pending[0].byteCount, 5);
  EXPECT_EQ(pending[0].filename, "report.txt");
  EXPECT_FALSE(pending[0].isTemporary);
  EXPECT_EQ(pending[1].kind, ChatMessage::Attachment::Kind::image);
  EXPECT_EQ(pending[2].kind, ChatMessage::Attachment::Kind::image);
  EXPECT_TRUE(pending[2].isTemporary);
  EXPECT_EQ(state.presentedError.peek(), std::nullopt);

  controller->removePendingAttachment(pending[2].id);
  EXPECT_FALSE(std::filesystem::exists(imported));
  // Hiding drops the attachments still waiting, but the report the user picked stays on disk.
  controller->hidePanel();
  EXPECT_TRUE(state.pendingAttachments.peek().empty());
  EXPECT_TRUE(std::filesystem::exists(picked)) << "a file the user picked is never deleted";
}

}  // namespace
}  // namespace ondrel

namespace ondrel {
namespace {

// Follows the reveal mask from its start to its removal, then through a hide in mid-run and a show
// with reduced motion.
TEST_F(AIAssistantPanelControllerTest, ANewPanelIsRevealedFromATopStripUnlessMotionIsReduced) {
  controller->showPanel(snapshot(noteContext("Plans", "x")), {});
  auto mask = controller->presentationRevealMask();
  ASSERT_TRUE(mask);
  auto layer = controller->panel()->contentLayer();
  ASSERT_TRUE(layer);
  EXPECT_EQ(layer->mask, mask);
  EXPECT_EQ(mask->fillColor, "white");
  // The mask's own path already has the final shape, 604 by 684 with radius 30. The animation only
  // supplies the way there, from a strip 38 high, so the panel is fully uncovered when it ends.
  EXPECT_EQ(mask->path, (platform::RoundedRectPath{{0, 0, 604, 684}, 30}));
  ASSERT_TRUE(mask->animations().contains("assistantReveal"));
  const auto& reveal = mask->animations().at("assistantReveal");
  EXPECT_EQ(reveal.keyPath, "path");
  EXPECT_EQ(reveal.from, (platform::RoundedRectPath{{0, 0, 604, 38}, 3}));
  EXPECT_EQ(reveal.to, mask->path);
  EXPECT_DOUBLE_EQ(reveal.duration, 620.0 / 2600);
  EXPECT_EQ(reveal.timing.controlPoints, (std::array<double, 4>{0.22, 1.0, 0.36, 1.0}));
  // Showing the visible panel again does not replay it; once it has run the mask is gone.
  controller->showPanel(snapshot(noteContext("Plans", "x")), {});
  EXPECT_EQ(controller->presentationRevealMask(), mask);
  // 620 / 2600 is about 0.2385 s, so 240 ms is just enough to let the reveal finish.
  env.advance(std::chrono::milliseconds(240));
  env.runUntilIdle();
  EXPECT_FALSE(layer->mask);
  EXPECT_FALSE(controller->presentationRevealMask());

  // Hiding removes a running reveal; with reduce motion on the panel shows at once.
  controller->hidePanel();
  controller->showPanel(snapshot(noteContext("Plans", "x")), {});
  ASSERT_TRUE(layer->mask);
  // Hidden before any time has passed, so the mask must be removed by the hide and not by the end
  // of the animation.
  controller->hidePanel();
  EXPECT_FALSE(layer->mask);
  // A setting shared by the whole process, needed only while the panel is being shown. It is
  // switched back before the checks, so a failed one cannot leave it on for later tests.
  platform::AccessibilityDisplay::setShouldReduceMotion(true);
  controller->showPanel(snapshot(noteContext("Plans", "x")), {});
  platform::AccessibilityDisplay::setShouldReduceMotion(false);
  EXPECT_FALSE(layer->mask);
  EXPECT_TRUE(controller->panel()->isVisible());
}

// A script plays the user's part in the open panel. The first run picks a photo and the second
// cancels.
TEST_F(AIAssistantPanelControllerTest, ThePhotoButtonOffersImagesOnlyAndAttachesWhatTheUserPicks) {
  controller->showPanel(snapshot(noteContext("Plans", "x")), {});
  // The upper case extension checks that the content type is still found as public.jpeg.
  const auto photo = home.file("holiday.JPG");
  std::ofstream(photo) << "jpeg";
  // Only tested for null afterwards, to show that the script ran. What must be examined later is
  // copied out inside the script, so nothing depends on how long the panel lives.
  platform::OpenPanel* asked = nullptr;
  std::vector<std::string> offered;
  platform::OpenPanel::script([&](platform::OpenPanel& panel) {
    offered = panel.allowedContentTypes;
    EXPECT_TRUE(panel.allowsMultipleSelection);
    EXPECT_FALSE(panel.canChooseDirectories);
    EXPECT_EQ(panel.prompt, "Upload");
    panel.urls = {photo};
    asked = &panel;
    return platform::kModalResponseOK;
  });
  controller->makeViewCallbacks().onUploadPhoto();
  env.runUntilIdle();
  ASSERT_TRUE(asked);
  EXPECT_EQ(offered, std::vector<std::string>{"public.image"});
  ASSERT_EQ(state.pendingAttachments.peek().size(), 1u);
  EXPECT_EQ(state.pendingAttachments.peek()[0].kind, ChatMessage::Attachment::Kind::image);
  EXPECT_EQ(state.pendingAttachments.peek()[0].contentType, "public.jpeg");

  // A cancelled panel attaches nothing.
  platform::OpenPanel::script([&](platform::OpenPanel& panel) {
    // A file is selected although the answer is cancel, so the result has to be judged by the
    // response and not by the list of files.
    panel.urls = {photo};
    return platform::kModalResponseCancel;
  });
  controller->makeViewCallbacks().onUploadFile();
  env.runUntilIdle();
  EXPECT_EQ(state.pendingAttachments.peek().size(), 1u);
}

// A transient conversation is the only user of its image folder, so the folder goes when the
// conversation is replaced, by a new chat or by a saved one. A saved conversation keeps its
// folder.
TEST_F(AIAssistantPanelControllerTest, FilesOfAHandedOverConversationGoWhenItIsReplaced) {
  controller->showPanel(snapshot(noteContext("Plans", "x")), {});
  // Writes one image for a new message ID and waits for the write to finish, so the folder exists
  // when its path is returned.
  auto writeTurnFiles = [&](const std::string& session) {
    env.wait(controller->sessionImageStore->saveMessageNoteImages({image("n")}, session,
                                                                  platform::uuidV4String()));
    return home.file("chat-images") / session;
  };
  // Sets the messages, the session ID and the transient flag together. The flag separates this
  // conversation from the saved one at the end, whose files must stay.
  auto startTransient = [&] {
    const auto session = platform::uuidV4String();
    state.messages.set({message(ChatMessage::Role::user, "from the inline panel")});
    state.currentSessionID.set(session);
    state.isTransientConversation.set(true);
    return writeTurnFiles(session);
  };
  auto folder = startTransient();
  ASSERT_TRUE(std::filesystem::exists(folder));
  controller->startNewChat();
  EXPECT_FALSE(std::filesystem::exists(folder)) << "a new chat replaced it";

  folder = startTransient();
  ChatSession saved;
  saved.id = platform::uuidV4String();
  saved.messages = {message(ChatMessage::Role::user, "kept")};
  controller->selectSession(saved);
  EXPECT_FALSE(std::filesystem::exists(folder)) << "opening a saved chat replaced it";

  // A saved conversation's files stay when it is replaced.
  const auto kept = writeTurnFiles(saved.id);
  state.messages.set({message(ChatMessage::Role::user, "more")});
  controller->startNewChat();
  EXPECT_TRUE(std::filesystem::exists(kept));
}

// A hand-over from another application while the panel shows a conversation: the card names the
// application, the user's own prompt is the request, and the earlier hand-over's files go.
TEST_F(AIAssistantPanelControllerTest, AHandOverFromAnotherApplicationReplacesWhatThePanelShows) {
  using Conversation = AIAssistantPanelController::InlineConversation;
  controller->showPanel(snapshot(noteContext("Plans", "x")), {});
  // The first hand-over comes from a note and sets up the conversation that the second one has to
  // replace.
  controller->openInlineAIConversation({"brave",
                                        Conversation::Note{"Plans"},
                                        {"skill-polish", "Polish", "Polish it.", std::nullopt},
                                        "bold",
                                        {},
                                        {}});
  // Copied out now, because the second hand-over puts another ID in its place.
  const auto earlier = *state.currentSessionID.peek();
  env.wait(controller->sessionImageStore->saveMessageNoteImages({image("n")}, earlier,
                                                                platform::uuidV4String()));
  ASSERT_TRUE(std::filesystem::exists(home.file("chat-images") / earlier));
  // A draft and a pending attachment are left in the composer to show that the hand-over clears
  // both.
  state.question.set("draft");
  state.pendingAttachments.set({PendingChatAttachment{}});

  ChatTurnInput input;
  input.request = "Shorter";
  // An empty list, not a missing one. The stored turn is expected to hold no list at all, as
  // checked further down.
  input.noteMentions = std::vector<ChatNoteMention>{};
  // The spaces and the line break around the prompt must not reach the message, which reads
  // "Shorter".
  const Skill typed{"inline-ai-custom-prompt", "Custom", "  Shorter \n", std::nullopt};
  controller->openInlineAIConversation(
      {"Hello brave world",
       Conversation::OtherApplication{"TextEdit", "com.apple.TextEdit"},
       typed,
       "Hello world",
       input,
       {300, 300, 0, 0}});
  EXPECT_TRUE(controller->isVisible());
  EXPECT_FALSE(std::filesystem::exists(home.file("chat-images") / earlier));
  EXPECT_NE(state.currentSessionID.peek(), earlier);
  EXPECT_TRUE(state.isTransientConversation.peek());
  EXPECT_EQ(state.question.peek(), "");
  EXPECT_TRUE(state.pendingAttachments.peek().empty());

  const auto& messages = state.messages.peek();
  // One hand-over makes three messages: the card with the selected text, the request and the
  // answer. Anything more would be left over from the first hand-over.
  ASSERT_EQ(messages.size(), 3u);
  ASSERT_TRUE(messages[0].contextCard);
  EXPECT_EQ(messages[0].contextCard->source, ChatMessage::ContextCard::Source::externalApp);
  EXPECT_EQ(messages[0].contextCard->subtitle, "TextEdit");
  EXPECT_EQ(messages[0].contextCard->bundleIdentifier, "com.apple.TextEdit");
  EXPECT_EQ(messages[0].text, "Hello brave world");
  EXPECT_EQ(messages[1].text, "Shorter");
  ASSERT_TRUE(messages[1].turnInput);
  EXPECT_EQ(messages[1].turnInput->request, "Shorter");
  EXPECT_EQ(messages[1].turnInput->noteMentions, std::nullopt);
  EXPECT_EQ(messages[2].text, "Hello world");
  // The composer keeps only where the selection was, not the selection.
  const auto& composer = state.noteContext.peek();
  EXPECT_FALSE(composer.hasContent());
  EXPECT_EQ(composer.appName, "TextEdit");
  EXPECT_EQ(state.availableNoteContext.peek().selectedText, "Hello brave world");
  // The recorded revision matches the current one, so the context set by the hand-over itself does
  // not count as an edit by the user.
  EXPECT_EQ(controller->initialContextRevision(), state.noteContextRevision);
  // Both skills of the exchanges are offered.
  EXPECT_EQ(state.availableSkills.peek().size(), 2u);
}

}  // namespace
}  // namespace ondrel
