#pragma once
// The first-run setup's content: three steps (welcome, permissions, AI setup) with the progress
// row and back button at the bottom left and the step's buttons at the bottom right. It reads the
// coordinator's observable grants, asks for them through the coordinator and the window
// controller, and ends the setup through `onComplete` (true when the user chose the API-key route
// and wants the AI provider settings). Main executor only.
#include <functional>
#include <memory>
#include <string>

#include "app/SetupIllustrationIcon.h"
#include "ui/Node.h"
#include "ui/View.h"

namespace ondrel {

class AppController;
class AIAccountConnection;
namespace platform {
class UserDefaults;
}

// The small building blocks of the setup steps; they hold no state of their own.
ui::Node BenefitRow(SetupIllustrationIcon::Kind icon, std::string title, std::string detail);
ui::Node PermissionSetupRow(SetupIllustrationIcon::Kind icon, std::string title, std::string detail,
                            ui::Node action);
ui::Node AISetupRow(std::string resourceName, std::string title, std::string detail,
                    std::string errorMessage, ui::Node action);
ui::Node PermissionStatusBadge(std::string title);
ui::Node StepNavigation(int currentStep, int stepCount, bool canGoBack,
                        std::function<void()> onBack);

class PermissionsSetupView final : public ui::View {
 public:
  enum class Step { welcome, permissions, aiSetup };

  struct Callbacks {
    std::function<void()> onRequestAccessibilityPermission;
    std::function<void()> onAccessibilityPermissionGranted;
    std::function<void(bool openAISettings)> onComplete;
  };

  // `accountConnection` belongs to the window: the AI step signs in through it.
  PermissionsSetupView(std::shared_ptr<AppController> controller,
                       std::shared_ptr<platform::UserDefaults> defaults,
                       std::shared_ptr<AIAccountConnection> accountConnection, Callbacks callbacks)
      : controller_(std::move(controller)),
        defaults_(std::move(defaults)),
        accountConnection_(std::move(accountConnection)),
        callbacks_(std::move(callbacks)) {}

  ui::Node body(ui::ViewContext& context) const override;

  // Whether a provider lists at least one available model, read afresh each time.
  bool isAIReady() const;

 private:
  std::shared_ptr<AppController> controller_;
  std::shared_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<AIAccountConnection> accountConnection_;
  Callbacks callbacks_;
};

}  // namespace ondrel
