// The coordinator's side of the settings window: the shortcut recording session and the toolbar
// reset the Inline toolbar pane asks for.
#include "app/AppController.h"
#include "settings/ShortcutRecordingSession.h"

namespace ondrel {

const std::shared_ptr<ShortcutRecordingSession>& AppController::shortcutRecordingSession() {
  if (!shortcutRecordingSession_) {
    shortcutRecordingSession_ = ShortcutRecordingSession::create();
    std::weak_ptr<AppController> weak = weak_from_this();
    shortcutRecordingSession_->onRecordingChanged = [weak] {
      if (auto self = weak.lock()) self->updateKeyboardInterception();
    };
  }
  return shortcutRecordingSession_;
}

void AppController::resetInlineToolbarAfterSettingsChange() { closeInlineToolbar(); }

}  // namespace ondrel
