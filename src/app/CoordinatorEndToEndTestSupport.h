#pragma once
// For the coordinator's end-to-end tests: its dependencies with every file it writes in the test's
// home (chat history and images, note attachments, the release announcement, the Notes
// container) and no grant to the notes library, the user's assistant shortcut, and the wait
// until the started coordinator follows the simulated Notes with its key tap on.
#include <memory>

#include "ai/core/CredentialStoring.h"
#include "app/AppController.h"
#include "notes/interaction/QuickOpenKeyboardShortcut.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/EventTap.h"
#include "platform/desktop/Event.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel::testing {

// Option-Command-J: the user's assistant shortcut (there is no default one).
inline const QuickOpenKeyboardShortcut kAssistantShortcut{*platform::KeyCode::keyCodeFor('j'),
                                                          platform::Modifier::kOption |
                                                              platform::Modifier::kCommand,
                                                          "J"};

// `assistantCredentials` null: the panel asks the application's credential store.
inline AppController::Dependencies coordinatorDependencies(
    const TemporaryDirectory& home, std::shared_ptr<platform::UserDefaults> defaults,
    std::shared_ptr<CredentialStoring> assistantCredentials) {
  AppController::Dependencies dependencies;
  dependencies.defaults = std::move(defaults);
  dependencies.notesContainerURL = home.file("group.com.apple.notes");
  dependencies.verifyNotesDatabaseAccess = [](std::optional<NotesBookmarkData>) -> platform::Task<bool> {
    co_return false;
  };
  dependencies.releaseAnnouncement.file = home.file("ReleaseAnnouncement.json");
  dependencies.assistantPanel.credentials = std::move(assistantCredentials);
  dependencies.assistantPanel.historyFile = home.file("Ondrel/chat-sessions.json");
  dependencies.assistantPanel.imageDirectory = home.file("Ondrel/chat-images");
  dependencies.assistantPanel.noteAttachmentDirectory = home.file("note-attachments");
  return dependencies;
}

// The started coordinator knows the Notes editor and its key tap is on.
inline bool followsNotes(AppController& app, platform::TestEnvironment& env) {
  return env.runUntil([&] {
    const auto& context = app.notesAccessibilityContext.peek();
    return context && context->editorFrame && app.keyboardMonitor()->isEventTapEnabled() &&
           platform::EventSystem::shared().activeTapCount() > 0;
  });
}

}  // namespace ondrel::testing
