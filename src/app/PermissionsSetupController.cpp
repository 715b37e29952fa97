/*
 * Runs the setup window from opening to its single end report, together with the sign-in that
 * belongs to it. `show` builds the panel, a fresh account connection and the view, whose callbacks
 * lead back here. A flag on the connection drives the xAI sheet: changes are posted to the main
 * executor, and `updateXAISignInSheet` brings the sheet into line with the flag. The window ends
 * either through `complete`, which hides it, or through a close, which arrives at
 * `windowWillClose`; both first end the sheet and cancel any sign-in.
 */
#include "app/PermissionsSetupController.h"

#include "ai/providers/openai/AIAccountConnection.h"
#include "ai/providers/openai/ChatGPTOAuthService.h"
#include "ai/providers/xai/XAIAccountSignInSheet.h"
#include "ai/providers/xai/XAIOAuthService.h"
#include "app/AppController.h"
#include "app/PermissionsSetupView.h"
#include "app/ScreenPlacement.h"
#include "panels/SurfaceArbiter.h"
#include "platform/Localization.h"
#include "platform/async/Task.h"
#include "platform/desktop/WindowServer.h"
#include "preferences/AppAppearance.h"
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
    OnDismiss onDismiss, AccountConnectionFactory makeAccountConnection) {
  return std::shared_ptr<PermissionsSetupController>(
      new PermissionsSetupController(std::move(controller), std::move(defaults),
                                     std::move(onDismiss), std::move(makeAccountConnection)));
}

PermissionsSetupController::PermissionsSetupController(
    std::shared_ptr<AppController> controller, std::shared_ptr<platform::UserDefaults> defaults,
    OnDismiss onDismiss, AccountConnectionFactory makeAccountConnection)
    : controller_(std::move(controller)),
      defaults_(std::move(defaults)),
      onDismiss_(std::move(onDismiss)),
      makeAccountConnection_(std::move(makeAccountConnection)) {}

// Does nothing without a panel, so the view's callback may arrive after the window has gone.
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
  // The controller owns the panel, so a strong capture here would form a cycle and keep both
  // alive.
  panel->onWillClose = [weak] {
    if (auto self = weak.lock()) self->windowWillClose();
  };
  panel->setTitle(platform::localized("Ondrel Setup"));
  panel->setBackgroundColor("windowBackground");
  panel->setOpaque(true);
  panel->setHasShadow(true);
  panel->setMovableByWindowBackground(true);
  // Keeps the setup on screen while another application is active.
  panel->setHidesOnDeactivate(false);
  panel->setCollectionBehavior(platform::CollectionBehavior::kMoveToActiveSpace |
                               platform::CollectionBehavior::kFullScreenAuxiliary);
  // The user may shrink the window from its initial 920 by 470, by at most 160 in width and 40 in
  // height.
  panel->setMinSize({760, 430});

  // Matched by position: request Accessibility, bring the window forward, finish. The first two
  // have the same signature, so swapping them would still compile.
  PermissionsSetupView::Callbacks callbacks{[weak] {
                                              if (auto self = weak.lock())
                                                self->controller_->requestAccessibilityPermission();
                                            },
                                            [weak] {
                                              if (auto self = weak.lock()) self->bringToFront();
                                            },
                                            [weak](bool openAISettings) {
                                              if (auto self = weak.lock())
                                                self->complete(openAISettings);
                                            }};
  // Has to exist before the observation and the view below, which both use it. Each new window
  // gets its own, because `endAccountConnection` gives up the previous one.
  accountConnection_ =
      makeAccountConnection_
          ? makeAccountConnection_()
          : AIAccountConnection::make(ChatGPTOAuthService::shared(), XAIOAuthService::shared());
  // The posted update reads the flag again instead of carrying its value, so one that runs after
  // the window has closed finds no connection and presents nothing.
  sheetObservation_ = accountConnection_->isPresentingXAISignInSheet.observe([weak] {
    platform::postToMain([weak] {
      if (auto self = weak.lock()) self->updateXAISignInSheet();
    });
  });
  auto view = std::make_shared<PermissionsSetupView>(controller_, defaults_, accountConnection_,
                                                     std::move(callbacks));
  panel->setContentView(std::make_shared<ui::HostingView>(view));
  applyEffectiveColorScheme(*panel);
  position(*panel);
  // Stored before `bringToFront`, which returns early while `panel_` is null and would leave the
  // new window unshown.
  panel_ = panel;
  bringToFront();
}

// Centres on the visible frame: for one at the origin measuring 1440 by 875, x is 720 - 460 = 260
// and y is 437.5 - 235 = 202.5. Without a screen the panel keeps the frame it was created with.
void PermissionsSetupController::position(platform::Window& panel) {
  const auto screen = screenUnderPointer();
  if (!screen) return;
  const auto& visible = screen->visibleFrame;
  panel.setFrame({visible.midX() - kWidth / 2, visible.midY() - kHeight / 2, kWidth, kHeight});
}

// Can be called at any time and repeatedly: it compares the wanted state with `xaiSheet_` and acts
// only on a difference. A missing panel or connection counts as not presented.
void PermissionsSetupController::updateXAISignInSheet() {
  const bool presented =
      panel_ && accountConnection_ && accountConnection_->isPresentingXAISignInSheet.peek();
  if (!presented) {
    // `xaiSheet_` is emptied before the sheet ends, so the completion handler below sees a
    // mismatch and does not take this for a cancellation by the user.
    if (auto sheet = std::exchange(xaiSheet_, nullptr)) {
      if (auto parent = sheet->sheetParent()) parent->endSheet(sheet);
    }
    return;
  }
  if (xaiSheet_) return;
  auto connection = accountConnection_;
  std::weak_ptr<PermissionsSetupController> weak = weak_from_this();
  // Reads the code, error and progress from the connection each time it runs, so an open sheet
  // needs no replacement when they change. An error also switches off the progress state, even if
  // the sign-in flag is still set.
  auto content = std::make_shared<ui::FunctionView>([connection, weak](ui::ViewContext&) {
    const std::string& error = connection->xaiError.get();
    return ui::embed(std::make_shared<XAIAccountSignInSheet>(
        connection->xaiDeviceCode.get(), error,
        connection->isSigningInWithXAI.get() && error.empty(),
        [connection] { connection->openXAIVerificationPage(); },
        [connection] { connection->copyXAIUserCode(); },
        [weak] {
          if (auto self = weak.lock()) self->dismissXAISignInSheet();
        }));
  });
  auto host = std::make_shared<ui::HostingView>(content);
  // The height of 1 is provisional; the content's fitting size replaces it once the host is in
  // place.
  auto sheet = std::make_shared<platform::Window>(
      platform::Rect{0, 0, XAIAccountSignInSheet::kWidth, 1}, platform::StyleMask::kTitled);
  sheet->setContentView(host);
  sheet->setContentSize(host->fittingSize());
  applyEffectiveColorScheme(*sheet);
  // Recorded before presenting, because the completion handler recognises its own sheet by
  // comparing it with this field.
  xaiSheet_ = sheet;
  presentSheet(panel_, sheet, [weak, sheet](platform::ModalResponse) {
    auto self = weak.lock();
    // Ended by Escape rather than by the connection: that is a cancellation too.
    if (!self || self->xaiSheet_ != sheet) return;
    // Cleared first because this sheet is already gone. If the cancellation then fails, the flag
    // stays set and `updateXAISignInSheet` presents a new sheet showing the error.
    self->xaiSheet_ = nullptr;
    self->dismissXAISignInSheet();
  });
}

// Cancelling the sign-in closes the sheet; a cancellation that fails keeps it up with its error.
void PermissionsSetupController::dismissXAISignInSheet() {
  auto connection = accountConnection_;
  if (!connection) return;
  std::weak_ptr<PermissionsSetupController> weak = weak_from_this();
  // The task holds the connection strongly, so the cancellation can finish after the window has
  // closed, but holds the controller only weakly.
  platform::spawnOnMain([connection, weak]() -> platform::Task<void> {
    if (co_await connection->cancelXAISignIn()) connection->isPresentingXAISignInSheet.set(false);
    // Called directly because a failed cancellation leaves the flag unchanged, so its observer
    // would not run. After a success the observer may call it again, which finds nothing left to
    // do.
    if (auto self = weak.lock()) self->updateXAISignInSheet();
  }).detach();
}

// Closing the window ends any sign-in it started.
void PermissionsSetupController::endAccountConnection() {
  // Cancelled first so that flag changes made by the cancellations below no longer reach the
  // controller.
  sheetObservation_.cancel();
  if (auto sheet = std::exchange(xaiSheet_, nullptr)) {
    if (auto parent = sheet->sheetParent()) parent->endSheet(sheet);
  }
  // Taking the connection out makes a second call harmless and lets `show` create a new one at
  // once. The detached task keeps the old one alive until both cancellations have run, one after
  // the other.
  if (auto connection = std::exchange(accountConnection_, nullptr)) {
    platform::spawnOnMain([connection]() -> platform::Task<void> {
      co_await connection->cancelChatGPTSignIn();
      co_await connection->cancelXAISignIn();
    }).detach();
  }
}

void PermissionsSetupController::complete(bool openAISettings) {
  // While this is set, `windowWillClose` sends no report, so a close that happens during
  // completion cannot add (false, false) to the (true, ...) sent below.
  isDismissing_ = true;
  endAccountConnection();
  controller_->dismissAccessibilityPermissionGuide();
  // Ordered out rather than closed, so no close report follows the completion.
  if (auto panel = std::exchange(panel_, nullptr)) panel->orderOut();
  // `panel_` is already null here, so the receiver sees no open window and may call `show` for a
  // new one. The view callback that led here holds a locked pointer, so the controller survives
  // even if the receiver releases it.
  if (onDismiss_) onDismiss_(true, openAISettings);
  isDismissing_ = false;
}

void PermissionsSetupController::close() {
  // The local copy keeps the window alive during `close()`, since `windowWillClose` resets
  // `panel_` along the way.
  if (auto panel = panel_) panel->close();
}

void PermissionsSetupController::windowWillClose() {
  endAccountConnection();
  controller_->dismissAccessibilityPermissionGuide();
  // Cleared before the report, so that a receiver calling `show` gets a new window rather than the
  // closing one brought forward.
  panel_ = nullptr;
  if (!isDismissing_ && onDismiss_) onDismiss_(false, false);
}

}  // namespace ondrel
