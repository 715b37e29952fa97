#pragma once
// Owns the first-run setup window: hosts `PermissionsSetupView` in a 920 by 470 panel centred on
// the screen under the pointer, answers the view's callbacks and reports the end of the setup once
// through `onDismiss` — (true, openAISettings) when the user finished it, (false, false) when the
// window was closed. Each window signs in through an account connection of its own, and presents
// the xAI device-code sheet on itself while the connection asks for it. Main executor only; the
// view's callbacks hold the controller weakly.
#include <functional>
#include <memory>

#include "platform/desktop/Window.h"
#include "ui/Observable.h"

namespace ondrel {

class AppController;
class AIAccountConnection;
namespace platform {
class UserDefaults;
}

class PermissionsSetupController : public std::enable_shared_from_this<PermissionsSetupController> {
 public:
  static constexpr double kWidth = 920;
  static constexpr double kHeight = 470;
  using OnDismiss = std::function<void(bool completed, bool openAISettings)>;
  using AccountConnectionFactory = std::function<std::shared_ptr<AIAccountConnection>()>;

  // Without a factory the connection uses the application's ChatGPT and xAI sign-in services.
  static std::shared_ptr<PermissionsSetupController> create(
      std::shared_ptr<AppController> controller, std::shared_ptr<platform::UserDefaults> defaults,
      OnDismiss onDismiss, AccountConnectionFactory makeAccountConnection = nullptr);
  PermissionsSetupController(const PermissionsSetupController&) = delete;
  PermissionsSetupController& operator=(const PermissionsSetupController&) = delete;

  // Shows the window, or brings the open one to the front; re-reads launch at login and the
  // Accessibility trust either way.
  void show();
  std::shared_ptr<platform::Window> window() const { return panel_; }
  // The open window's account connection; none while no window is open.
  const std::shared_ptr<AIAccountConnection>& accountConnection() const {
    return accountConnection_;
  }
  // Closes the window as the user would: the dismissal is reported as not completed.
  void close();

 private:
  PermissionsSetupController(std::shared_ptr<AppController> controller,
                             std::shared_ptr<platform::UserDefaults> defaults, OnDismiss onDismiss,
                             AccountConnectionFactory makeAccountConnection);
  void bringToFront();
  void position(platform::Window& panel);
  void complete(bool openAISettings);
  void windowWillClose();
  void endAccountConnection();
  // Shows or ends the xAI sheet as the connection's presentation flag says.
  void updateXAISignInSheet();
  void dismissXAISignInSheet();

  std::shared_ptr<AppController> controller_;
  std::shared_ptr<platform::UserDefaults> defaults_;
  OnDismiss onDismiss_;
  AccountConnectionFactory makeAccountConnection_;
  std::shared_ptr<platform::Window> panel_;
  std::shared_ptr<AIAccountConnection> accountConnection_;
  ui::ObservationToken sheetObservation_;
  std::shared_ptr<platform::Window> xaiSheet_;
  bool isDismissing_ = false;
};

}  // namespace ondrel
