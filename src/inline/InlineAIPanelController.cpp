#include "inline/InlineAIPanelController.h"

#include <algorithm>
#include <cmath>

#include "panels/FloatingListPanel.h"
#include "platform/async/Runtime.h"
#include "platform/desktop/SystemVersion.h"
#include "platform/desktop/WindowAnimation.h"
#include "platform/desktop/WindowServer.h"
#include "preferences/AppAppearance.h"

namespace ondrel {

namespace {
constexpr double kGap = 8;  // from the selection, and from the edges of the visible frame
constexpr double kInset = InlineAIPanelView::kSurfaceInset;
constexpr double kMaxWidth = 644;
constexpr double kMinWidth = 300;  // except while loading, where the line takes its own width

// The visible frame of the screen that holds `r`: the one holding its centre, else one that meets
// it, else the main screen.
platform::Rect screenVisibleFrame(platform::Rect r) {
  auto& server = platform::WindowServer::shared();
  const auto screens = server.screens();
  for (const auto& screen : screens) {
    if (screen.visibleFrame.contains(r.center())) return screen.visibleFrame;
  }
  for (const auto& screen : screens) {
    if (screen.visibleFrame.intersects(r)) return screen.visibleFrame;
  }
  if (auto main = server.mainScreen()) return main->visibleFrame;
  return {};
}

// The visible frame of the screen that spans the anchor's horizontal centre.
platform::Rect anchorVisibleFrame(platform::Rect anchor) {
  auto& server = platform::WindowServer::shared();
  for (const auto& screen : server.screens()) {
    const auto& vf = screen.visibleFrame;
    if (vf.minX() <= anchor.midX() && anchor.midX() <= vf.maxX()) return vf;
  }
  if (auto main = server.mainScreen()) return main->visibleFrame;
  return {};
}

// Keeps `value` of a surface of `length` 8 points inside [lo, hi]; a surface too large for it is
// pinned 8 points from the low edge.
double clamped(double value, double length, double lo, double hi) {
  const double low = lo + kGap, high = hi - length - kGap;
  return low > high ? low : std::min(high, std::max(low, value));
}

platform::Point clampedOrigin(platform::Point p, platform::Size surface, platform::Rect vf) {
  return {clamped(p.x, surface.width, vf.minX(), vf.maxX()),
          clamped(p.y, surface.height, vf.minY(), vf.maxY())};
}
}  // namespace

std::shared_ptr<InlineAIPanelController> InlineAIPanelController::create() {
  return std::shared_ptr<InlineAIPanelController>(new InlineAIPanelController());
}

platform::Rect InlineAIPanelController::placement(platform::Rect anchor,
                                                  std::optional<platform::Rect> replacement,
                                                  platform::Size surface, platform::Rect vf) {
  platform::Point origin;
  if (replacement) {
    // Laid over the replacement frame, from its top-left corner.
    origin =
        clampedOrigin({replacement->minX(), replacement->maxY() - surface.height}, surface, vf);
  } else {
    // Centred under the selection; above it when the bottom of the screen is too near.
    origin.x = clamped(anchor.midX() - surface.width / 2, surface.width, vf.minX(), vf.maxX());
    const double below = anchor.minY() - surface.height - kGap;
    origin.y = vf.minY() <= below
                   ? below
                   : clamped(anchor.maxY() + kGap, surface.height, vf.minY(), vf.maxY());
  }
  return {origin.x - kInset, origin.y - kInset, surface.width + 2 * kInset,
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
      primaryActions, viewCallbacks, isRetryModelPickerPresented, defaults, focusParkingResetID);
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
  const bool isLoading = mode.as<InlineAIPanelMode::Loading>() != nullptr;
  const double width = std::min(std::max(fitting.width, isLoading ? 0 : kMinWidth), kMaxWidth);
  const double height = fitting.height;
  const platform::Size surface{std::max(width - 2 * kInset, 1.0),
                               std::max(height - 2 * kInset, 1.0)};
  // The first content after the loading line is pulled on screen, unless the user moved the panel.
  const bool revealAfterLoading = lastRenderedWasLoading_ && !isLoading && !hasUserMovedPanel;
  const bool isStreaming = mode.as<InlineAIPanelMode::StreamingPlain>() != nullptr;
  // Growth while an answer streams is applied at once, and so is the first content after the
  // loading line; every other change of size (the end of the stream, a new result) is animated.
  const bool animated = !revealAfterLoading && (!lastRenderedWasStreaming_ || !isStreaming);
  platform::Rect frame;
  bool placed = false;
  if (shouldPlaceOnNextRender) {
    placed = true;
    frame = replacementFrame
                ? placement(anchorRect, replacementFrame, surface,
                            screenVisibleFrame(*replacementFrame))
                : placement(anchorRect, std::nullopt, surface, anchorVisibleFrame(anchorRect));
    shouldPlaceOnNextRender = false;
  } else {
    // Growing keeps the top-left corner where it is.
    const platform::Rect current = panel_->frame();
    frame = {current.minX(), current.maxY() - height, width, height};
    if (keepOnScreen || revealAfterLoading) {
      const auto origin = clampedOrigin({frame.minX() + kInset, frame.minY() + kInset}, surface,
                                        screenVisibleFrame(current));
      frame.origin = {origin.x - kInset, origin.y - kInset};
    }
  }
  if (placed || !animated || frame == panel_->frame()) {
    setFrameAutomatically(frame);
  } else {
    isApplyingAutomaticFrameChange_ = true;
    platform::animateWindow(
        *panel_,
        {.duration = 0.2, .timing = platform::TimingFunction::easeInEaseOut, .frame = frame},
        [weak] {
          if (auto self = weak.lock()) self->isApplyingAutomaticFrameChange_ = false;
        });
  }
  if (!isHiddenPreservingSession) {
    const bool wasShowing = isShowing_;
    if (!wasShowing) panel_->setAlphaValue(0);
    panel_->orderFrontRegardless();
    if (!wasShowing) {
      platform::animateWindow(
          *panel_, {.duration = 0.13, .timing = platform::TimingFunction::easeOut, .alpha = 1});
    }
    setShowing(true);
  }
  lastRenderedWasLoading_ = isLoading;
  lastRenderedWasStreaming_ = isStreaming;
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
  // Sub-point jitter of the window's frame is not a move.
  if (std::abs(dx) <= 0.5 && std::abs(dy) <= 0.5) return;
  anchorRect.origin.x += dx;
  anchorRect.origin.y += dy;
  platform::Rect moved = panel_->frame();
  moved.origin.x += dx;
  moved.origin.y += dy;
  setFrameAutomatically(moved);
}

void InlineAIPanelController::updateWriteBackUnavailableMessage(const std::string& message) {
  const auto* result = mode.as<InlineAIPanelMode::Result>();
  if (!result || result->writeBackUnavailableMessage == message) return;
  mode = InlineAIPanelMode::result(result->preview, message);
  ++focusParkingResetID;
  render(true);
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
  lastRenderedWasLoading_ = false;
  lastRenderedWasStreaming_ = false;
  replacementFrame.reset();
  notesWindowFrame.reset();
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
  std::optional<platform::Screen> screen;
  for (const auto& candidate : server.screens()) {
    if (candidate.frame.contains(mouse)) {
      screen = candidate;
      break;
    }
  }
  if (!screen) screen = server.mainScreen();
  if (!screen) return {mouse.x, mouse.y, 0, 0};
  // A pointer outside the visible frame (on the menu bar, say) anchors at its centre.
  const auto& vf = screen->visibleFrame;
  if (!vf.contains(mouse)) return {vf.midX(), vf.midY(), 0, 0};
  return {mouse.x, mouse.y, 0, 0};
}

void InlineAIPanelController::setShowing(bool showing) {
  if (isShowing_ == showing) return;
  isShowing_ = showing;
  if (onVisibilityChanged) onVisibilityChanged(showing);
}

}  // namespace ondrel
