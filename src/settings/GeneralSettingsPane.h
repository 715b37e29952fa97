#pragma once
// The General pane: launch at login, the menu-bar icon, the appearance, the interface language
// (with the restart prompt) and the two permissions. Every row binds a user-defaults key or reads
// and calls the coordinator. Showing the pane writes no setting: an unknown stored appearance or
// language shows the default and stays stored as it is until the user picks another. Main
// executor only.
#include <memory>

#include "settings/SettingsControls.h"
#include "ui/View.h"

namespace ondrel {

class SettingsHost;

class GeneralSettingsPane final : public ui::View {
 public:
  GeneralSettingsPane(std::shared_ptr<SettingsHost> controller,
                      std::shared_ptr<SettingsDefaultsRevision> defaults)
      : controller_(std::move(controller)), defaults_(std::move(defaults)) {}
  ui::Node body(ui::ViewContext& context) const override;

  // The restart alert's buttons, in the order the alert lists them.
  static constexpr const char* kRestartButton = "Restart Ondrel";
  static constexpr const char* kLaterButton = "Later";

 private:
  std::shared_ptr<SettingsHost> controller_;
  std::shared_ptr<SettingsDefaultsRevision> defaults_;
};

}  // namespace ondrel
