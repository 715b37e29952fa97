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
  virtual const ui::Observable<bool>& hasNotesDatabaseAccess() const = 0;
  virtual void requestNotesDatabaseAccess() = 0;
  virtual void refreshNotesDatabaseAccess() = 0;
  virtual const ui::Observable<bool>& hasAccessibilityPermission() const = 0;
  virtual void requestAccessibilityPermission() = 0;
  virtual const ui::Observable<bool>& isLaunchAtLoginEnabled() const = 0;
  virtual const ui::Observable<std::optional<std::string>>& launchAtLoginError() const = 0;
  virtual void setLaunchAtLogin(bool enabled) = 0;
  virtual void refreshLaunchAtLoginState() = 0;
  virtual void setAppLanguage(const std::string& rawValue) = 0;
  virtual void relaunchApplication() = 0;

  // The services the panes show and edit.
  virtual const std::shared_ptr<AIAssistantPanelController>& aiPanelController() const = 0;
  virtual const std::shared_ptr<SkillsCache>& skillsCache() const = 0;
  virtual const std::shared_ptr<NoteTemplateCache>& noteTemplateCache() const = 0;
  virtual const std::shared_ptr<ShortcutRecordingSession>& shortcutRecordingSession() = 0;
  virtual const ui::Observable<ChatHistorySummary>& chatHistorySummary() const = 0;
  virtual void clearChatHistory() = 0;

  // A changed setting takes effect.
  virtual void applySettings() = 0;
  virtual void loadShortcutSettings() = 0;
  virtual void applyAILauncherSettings() = 0;
  virtual void resetInlineToolbarAfterSettingsChange() = 0;
  virtual void resetSlashCommandState() = 0;
};

}  // namespace ondrel
