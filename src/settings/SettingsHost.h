#pragma once
// What the settings window's panes ask of the program that shows them: the shared defaults, the
// services whose state the panes show (the assistant panel's credentials, the skills and
// templates libraries, the chat history summary), the permission and login-item state with the
// actions that change it, the selected pane, and the re-applies a changed setting needs. The
// coordinator implements it; the panes never see more of it. Main executor only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "assistant/AIAssistantPanelController.h"
#include "chat/ChatHistorySummary.h"
#include "platform/UserDefaults.h"
#include "settings/SettingsPane.h"
#include "skills/NoteTemplateCache.h"
#include "skills/SkillsCache.h"
#include "ui/Observable.h"

namespace ondrel {

class AIAccountConnection;
class ShortcutRecordingSession;

class SettingsHost {
 public:
  virtual ~SettingsHost() = default;

  virtual platform::UserDefaults& defaults() const = 0;
  virtual const std::shared_ptr<platform::UserDefaults>& sharedDefaults() const = 0;
  // Makes the account connection of each AI settings pane; the application's ChatGPT and xAI
  // sign-in services when empty (tests give their own).
  std::function<std::shared_ptr<AIAccountConnection>()> settingsAccountConnectionFactory;

  // The pane the window shows, and the sidebar's choice of it.
  virtual const ui::Observable<SettingsPane>& selectedSettingsPane() const = 0;
  virtual void selectSettingsPane(SettingsPane pane) = 0;

  // Permissions, the login item and the language.
  // Whether the last applied check found the Notes store readable through the saved grant.
  virtual const ui::Observable<bool>& hasNotesDatabaseAccess() const = 0;
  // Asks the user to pick the Notes container folder in an open panel; returns at once.
  virtual void requestNotesDatabaseAccess() = 0;
  // Re-checks the store through the saved grant off the main thread; returns at once.
  virtual void refreshNotesDatabaseAccess() = 0;
  virtual const ui::Observable<bool>& hasAccessibilityPermission() const = 0;
  // Shows the Accessibility list of System Settings with the guide over it when the permission is
  // missing. The guide is made on demand and dropped once the permission is there.
  virtual void requestAccessibilityPermission() = 0;
  virtual const ui::Observable<bool>& isLaunchAtLoginEnabled() const = 0;
  virtual const ui::Observable<std::optional<std::string>>& launchAtLoginError() const = 0;
  virtual void setLaunchAtLogin(bool enabled) = 0;
  // Re-reads the login item's registration (the user may have changed it in System Settings).
  virtual void refreshLaunchAtLoginState() = 0;
  virtual void setAppLanguage(const std::string& rawValue) = 0;
  virtual void relaunchApplication() = 0;

  // The services the panes show and edit.
  virtual const std::shared_ptr<AIAssistantPanelController>& aiPanelController() const = 0;
  virtual const std::shared_ptr<SkillsCache>& skillsCache() const = 0;
  virtual const std::shared_ptr<NoteTemplateCache>& noteTemplateCache() const = 0;
  // The one recording session of the run, made on first use; while it records, the key tap
  // neither swallows nor dispatches a key.
  virtual const std::shared_ptr<ShortcutRecordingSession>& shortcutRecordingSession() = 0;
  // How many chats are saved and what they take on disk, as last applied or cleared.
  virtual const ui::Observable<ChatHistorySummary>& chatHistorySummary() const = 0;
  // Removes every saved chat and the whole folder of their saved images, then refreshes the
  // summary. The conversation on screen stays open but is no longer a saved chat.
  virtual void clearChatHistory() = 0;

  // A changed setting takes effect.
  // Applies the stored chat-history retention and refreshes the summary.
  virtual void applySettings() = 0;
  // Reads the shortcuts from the user defaults, then republishes the key snapshot.
  virtual void loadShortcutSettings() = 0;
  // Re-reads both launcher settings and re-decides the launcher at once.
  virtual void applyAILauncherSettings() = 0;
  // A shown formatting toolbar fades out, so the next selection shows it with the new settings.
  virtual void resetInlineToolbarAfterSettingsChange() = 0;
  // Ends an open slash-command session: its list hidden, no status text.
  virtual void resetSlashCommandState() = 0;
};

}  // namespace ondrel
