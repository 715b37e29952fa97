#pragma once
// For the coordinator's end-to-end tests of the assistant panel: the application's dependencies
// over a temporary home (the Notes group container, the chat history, its images and the note
// attachments inside it; chat titles from a scripted provider), and its start and stop as the
// tests need them: started once it follows the simulated Notes with its key tap on, stopped once
// its history is written.
#include <memory>
#include <string>

#include "ai/core/AIStreamTestSupport.h"
#include "ai/core/KeychainCredentialStore.h"
#include "app/AppController.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/EventTap.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel::testing {

inline AppController::Dependencies assistantAppDependencies(
    const TemporaryDirectory& home, std::shared_ptr<platform::UserDefaults> defaults,
    std::string chatTitle) {
  AppController::Dependencies dependencies;
  dependencies.defaults = std::move(defaults);
  dependencies.notesContainerURL = home.file("group.com.apple.notes");
  dependencies.verifyNotesDatabaseAccess =
      [](std::optional<NotesBookmarkData>) -> platform::Task<bool> { co_return false; };
  dependencies.releaseAnnouncement.file = home.file("ReleaseAnnouncement.json");
  dependencies.assistantPanel.credentials = makeAppCredentialStore();
  dependencies.assistantPanel.historyFile = home.file("Ondrel/chat-sessions.json");
  dependencies.assistantPanel.imageDirectory = home.file("Ondrel/chat-images");
  dependencies.assistantPanel.noteAttachmentDirectory = home.file("note-attachments");
  dependencies.assistantPanel.titleProviderFactory =
      [chatTitle](AIProvider) -> std::shared_ptr<AIStreamProvider> {
    return std::make_shared<ScriptedAIStreamProvider>(std::vector<AIStreamEvent>{
        AIStreamEvent::assistantMessage(chatTitle), AIStreamEvent::completed()});
  };
  return dependencies;
}

// Starts the application; whether it then follows the open note with its key tap on.
inline bool startFollowingNotes(platform::TestEnvironment& env, AppController& app) {
  app.start();
  return env.runUntil([&] {
    const auto& context = app.notesAccessibilityContext.peek();
    return context && context->editorFrame && app.keyboardMonitor()->isEventTapEnabled() &&
           platform::EventSystem::shared().activeTapCount() > 0;
  });
}

// Quits the application and lets its history be written.
inline void stopApplication(platform::TestEnvironment& env, std::shared_ptr<AppController>& app) {
  if (!app) return;
  app->stop();
  env.runUntilIdle();
  ChatSessionStore::drainIOQueue();
  app.reset();
  env.runUntilIdle();
}

}  // namespace ondrel::testing
