#pragma once
// Owns the first-run setup window: hosts `PermissionsSetupView` in a 920 by 470 panel centred on
// the screen under the pointer, answers the view's callbacks and reports the end of the setup once
// through `onDismiss` — (true, openAISettings) when the user finished it, (false, false) when the
// window was closed. Main executor only; the view's callbacks hold the controller weakly.
#include <functional>
#include <memory>

#include "platform/desktop/Window.h"

namespace ondrel {

class AppController;
namespace platform {
class UserDefaults;
}

class PermissionsSetupController
    : public std::enable_shared_from_this<PermissionsSetupController> {
 public:
  static constexpr double kWidth = 920;
  static constexpr double kHeight = 470;
  using OnDismiss = std::function<void(bool completed, bool openAISettings)>;

  static std::shared_ptr<PermissionsSetupController> create(
      std::shared_ptr<AppController> controller, std::shared_ptr<platform::UserDefaults> defaults,
      OnDismiss onDismiss);
  PermissionsSetupController(const PermissionsSetupController&) = delete;
  PermissionsSetupController& operator=(const PermissionsSetupController&) = delete;

  // Shows the window, or brings the open one to the front; re-reads launch at login and the
  // Accessibility trust either way.
  void show();
  std::shared_ptr<platform::Window> window() const { return panel_; }

 private:
  PermissionsSetupController(std::shared_ptr<AppController> controller,
                             std::shared_ptr<platform::UserDefaults> defaults, OnDismiss onDismiss);
  void bringToFront();
  void position(platform::Window& panel);
  void complete(bool openAISettings);
  void windowWillClose();

  std::shared_ptr<AppController> controller_;
  std::shared_ptr<platform::UserDefaults> defaults_;
  OnDismiss onDismiss_;
  std::shared_ptr<platform::Window> panel_;
  bool isDismissing_ = false;
};

}  // namespace ondrel
