#pragma once
// The Extensions tab of the AI settings: whether the assistant may search the user's notes
// ("Apple Notes Search"), the app-side web-search service with its key ("Web Search") and how
// linked pages are read, with the page reader's key ("Web Fetch"). The keys live in the keychain
// (`AIExtensionsSettingsModel` reads and writes them off the main thread); the choices in the
// user defaults, where the assistant reads them when it prepares a turn. Main executor only.
#include <memory>

#include "settings/AIExtensionsSettingsModel.h"
#include "ui/View.h"

namespace ondrel {

class SettingsHost;

class AIExtensionsSettingsTab final : public ui::View {
 public:
  explicit AIExtensionsSettingsTab(std::shared_ptr<SettingsHost> controller)
      : controller_(std::move(controller)) {}
  // Over a model of the caller's (tests with loopback services).
  AIExtensionsSettingsTab(std::shared_ptr<SettingsHost> controller,
                          std::shared_ptr<AIExtensionsSettingsModel> model)
      : controller_(std::move(controller)), model_(std::move(model)) {}
  ui::Node body(ui::ViewContext& context) const override;

 private:
  std::shared_ptr<SettingsHost> controller_;
  std::shared_ptr<AIExtensionsSettingsModel> model_;
};

}  // namespace ondrel
