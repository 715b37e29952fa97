#pragma once
// The settings window's Slash commands pane: the switch of the "/" list and, read-only, the
// built-in commands it offers (templates never appear here). Switching it off ends an open slash
// session at once; switching it on needs nothing, the coordinator reads the setting at the next
// "/". Main executor only.
#include <functional>
#include <memory>

#include "ui/View.h"

namespace ondrel {

namespace platform {
class UserDefaults;
}
class SettingsDefaultsRevision;

class SlashCommandsSettingsPane final : public ui::View {
 public:
  struct Dependencies {
    std::shared_ptr<platform::UserDefaults> defaults;  // where the switch is kept
    std::function<void()> resetSlashCommandState;      // ends an open session
    // The settings window's defaults, for the date and time format section (none: no section).
    std::shared_ptr<SettingsDefaultsRevision> settingsDefaults;
  };
  explicit SlashCommandsSettingsPane(Dependencies dependencies)
      : dependencies_(std::move(dependencies)) {}
  ui::Node body(ui::ViewContext& context) const override;

 private:
  Dependencies dependencies_;
};

}  // namespace ondrel
