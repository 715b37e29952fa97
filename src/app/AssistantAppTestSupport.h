#pragma once
// For the coordinator's end-to-end tests: its dependencies with every file it writes in the test's
// home (the Notes group container, chat history and images, note attachments, the skills snapshot,
// the release announcement), the user's assistant shortcut, and the application's start and stop
// as the tests need them: started once it follows the simulated Notes with its key tap on, stopped
// once its history is written.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai/core/AIStreamProviderFactory.h"
#include "ai/core/AIStreamTestSupport.h"
#include "ai/core/credentials/CredentialStoring.h"
#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/core/models/ProviderSettings.h"
#include "ai/providers/custom/CustomOpenAIService.h"
#include "ai/providers/openai/OpenAIProviders.h"
#include "app/AppController.h"
#include "notes/interaction/QuickOpenKeyboardShortcut.h"
#include "platform/Unicode.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Event.h"
#include "platform/desktop/EventTap.h"
#include "platform/desktop/Window.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "preferences/AppSettings.h"
#include "testing/NoteStoreBuilder.h"
#include "testing/TemporaryDirectory.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel::testing {

// Option-Command-J: the user's assistant shortcut (there is no default one).
inline const QuickOpenKeyboardShortcut kAssistantShortcut{
    *platform::KeyCode::keyCodeFor('j'), platform::Modifier::kOption | platform::Modifier::kCommand,
    "J"};

// What a user who set the assistant up has: the OpenAI API provider switched on, keyed and
// answering at `baseUrl` (a loopback server), and the assistant shortcut. Whether the key was
// stored.
inline bool setUpOpenAIAssistant(const std::string& baseUrl,
                                 std::shared_ptr<platform::Keychain> keychain,
                                 platform::UserDefaults& defaults) {
  registerOpenAIProviders({baseUrl, baseUrl});
  configureAppCredentialStore({"com.ondrel.Ondrel.Test", false, std::move(keychain)});
  defaults.set(settings::kOpenAIAPIEnabled, true);
  defaults.set(settings::kAssistantShortcut, kAssistantShortcut.storedValue());
  return makeAppCredentialStore()
      ->setString("sk-test", CredentialAccount::kOpenAIAPIKey)
      .has_value();
}

// Selects the second line of the note Notes shows, as a user selects text before an inline run,
// and waits for the application's Accessibility context to show it. The line, or none when the
// context never did.
inline std::optional<std::string> selectSecondLineOfTheNote(platform::notes::SimulatedNotes& notes,
                                                            platform::TestEnvironment& env,
                                                            const AppController& app) {
  const std::string text = unicode::toUtf8(notes.editorText());
  const auto first = text.find('\n');
  const auto second = text.find('\n', first + 1);
  const std::string line = text.substr(first + 1, second - first - 1);
  notes.setSelection(
      {unicode::toUtf16(text.substr(0, first + 1)).size(), unicode::toUtf16(line).size()});
  const bool shown = env.runUntil([&] {
    const auto& context = app.notesAccessibilityContext().peek();
    return context && context->selectedText == line && context->selectedTextFrame;
  });
  if (!shown) return std::nullopt;
  return line;
}

struct AssistantAppOptions {
  bool notesReadable = false;                      // whether the granted notes folder checks out
  std::shared_ptr<CredentialStoring> credentials;  // the application's credential store when null
  std::optional<std::string> chatTitle;            // automatic titles answer this when given
};

inline AppController::Dependencies assistantAppDependencies(
    const TemporaryDirectory& home, std::shared_ptr<platform::UserDefaults> defaults,
    AssistantAppOptions options = {}) {
  AppController::Dependencies dependencies;
  dependencies.defaults = std::move(defaults);
  dependencies.notesContainerURL = home.file("group.com.apple.notes");
  dependencies.verifyNotesDatabaseAccess =
      [readable = options.notesReadable](std::optional<NotesBookmarkData>) -> platform::Task<bool> {
    co_return readable;
  };
  dependencies.releaseAnnouncement.file = home.file("ReleaseAnnouncement.json");
  dependencies.skillsSnapshotFile = home.file("Ondrel/skills-snapshot.json");
  dependencies.assistantPanel.credentials =
      options.credentials ? std::move(options.credentials) : makeAppCredentialStore();
  dependencies.assistantPanel.historyFile = home.file("Ondrel/chat-sessions.json");
  dependencies.assistantPanel.imageDirectory = home.file("Ondrel/chat-images");
  dependencies.assistantPanel.noteAttachmentDirectory = home.file("note-attachments");
  if (options.chatTitle) {
    dependencies.assistantPanel.titleProviderFactory =
        [title = *options.chatTitle](AIProvider) -> std::shared_ptr<AIStreamProvider> {
      return std::make_shared<ScriptedAIStreamProvider>(std::vector<AIStreamEvent>{
          AIStreamEvent::assistantMessage(title), AIStreamEvent::completed()});
    };
  }
  return dependencies;
}

// What a user who set inline AI up has: one OpenAI-compatible server of their own at `baseUrl` (a
// loopback server) offering `model`, chosen for inline AI.
inline void setUpLoopbackInlineAI(const std::string& baseUrl, const std::string& model,
                                  platform::UserDefaults& defaults) {
  registerCustomOpenAIProvider();
  saveCustomOpenAIProviders({{"cfg-1", "Local", baseUrl + "/v1/", {model}, true}}, defaults);
  defaults.set(settings::kInlineAISelectedModel, model);
}

// Inline AI's providers made from the user's settings, as the application makes them.
inline void useSettingsInlineAIProviders(AppController::Dependencies& dependencies,
                                         std::shared_ptr<platform::UserDefaults> defaults) {
  dependencies.inlineAI.providerFactory = [defaults = std::move(defaults)](AIProvider provider) {
    return AIStreamProviderFactory::makeProvider(provider, defaults, nullptr, false);
  };
}

// The started coordinator knows the Notes editor and its key tap is on.
inline bool followsNotes(AppController& app, platform::TestEnvironment& env) {
  return env.runUntil([&] {
    const auto& context = app.notesAccessibilityContext().peek();
    return context && context->editorFrame && app.keyboardMonitor()->isEventTapEnabled() &&
           platform::EventSystem::shared().activeTapCount() > 0;
  });
}

// Starts the application; whether it then follows the open note with its key tap on.
inline bool startFollowingNotes(platform::TestEnvironment& env, AppController& app) {
  app.start();
  return followsNotes(app, env);
}

// Quits the application and lets its history be written.
// Writes the simulated Notes' library into `notesFolder`: a "Trip plan" note of `tripText` in the
// "Notes" folder and each of `skills` (title, note text) in the top-level "Skills" folder; returns
// the skill notes' keys in their order.
inline std::vector<std::int64_t> writeTripNoteAndSkills(
    const std::filesystem::path& notesFolder, const std::string& tripText,
    const std::vector<std::pair<std::string, std::string>>& skills) {
  std::filesystem::create_directories(notesFolder);
  NoteStoreBuilder b;
  const auto icloud = b.addAccount({"iCloud"});
  const auto notes = b.addFolder({.title = "Notes", .account = icloud});
  const auto skillsFolder = b.addFolder({.title = "Skills", .account = icloud});
  b.addNote({.title = "Trip plan",
             .folder = notes,
             .account = icloud,
             .body = NoteStoreBuilder::plainBody(tripText)});
  std::vector<std::int64_t> keys;
  for (const auto& [title, text] : skills) {
    keys.push_back(b.addNote({.title = title,
                              .folder = skillsFolder,
                              .account = icloud,
                              .body = NoteStoreBuilder::plainBody(text)}));
  }
  b.write(notesFolder / "NoteStore.sqlite");
  return keys;
}

// Writes a library with no Skills folder anywhere into `notesFolder`: a local account listed
// before iCloud, and a "Trip plan" note of `tripText` in iCloud's "Notes" folder.
inline void writeTripNoteWithoutSkillsFolder(const std::filesystem::path& notesFolder,
                                             const std::string& tripText) {
  std::filesystem::create_directories(notesFolder);
  NoteStoreBuilder b;
  const auto local = b.addAccount({"On My Mac"});
  const auto icloud = b.addAccount({"iCloud"});
  b.addFolder({.title = "Notes", .account = local});
  const auto notes = b.addFolder({.title = "Notes", .account = icloud});
  b.addNote({.title = "Trip plan",
             .folder = notes,
             .account = icloud,
             .body = NoteStoreBuilder::plainBody(tripText)});
  b.write(notesFolder / "NoteStore.sqlite");
}

// Clicks `model`'s row in the model picker panel open beside `owner` (its first visible child
// window) as the pointer would, after `pause`; true when the picker was open, offered the model and
// closed after the click.
inline bool clickModelInOpenPicker(platform::Window& owner, const std::string& model,
                                   platform::WindowServer& server, platform::TestEnvironment& env,
                                   std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
  env.runUntilIdle();
  std::shared_ptr<platform::Window> picker;
  for (const auto& window : owner.childWindows()) {
    if (window->isVisible()) {
      picker = window;
      break;
    }
  }
  if (!picker) return false;
  auto list = std::dynamic_pointer_cast<ui::HostingView>(picker->contentView());
  if (!list) return false;
  ui::ViewTester tester(*list, env);
  tester.settle();
  const auto row = ui::NodeQuery::id("row." + model);
  if (!tester.exists(row)) return false;
  if (pause.count() > 0) env.advance(pause);
  server.click(list->convertToScreen(tester.frame(row).center()));
  env.runUntilIdle();
  return !picker->isVisible();
}

inline void stopApplication(platform::TestEnvironment& env, std::shared_ptr<AppController>& app) {
  if (!app) return;
  app->stop();
  env.runUntilIdle();
  ChatSessionStore::drainIOQueue();
  app.reset();
  env.runUntilIdle();
}

}  // namespace ondrel::testing
