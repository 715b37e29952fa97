#pragma once
// For the end-to-end tests of the assistant: the application's dependencies with its files in a
// temporary home (the simulated Notes' container, the chat history and images, the release
// announcement), and the wait until the coordinator follows the simulated Notes with its key tap
// on, as after a real start.
#include <memory>
#include <optional>

#include "ai/core/KeychainCredentialStore.h"
#include "app/AppController.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/EventTap.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel::testing {

// `notesReadable`: whether the check of the granted notes folder succeeds.
inline AppController::Dependencies assistantAppDependencies(
    const TemporaryDirectory& home, std::shared_ptr<platform::UserDefaults> defaults,
    bool notesReadable = false) {
  AppController::Dependencies dependencies;
  dependencies.defaults = std::move(defaults);
  dependencies.notesContainerURL = home.file("group.com.apple.notes");
  dependencies.verifyNotesDatabaseAccess =
      [notesReadable](std::optional<NotesBookmarkData>) -> platform::Task<bool> {
    co_return notesReadable;
  };
  dependencies.releaseAnnouncement.file = home.file("ReleaseAnnouncement.json");
  dependencies.assistantPanel.credentials = makeAppCredentialStore();
  dependencies.assistantPanel.historyFile = home.file("Ondrel/chat-sessions.json");
  dependencies.assistantPanel.imageDirectory = home.file("Ondrel/chat-images");
  dependencies.assistantPanel.noteAttachmentDirectory = home.file("note-attachments");
  return dependencies;
}

inline bool followsNotesWithItsKeyTap(AppController& app, platform::TestEnvironment& env) {
  return env.runUntil([&] {
    const auto& context = app.notesAccessibilityContext.peek();
    return context && context->editorFrame && app.keyboardMonitor()->isEventTapEnabled() &&
           platform::EventSystem::shared().activeTapCount() > 0;
  });
}

}  // namespace ondrel::testing
