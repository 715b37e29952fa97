#pragma once
// The settings window's floating-icon pane: when the launcher shows and which of its buttons are
// on. Both choices are written to the coordinator's user defaults at once and applied through the
// coordinator, so the launcher on screen follows. The last enabled button cannot be turned off.
// Main executor only.
#include <memory>

#include "ui/View.h"

namespace ondrel {

class SettingsHost;

class FloatingIconSettingsPane final : public ui::View {
 public:
  explicit FloatingIconSettingsPane(std::shared_ptr<SettingsHost> controller)
      : controller_(std::move(controller)) {}
  ui::Node body(ui::ViewContext& context) const override;

 private:
  std::shared_ptr<SettingsHost> controller_;
};

}  // namespace ondrel
