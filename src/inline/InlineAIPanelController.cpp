#include "inline/InlineAIPanelController.h"

#include <algorithm>

#include "app/settings/AppAppearance.h"
#include "panels/FloatingListPanel.h"
#include "platform/async/Runtime.h"
#include "platform/desktop/SystemVersion.h"
#include "platform/desktop/WindowServer.h"

namespace ondrel {

namespace {
constexpr double kGap = 8;
constexpr double kInset = InlineAIPanelView::kSurfaceInset;

platform::Rect screenFor(platform::Rect anchor) {
  auto& server = platform::WindowServer::shared();
  for (const auto& screen : server.screens()) {
    if (screen.frame.contains(anchor.center())) return screen.visibleFrame;
  }
  if (auto main = server.mainScreen()) return main->visibleFrame;
  return {0, 0, 1440, 900};
}
}  // namespace

std::shared_ptr<InlineAIPanelController> InlineAIPanelController::create() {
  return std::shared_ptr<InlineAIPanelController>(new InlineAIPanelController());
}

platform::Rect InlineAIPanelController::placement(platform::Rect anchor,
                                                  std::optional<platform::Rect> replacement,
                                                  platform::Size surface, platform::Rect screen) {
  double x, top;
  if (replacement) {
    x = replacement->minX();
    top = replacement->maxY();
  } else {
    x = anchor.minX();
    // Below the selection when the surface fits there, else above it.
    top = anchor.minY() - kGap;
    if (top - surface.height < screen.minY()) top = anchor.maxY() + kGap + surface.height;
  }
  x = std::clamp(x, screen.minX(), std::max(screen.minX(), screen.maxX() - surface.width));
  top = std::clamp(top, std::min(screen.maxY(), screen.minY() + surface.height), screen.maxY());
  return {x - kInset, top - surface.height - kInset, surface.width + 2 * kInset,
          surface.height + 2 * kInset};
}

void InlineAIPanelController::render(bool keepOnScreen) {
  if (!skill) return;
  auto viewCallbacks = callbacks;
  std::weak_ptr<InlineAIPanelController> weak = weak_from_this();
  // The view is replaced on the next turn of the main executor, never inside its own button.
  viewCallbacks.onSetRetryModelPickerPresented = [weak](bool presented) {
    auto self = weak.lock();
    if (!self || self->isRetryModelPickerPresented == presented) return;
    self->isRetryModelPickerPresented = presented;
    platform::postToMain([weak] {
      if (auto controller = weak.lock(); controller && controller->skill) controller->render(true);
    });
  };
  auto view = std::make_shared<InlineAIPanelView>(
      *skill, mode, modelName, availableModelNames, modelReasoningEfforts, enabledActions,
      primaryActions, viewCallbacks, isRetryModelPickerPresented);
  if (!panel_) {
    panel_ = std::make_shared<platform::Panel>(platform::Rect{0, 0, 500, 200},
                                               platform::StyleMask::kNonactivatingPanel);
    configureFloatingPanelWindow(*panel_);
    panel_->onDidMove = [weak] {
      auto self = weak.lock();
      if (self && !self->isApplyingAutomaticFrameChange_) self->hasUserMovedPanel = true;
    };
    hostingView_ = std::make_shared<ui::HostingView>(view);
    panel_->setContentView(hostingView_);
  } else {
    hostingView_->setRootView(view);
  }
  applySystemLook();
  const platform::Size fitting = hostingView_->fittingSize();
  const platform::Size surface{std::max(fitting.width - 2 * kInset, 1.0),
                               std::max(fitting.height - 2 * kInset, 1.0)};
  platform::Rect frame;
  const platform::Rect screen = screenFor(anchorRect);
  if (shouldPlaceOnNextRender || !isShowing_) {
    frame = placement(anchorRect, replacementFrame, surface, screen);
    shouldPlaceOnNextRender = false;
  } else {
    // Growing keeps the top edge where it is.
    const platform::Rect current = panel_->frame();
    frame = {current.minX(), current.maxY() - fitting.height, fitting.width, fitting.height};
    // The surface stays on the screen, also when growing would push it off the bottom.
    if (keepOnScreen || frame.minY() + kInset < screen.minY()) {
      frame = placement(anchorRect,
                        platform::Rect{current.minX() + kInset, current.maxY() - kInset, 0, 0},
                        surface, screen);
      frame.origin.y = std::max(frame.minY(), screen.minY() - kInset);
    }
  }
  setFrameAutomatically(frame);
  if (!isHiddenPreservingSession) {
    panel_->orderFrontRegardless();
    setShowing(true);
  }
}

void InlineAIPanelController::applySystemLook() {
  if (!panel_ || !hostingView_) return;
  applyEffectiveColorScheme(*panel_);
  auto environment = hostingView_->environment();
  environment.isGlassAvailable = platform::isOperatingSystemAtLeast(platform::kGlassStyleRelease);
  if (environment != hostingView_->environment())
    hostingView_->setEnvironment(std::move(environment));
}

void InlineAIPanelController::setFrameAutomatically(platform::Rect frame) {
  isApplyingAutomaticFrameChange_ = true;
  panel_->setFrame(frame, true);
  isApplyingAutomaticFrameChange_ = false;
}

void InlineAIPanelController::followNotesWindow(platform::Rect frame) {
  const auto previous = notesWindowFrame;
  notesWindowFrame = frame;
  if (!previous || hasUserMovedPanel || !panel_ || !skill) return;
  const double dx = frame.minX() - previous->minX();
  const double dy = frame.maxY() - previous->maxY();  // the window's top edge
  if (dx == 0 && dy == 0) return;
  anchorRect.origin.x += dx;
  anchorRect.origin.y += dy;
  platform::Rect moved = panel_->frame();
  moved.origin.x += dx;
  moved.origin.y += dy;
  setFrameAutomatically(moved);
}

void InlineAIPanelController::showPanel() {
  isHiddenPreservingSession = false;
  if (panel_ && skill) {
    panel_->orderFrontRegardless();
    setShowing(true);
  }
}

void InlineAIPanelController::hide() {
  isHiddenPreservingSession = false;
  if (panel_) panel_->orderOut();
  skill.reset();
  mode = InlineAIPanelMode::loading();
  isRetryModelPickerPresented = false;
  shouldPlaceOnNextRender = true;
  hasUserMovedPanel = false;
  setShowing(false);
}

void InlineAIPanelController::hidePreservingSession() {
  isHiddenPreservingSession = true;
  if (panel_) panel_->orderOut();
  setShowing(false);
}

platform::Rect InlineAIPanelController::fallbackAnchorRect() const {
  auto& server = platform::WindowServer::shared();
  const platform::Point mouse = server.mouseLocation();
  return {mouse.x, mouse.y, 1, 1};
}

void InlineAIPanelController::setShowing(bool showing) {
  if (isShowing_ == showing) return;
  isShowing_ = showing;
  if (onVisibilityChanged) onVisibilityChanged(showing);
}

}  // namespace ondrel
