#include "app/PermissionsSetupController.h"

#include "app/AppController.h"
#include "app/PermissionsSetupView.h"
#include "app/ScreenPlacement.h"
#include "app/settings/AppAppearance.h"
#include "platform/Localization.h"
#include "platform/desktop/WindowServer.h"
#include "ui/HostingView.h"

namespace ondrel {

namespace {
// Can become key and main, unlike a plain panel.
class PermissionsSetupPanel final : public platform::Panel {
 public:
  using Panel::Panel;
  bool canBecomeKeyWindow() const override { return true; }
  bool canBecomeMainWindow() const override { return true; }
};
}  // namespace

std::shared_ptr<PermissionsSetupController> PermissionsSetupController::create(
    std::shared_ptr<AppController> controller, std::shared_ptr<platform::UserDefaults> defaults,
    OnDismiss onDismiss) {
  return std::shared_ptr<PermissionsSetupController>(new PermissionsSetupController(
      std::move(controller), std::move(defaults), std::move(onDismiss)));
}

PermissionsSetupController::PermissionsSetupController(
    std::shared_ptr<AppController> controller, std::shared_ptr<platform::UserDefaults> defaults,
    OnDismiss onDismiss)
    : controller_(std::move(controller)),
      defaults_(std::move(defaults)),
      onDismiss_(std::move(onDismiss)) {}

void PermissionsSetupController::bringToFront() {
  if (!panel_) return;
  panel_->makeKeyAndOrderFront();
  platform::WindowServer::shared().application().activate(true);
}

void PermissionsSetupController::show() {
  controller_->refreshLaunchAtLoginState();
  controller_->updateAccessibilityState();
  if (panel_) {
    bringToFront();
    return;
  }
  using namespace platform::StyleMask;
  auto panel = std::make_shared<PermissionsSetupPanel>(
      platform::Rect{0, 0, kWidth, kHeight},
      kTitled | kClosable | kResizable | kFullSizeContentView);
  std::weak_ptr<PermissionsSetupController> weak = weak_from_this();
  panel->onWillClose = [weak] {
    if (auto self = weak.lock()) self->windowWillClose();
  };
  panel->setTitle(platform::localized("Ondrel Setup"));
  panel->setBackgroundColor("windowBackground");
  panel->setOpaque(true);
  panel->setHasShadow(true);
  panel->setMovableByWindowBackground(true);
  panel->setHidesOnDeactivate(false);
  panel->setCollectionBehavior(platform::CollectionBehavior::kMoveToActiveSpace |
                               platform::CollectionBehavior::kFullScreenAuxiliary);
  panel->setMinSize({760, 430});

  PermissionsSetupView::Callbacks callbacks{
      [weak] {
        if (auto self = weak.lock()) self->controller_->requestAccessibilityPermission();
      },
      [weak] {
        if (auto self = weak.lock()) self->bringToFront();
      },
      [weak](bool openAISettings) {
        if (auto self = weak.lock()) self->complete(openAISettings);
      }};
  auto view = std::make_shared<PermissionsSetupView>(controller_, defaults_, std::move(callbacks));
  panel->setContentView(std::make_shared<ui::HostingView>(view));
  applyEffectiveColorScheme(*panel);
  position(*panel);
  panel_ = panel;
  bringToFront();
}

void PermissionsSetupController::position(platform::Window& panel) {
  const auto screen = screenUnderPointer();
  if (!screen) return;
  const auto& visible = screen->visibleFrame;
  panel.setFrame({visible.midX() - kWidth / 2, visible.midY() - kHeight / 2, kWidth, kHeight});
}

void PermissionsSetupController::complete(bool openAISettings) {
  isDismissing_ = true;
  controller_->dismissAccessibilityPermissionGuide();
  // Ordered out rather than closed, so no close report follows the completion.
  if (auto panel = std::exchange(panel_, nullptr)) panel->orderOut();
  if (onDismiss_) onDismiss_(true, openAISettings);
  isDismissing_ = false;
}

void PermissionsSetupController::windowWillClose() {
  controller_->dismissAccessibilityPermissionGuide();
  panel_ = nullptr;
  if (!isDismissing_ && onDismiss_) onDismiss_(false, false);
}

}  // namespace ondrel
