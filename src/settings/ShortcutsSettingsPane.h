#pragma once
// The Shortcuts pane: one capture row per shortcut, recorded with the coordinator's recording
// session, checked (a modifier other than Shift, not Command-Q or Command-comma, not another
// target's shortcut) and stored in its stored form; "Reset to Defaults"; the menu-bar click
// action. The coordinator reloads its shortcuts after every change of the five stored values while
// the pane is shown, whoever made it. Leaving the pane ends a recording. Main executor only.
#include <map>
#include <memory>
#include <optional>

#include "platform/UserDefaults.h"
#include "settings/SettingsControls.h"
#include "settings/ShortcutRecordingSession.h"
#include "ui/View.h"

namespace ondrel {

class SettingsHost;

// The stored key and default stored form of a target ("" for the assistant: no shortcut).
const char* shortcutSettingsKey(ShortcutRecordingTarget target);
std::string_view defaultShortcutStoredForm(ShortcutRecordingTarget target);
// The stored value resolved as the coordinator resolves it: empty is none, unparsable the default.
std::optional<QuickOpenKeyboardShortcut> resolvedShortcut(const platform::UserDefaults& defaults,
                                                          ShortcutRecordingTarget target);
// The handler's rules for a candidate recorded for `target`, against the stored shortcuts; stores
// an accepted candidate (or clears for none).
std::optional<ShortcutRejection> recordShortcut(platform::UserDefaults& defaults,
                                                ShortcutRecordingTarget target,
                                                std::optional<QuickOpenKeyboardShortcut> candidate);

class ShortcutsSettingsPane final : public ui::View {
 public:
  ShortcutsSettingsPane(std::shared_ptr<SettingsHost> controller,
                        std::shared_ptr<SettingsDefaultsRevision> defaults)
      : controller_(std::move(controller)), defaults_(std::move(defaults)) {}
  ui::Node body(ui::ViewContext& context) const override;

 private:
  std::shared_ptr<SettingsHost> controller_;
  std::shared_ptr<SettingsDefaultsRevision> defaults_;
};

}  // namespace ondrel
