#pragma once
// The Inline toolbar pane: the toolbar's switch and one checkbox per formatting action. Every
// change is stored at once; switching the toolbar off and every action change drop the
// coordinator's cached toolbar state and fade a shown toolbar out, so the next selection shows the
// toolbar with the new settings. The disabled actions are read again each time the pane appears.
// Main executor only.
#include <memory>

#include "settings/SettingsControls.h"
#include "ui/View.h"

namespace ondrel {

class SettingsHost;

class InlineToolbarSettingsPane final : public ui::View {
 public:
  InlineToolbarSettingsPane(std::shared_ptr<SettingsHost> controller,
                            std::shared_ptr<SettingsDefaultsRevision> defaults)
      : controller_(std::move(controller)), defaults_(std::move(defaults)) {}
  ui::Node body(ui::ViewContext& context) const override;

 private:
  std::shared_ptr<SettingsHost> controller_;
  std::shared_ptr<SettingsDefaultsRevision> defaults_;
};

// A 14-point rounded checkbox drawn as a plain button that inverts `isOn`.
ui::Node outlineCheckbox(const std::string& title, ui::Binding<bool> isOn, bool isEnabled,
                         ui::ColorScheme scheme);

}  // namespace ondrel
