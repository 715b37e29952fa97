// The coordinator following Notes on the simulated desktop: which application is frontmost, the
// Accessibility monitor of the Notes process across a quit and a relaunch, the permission, and the
// key snapshot the key tap decides from.
#include <gtest/gtest.h>

#include "app/AppController.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/AXNode.h"
#include "platform/desktop/EventTap.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/apps/TextApplication.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "testing/DesktopEnvironment.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

using namespace platform;
using platform::notes::SimulatedNotes;

class NotesPresenceCoordinationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Workspace::shared().launch(notes_);
    Workspace::shared().launch(editor_);
    notes_->activate();
    env_.runUntilIdle();
    AppController::Dependencies dependencies;
    dependencies.defaults = UserDefaults::inMemory();
    dependencies.notesContainerURL = home_.file("group.com.apple.notes");
    dependencies.verifyNotesDatabaseAccess = [](std::optional<NotesBookmarkData>) -> Task<bool> {
      co_return false;
    };
    dependencies.releaseAnnouncement.file = home_.file("ReleaseAnnouncement.json");
    controller_ = AppController::create(std::move(dependencies));
    if (refusesKeyTaps_) {
      EventSystem::shared().failTapCreation(EventTapLocation::hid, 1000);
      EventSystem::shared().failTapCreation(EventTapLocation::session, 1000);
    }
    controller_->start();
    env_.runUntilIdle();
  }
  void TearDown() override {
    controller_->stop();
    env_.runUntilIdle();
  }
  bool waitForKeyTap() {
    return env_.runUntil([&] {
      return controller_->keyboardMonitor()->isEventTapEnabled() &&
             EventSystem::shared().activeTapCount() > 0;
    });
  }
  std::size_t deliveredCommandO() {
    std::size_t count = 0;
    for (const auto& event : EventSystem::shared().deliveredEvents()) {
      if (event.type() == QuartzEventType::keyDown && event.keyCode() == KeyCode::kO &&
          (event.flags() & Modifier::kShortcutMask) == Modifier::kCommand)
        ++count;
    }
    return count;
  }

  TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  testing::TemporaryDirectory home_;
  std::shared_ptr<SimulatedNotes> notes_ =
      SimulatedNotes::create({.storeFile = home_.file("group.com.apple.notes/NoteStore.sqlite")});
  std::shared_ptr<apps::TextApplication> editor_ = std::make_shared<apps::TextApplication>();
  std::shared_ptr<AppController> controller_;
  bool refusesKeyTaps_ = false;
};

// A Mac whose event system refuses Ondrel a key tap although Accessibility is allowed.
class NotesWithoutKeyTapTest : public NotesPresenceCoordinationTest {
 protected:
  NotesWithoutKeyTapTest() { refusesKeyTaps_ = true; }
};

TEST_F(NotesPresenceCoordinationTest, NotesQuittingAndRelaunchingIsFollowed) {
  const int firstPid = notes_->processIdentifier();
  EXPECT_TRUE(controller_->isNotesFrontmost().peek());
  EXPECT_EQ(controller_->notesProcessIdentifier().peek(), firstPid);
  // "Apple Notes is active", then the focused editor's own line once the key tap is up.
  ASSERT_TRUE(waitForKeyTap());
  EXPECT_EQ(controller_->statusMessage().peek(), "Notes editor focused");
  EXPECT_EQ(controller_->accessibilityMonitor()->activeNotesProcessIdentifier(), firstPid);
  ASSERT_TRUE(controller_->notesAccessibilityContext().peek());
  EXPECT_TRUE(controller_->notesAccessibilityContext().peek()->isNotesEditorFocused);
  EXPECT_TRUE(controller_->isNotesTextAreaFocusedCached().peek());

  Workspace::shared().terminate(notes_);
  env_.runUntilIdle();
  EXPECT_FALSE(controller_->isNotesFrontmost().peek());
  EXPECT_FALSE(controller_->notesProcessIdentifier().peek());
  EXPECT_EQ(controller_->statusMessage().peek(), "Waiting for Apple Notes");
  EXPECT_FALSE(controller_->accessibilityMonitor()->isObservationActive());
  EXPECT_FALSE(controller_->accessibilityMonitor()->hasObserver());
  EXPECT_FALSE(controller_->isNotesTextAreaFocusedCached().peek());
  EXPECT_FALSE(controller_->keyboardConsumeStore()->snapshot().isNotesFrontmost);

  Workspace::shared().launch(notes_);
  notes_->activate();
  env_.runUntilIdle();
  const int secondPid = notes_->processIdentifier();
  ASSERT_NE(secondPid, firstPid);
  EXPECT_EQ(controller_->notesProcessIdentifier().peek(), secondPid);
  EXPECT_EQ(controller_->accessibilityMonitor()->activeNotesProcessIdentifier(), secondPid);
  EXPECT_EQ(controller_->keyboardConsumeStore()->snapshot().notesProcessIdentifier, secondPid);

  // The relaunched process is observed: a selection in its editor reaches the coordinator.
  const auto text = notes_->editorText();
  notes_->setSelection({0, 7});
  env_.runUntilIdle();
  ASSERT_TRUE(controller_->notesAccessibilityContext().peek());
  EXPECT_EQ(controller_->notesAccessibilityContext().peek()->selectedText,
            std::string(text.begin(), text.begin() + 7));
}

TEST_F(NotesPresenceCoordinationTest, AStaleSnapshotCannotEatAKeyAfterNotesLosesTheFront) {
  ASSERT_TRUE(waitForKeyTap());
  // The tap started on its own thread; the coordinator heard of it.
  EXPECT_TRUE(env_.runUntil([&] { return controller_->canInterceptKeyboard().peek(); }));
  // Inside Notes the quick open shortcut (⌘O) is taken away from Notes…
  desktop_.server().pressKey(KeyCode::kO, Modifier::kCommand);
  env_.runUntilIdle();
  EXPECT_EQ(deliveredCommandO(), 0u);

  // …and once the text editor is frontmost the snapshot says so before the next key arrives.
  const int publications = controller_->keyboardSnapshotPublications();
  editor_->activate();
  env_.runUntilIdle();
  // Once for the presence, once for quick open (opened by the ⌘O above) going with Notes, once
  // for the editor focus that Notes no longer holds.
  EXPECT_EQ(controller_->keyboardSnapshotPublications(), publications + 3);
  EXPECT_FALSE(controller_->keyboardConsumeStore()->snapshot().isNotesFrontmost);
  desktop_.server().pressKey(KeyCode::kO, Modifier::kCommand);
  env_.runUntilIdle();
  EXPECT_EQ(deliveredCommandO(), 1u);
}

TEST_F(NotesPresenceCoordinationTest, APresenceChangeRepublishesOnceAndARepeatedOneNotAtAll) {
  const int publications = controller_->keyboardSnapshotPublications();
  controller_->handleNotesPresenceChange(
      {std::string(kNotesBundleIdentifier), "Notes", notes_->processIdentifier()});
  EXPECT_EQ(controller_->keyboardSnapshotPublications(), publications);
  controller_->handleNotesPresenceChange({std::string(kNotesBundleIdentifier), "Notes", 4242});
  EXPECT_EQ(controller_->keyboardSnapshotPublications(), publications + 1);
  ASSERT_TRUE(controller_->isNotesTextAreaFocusedCached().peek());
  controller_->handleNotesPresenceChange({"com.example.Editor", "Editor", 77});
  // Once for the presence, once for the editor focus that Notes no longer holds.
  EXPECT_EQ(controller_->keyboardSnapshotPublications(), publications + 3);
}

TEST_F(NotesPresenceCoordinationTest, TheEditorFocusRepublishesTheSnapshotOnlyWhenItChanges) {
  ASSERT_TRUE(controller_->keyboardConsumeStore()->snapshot().isNotesTextAreaFocusedCached);
  const int publications = controller_->keyboardSnapshotPublications();
  notes_->setSelection({0, 3});  // the editor keeps the focus
  env_.runUntilIdle();
  EXPECT_EQ(controller_->keyboardSnapshotPublications(), publications);
  notes_->focusNoteList();
  env_.runUntilIdle();
  EXPECT_EQ(controller_->keyboardSnapshotPublications(), publications + 1);
  EXPECT_FALSE(controller_->keyboardConsumeStore()->snapshot().isNotesTextAreaFocusedCached);
}

TEST_F(NotesPresenceCoordinationTest,
       WithoutThePermissionTheTapIsNotWantedAndTheGrantIsNoticedByThePoll) {
  AccessibilityServer::shared().setProcessTrusted(false);
  controller_->updateAccessibilityState();
  env_.runUntilIdle();
  EXPECT_FALSE(controller_->hasAccessibilityPermission().peek());
  EXPECT_FALSE(controller_->keyboardMonitor()->wantsEventTap());
  EXPECT_FALSE(controller_->accessibilityMonitor()->isObservationActive());
  EXPECT_EQ(controller_->statusMessage().peek(),
            "Accessibility is required for Apple Notes and keyboard shortcuts");
  EXPECT_TRUE(controller_->isPollingAccessibilityPermission());

  controller_->requestAccessibilityPermission();
  ASSERT_TRUE(controller_->accessibilityPermissionGuideController());
  EXPECT_TRUE(controller_->accessibilityPermissionGuideController()->isWatching());
  const auto guide = controller_->accessibilityPermissionGuideController();
  controller_->requestAccessibilityPermission();
  EXPECT_EQ(controller_->accessibilityPermissionGuideController(),
            guide);  // one guide per run of asking
  EXPECT_EQ(Workspace::shared().openedURLs().back(),
            "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
  EXPECT_EQ(controller_->statusMessage().peek(),
            "Please open the Privacy & Security panel in System Settings and enable Ondrel in the "
            "Accessibility section.");

  // The user allows it in System Settings; the next poll, within 0.5 s, starts following Notes.
  AccessibilityServer::shared().setProcessTrusted(true);
  env_.advance(std::chrono::milliseconds(500));
  EXPECT_TRUE(controller_->hasAccessibilityPermission().peek());
  EXPECT_FALSE(controller_->isPollingAccessibilityPermission());
  EXPECT_TRUE(controller_->keyboardMonitor()->wantsEventTap());
  EXPECT_EQ(controller_->accessibilityMonitor()->activeNotesProcessIdentifier(),
            notes_->processIdentifier());
  EXPECT_EQ(controller_->statusMessage().peek(), "Apple Notes is active");
  // The guide is dismissed and dropped once the permission is there, and made again when the
  // user is asked again after a revocation.
  EXPECT_FALSE(controller_->accessibilityPermissionGuideController());
  EXPECT_FALSE(guide->isWatching());
  AccessibilityServer::shared().setProcessTrusted(false);
  controller_->requestAccessibilityPermission();
  ASSERT_TRUE(controller_->accessibilityPermissionGuideController());
  EXPECT_NE(controller_->accessibilityPermissionGuideController(), guide);
}

// While tapping, only the tap's watchdog notices a withdrawn permission (the poll runs only while
// the permission is missing); the coordinator then stops wanting the tap and starts polling.
TEST_F(NotesPresenceCoordinationTest, AWithdrawnPermissionIsNoticedThroughTheTapWatchdog) {
  ASSERT_TRUE(waitForKeyTap());
  ASSERT_FALSE(controller_->isPollingAccessibilityPermission());
  AccessibilityServer::shared().setProcessTrusted(false);
  env_.advance(KeyboardMonitor::kWatchdogInterval);
  ASSERT_TRUE(env_.runUntil([&] { return !controller_->hasAccessibilityPermission().peek(); }));
  EXPECT_FALSE(controller_->keyboardMonitor()->wantsEventTap());
  EXPECT_FALSE(controller_->canInterceptKeyboard().peek());
  EXPECT_TRUE(controller_->isPollingAccessibilityPermission());
}

// The focused editor says whether the keys Ondrel handles there (arrow keys, Return, Escape in its
// panels) can be taken: without a key tap they cannot, whatever else works.
TEST_F(NotesWithoutKeyTapTest, TheFocusedEditorSaysThatTheKeysNeedAccessibility) {
  env_.runUntilIdle();
  EXPECT_FALSE(controller_->canInterceptKeyboard().peek());
  ASSERT_TRUE(controller_->isNotesTextAreaFocusedCached().peek());
  notes_->setSelection({0, 3});
  env_.runUntilIdle();
  EXPECT_EQ(controller_->statusMessage().peek(),
            "Accessibility is required for arrow keys, Enter, and Esc");
}

// The editor's line is said when the editor gets the focus; a caret move in it leaves the outcome
// of the last command in place.
TEST_F(NotesPresenceCoordinationTest, TheEditorGettingTheFocusWithTheKeyTapSaysSo) {
  ASSERT_TRUE(waitForKeyTap());
  notes_->focusNoteList();
  env_.runUntilIdle();
  controller_->setStatusMessage("Something else");
  notes_->focusEditor();
  env_.runUntilIdle();
  EXPECT_EQ(controller_->statusMessage().peek(), "Notes editor focused");
  controller_->setStatusMessage("Pasted Markdown");
  notes_->setSelection({0, 3});
  env_.runUntilIdle();
  EXPECT_EQ(controller_->statusMessage().peek(), "Pasted Markdown");
}

// Notes opens another note while its editor keeps the focus (a link followed, a script, a click
// in the list): the note list's selection change reaches the coordinator as a possible change of
// the open note, whichever element has the focus.
TEST_F(NotesPresenceCoordinationTest, AnotherNoteOpenedWhileTheEditorHasTheFocusIsHeardOf) {
  ASSERT_TRUE(controller_->isNotesTextAreaFocusedCached().peek());
  auto& monitor = *controller_->accessibilityMonitor();
  int heard = 0;
  monitor.onPotentialNoteIdentityChanged = [&, original = monitor.onPotentialNoteIdentityChanged] {
    ++heard;
    if (original) original();
  };
  const auto keys = notes_->noteListKeys();
  ASSERT_GE(keys.size(), 2u);
  ASSERT_TRUE(notes_->showNote(keys[1]));
  env_.runUntilIdle();
  EXPECT_TRUE(controller_->isNotesTextAreaFocusedCached().peek());
  EXPECT_GE(heard, 1);
}

}  // namespace
}  // namespace ondrel
