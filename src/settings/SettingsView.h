#pragma once
// The whole content of the settings window: a sidebar of the thirteen panes in four groups and a
// detail column with the selected pane under its title and subtitle.
//
// The selection lives in the coordinator (`SettingsHost::selectedSettingsPane`): a click on a row
// writes it, and a write from anywhere switches the shown pane at once. The pane host
// (`settingsPaneView`) builds one view per pane, anew each time the pane is selected. Behind the
// content the focus resetter parks the keyboard focus as the content shows. Main executor only.
#include <functional>
#include <memory>

#include "settings/SettingsControls.h"
#include "settings/SettingsPane.h"
#include "ui/View.h"

namespace ondrel {

class SettingsHost;
class AppUpdateSettings;

// What every pane may be given.
struct SettingsPaneInputs {
  std::shared_ptr<SettingsHost> controller;
  std::shared_ptr<AppUpdateSettings> updateSettings;
  std::function<void()> onCheckForUpdates;
  std::shared_ptr<SettingsDefaultsRevision> defaults;
};

// The pane host: one case per pane.
ui::Node settingsPaneView(SettingsPane pane, const SettingsPaneInputs& inputs);

class SettingsView final : public ui::View {
 public:
  static constexpr double kMinimumWidth = 760;
  static constexpr double kMinimumHeight = 560;
  static constexpr double kSidebarMinimumWidth = 200;
  static constexpr double kSidebarIdealWidth = 230;
  static constexpr double kSidebarMaximumWidth = 280;
  static constexpr double kPaneMinimumWidth = 480;
  static constexpr double kPaneMaximumWidth = 620;

  explicit SettingsView(SettingsPaneInputs inputs) : inputs_(std::move(inputs)) {}
  ui::Node body(ui::ViewContext& context) const override;

 private:
  SettingsPaneInputs inputs_;
};

// The settings window's content over the controller's defaults (one revision per window).
std::shared_ptr<const ui::View> makeSettingsView(std::shared_ptr<SettingsHost> controller,
                                                 std::shared_ptr<AppUpdateSettings> updateSettings,
                                                 std::function<void()> onCheckForUpdates);

// The sidebar badge: a 21-point rounded square in the pane's tint with the glyph in white.
ui::Node settingsSidebarPaneIcon(SettingsPane pane);

}  // namespace ondrel
