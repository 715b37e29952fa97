// The coordinator's side of the settings window: opening it on a pane, the shortcut recording
// session and the toolbar reset the Inline toolbar pane asks for.
#include "app/AppController.h"
#include "platform/NotificationCenter.h"
#include "platform/desktop/WindowServer.h"
#include "preferences/AppSettings.h"
#include "settings/ShortcutRecordingSession.h"

namespace ondrel {

// Brings the settings forward on a chosen pane, creates the shortcut recording session on first
// use, and closes the inline toolbar on request. The pane is stored before the application is
// activated and the notification posted, so code that reads the selection on that notification
// already finds the new pane.
void AppController::openSettings(SettingsPane pane, const char* notification) {
  surfaces_->present(Surface::settings, [&] {
    if (selectedSettingsPane_.peek() != pane) selectedSettingsPane_.set(pane);
    auto& application = platform::WindowServer::shared().application();
    application.setActivationPolicy(platform::ActivationPolicy::regular);
    application.activate(true);
    platform::NotificationCenter::defaultCenter()->post(notification);
  });
}

void AppController::openGeneralSettings() {
  openSettings(SettingsPane::general, notifications::kOpenSettingsGeneral);
}

void AppController::openSkillSettings() {
  openSettings(SettingsPane::skills, notifications::kOpenSettingsSkills);
}

// Later calls return the same session. The reference is to the controller's own member, so a
// caller that may outlive the controller must copy the pointer.
const std::shared_ptr<ShortcutRecordingSession>& AppController::shortcutRecordingSession() {
  if (!shortcutRecordingSession_) {
    shortcutRecordingSession_ = ShortcutRecordingSession::create();
    // The controller owns the session, so a strong capture in its callback would form a cycle.
    std::weak_ptr<AppController> weak = weak_from_this();
    shortcutRecordingSession_->onRecordingChanged = [weak] {
      if (auto self = weak.lock()) self->updateKeyboardInterception();
    };
  }
  return shortcutRecordingSession_;
}

void AppController::resetInlineToolbarAfterSettingsChange() {
  formattingToolbar_->closeInlineToolbar();
}

}  // namespace ondrel
