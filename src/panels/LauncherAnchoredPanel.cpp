/*
 * Places, shows and closes a panel anchored to the launcher or to the editor corner. present
 * stores the anchors, and windowFrame later recomputes the frame from them whenever the size
 * changes. Escape, loss of key status and outside clicks all end in close, which either dismisses
 * at once or starts a collapse task that dismisses later. The window and hosting view are kept
 * between presentations.
 */
#include "panels/LauncherAnchoredPanel.h"

#include <algorithm>

#include "platform/desktop/Layer.h"
#include "platform/desktop/WindowAnimation.h"
#include "platform/desktop/WindowServer.h"

namespace ondrel {

namespace {
constexpr double kEditorCornerInset = 16;
bool reducesMotion() { return platform::AccessibilityDisplay::shouldReduceMotion(); }
}  // namespace

LauncherAnchoredPanelController::LauncherAnchoredPanelController()
    : outsideClickMonitor(FloatingPanelOutsideClickMonitor::create()) {}

std::shared_ptr<FloatingListPanel> LauncherAnchoredPanelController::makePanel() {
  return std::make_shared<FloatingListPanel>(platform::Rect{},
                                             platform::StyleMask::kNonactivatingPanel);
}

platform::Size LauncherAnchoredPanelController::collapsedSize(
    std::optional<platform::Rect> launcherFrame) {
  if (!launcherFrame) return {40, 40};
  // A launcher frame of 140 by 64 loses 12 on each side and gives 116 by 40.
  return launcherFrame->insetBy(kLauncherSurfaceOutset, kLauncherSurfaceOutset).size;
}

platform::Point LauncherAnchoredPanelController::cardOrigin(
    std::optional<platform::Rect> launcherFrame, platform::Rect anchorRect, platform::Size size) {
  auto screen = screenForFloatingPanel(launcherFrame ? *launcherFrame : anchorRect);
  if (!screen) screen = platform::WindowServer::shared().mainScreen();
  const platform::Rect v = screen ? screen->visibleFrame : platform::Rect{};
  // An anchor that misses the visible frame intersects to null, and the fallback below then uses
  // the whole visible frame.
  const platform::Rect b = anchorRect.isEmpty() ? v : anchorRect.intersection(v);
  double x = 0;
  double y = 0;
  if (launcherFrame) {
    // For a launcher frame of {556, 154, 140, 64} the capsule's lower right corner is (684, 166),
    // so a card 320 wide starts at x = 364.
    const auto capsule = launcherFrame->insetBy(kLauncherSurfaceOutset, kLauncherSurfaceOutset);
    x = capsule.maxX();
    y = capsule.minY();
  } else {
    const platform::Rect r = b.isNull() ? v : b;
    x = r.maxX() - kEditorCornerInset;
    y = r.minY() + kEditorCornerInset;
  }
  x -= size.width;
  x = std::max(x, v.minX());
  x = std::min(x, v.maxX() - size.width);
  y = std::max(y, v.minY());
  // The upper bounds come last and win. A card taller than the screen keeps its top edge visible
  // and runs off the bottom; one that is too wide runs off the left.
  y = std::min(v.maxY() - size.height, y);
  return {x, y};
}

platform::Rect LauncherAnchoredPanelController::windowFrame() const {
  const auto size = panelSize();
  const auto origin = cardOrigin(launcherFrame_, anchorRect_, size);
  return {origin.x - kVisibleSurfaceOutset, origin.y - kVisibleSurfaceOutset,
          size.width + 2 * kVisibleSurfaceOutset, size.height + 2 * kVisibleSurfaceOutset};
}

void LauncherAnchoredPanelController::present(platform::Rect anchorRect,
                                              std::optional<platform::Rect> launcherFrame,
                                              std::shared_ptr<ui::View> root,
                                              std::function<void()> onClose) {
  onClose_ = std::move(onClose);
  anchorRect_ = anchorRect;
  launcherFrame_ = launcherFrame;
  // A collapse left over from the last close would otherwise dismiss the panel just shown.
  collapseTask_.cancel();
  collapseTask_ = {};
  setDismissing(false);
  if (!panel_) {
    panel_ = makePanel();
    configureFloatingPanelWindow(*panel_);
  }
  if (!hostingView_) {
    hostingView_ = std::make_shared<ui::HostingView>(std::move(root));
    panel_->setContentView(hostingView_);
  } else {
    hostingView_->setRootView(std::move(root));
  }
  std::weak_ptr<LauncherAnchoredPanelController> weak = weak_from_this();
  const auto closeAnimated = [weak] {
    if (auto self = weak.lock()) self->close(true, true);
  };
  panel_->onCancel = closeAnimated;
  panel_->onResignKey = closeAnimated;
  installKeyCallbacks(*panel_);
  panel_->setIgnoresMouseEvents(false);
  panel_->ignoresKeyEvents = false;
  // Needs the anchors stored above, and runs before ordering front so that the panel does not
  // appear at its old place.
  panel_->setFrame(windowFrame(), true, false);
  panel_->orderFrontRegardless();
  panel_->makeKeyWindow();
  isPresented_ = true;
  outsideClickMonitor->start(panel_, kVisibleSurfaceOutset, kCardCornerRadius, closeAnimated);
}

void LauncherAnchoredPanelController::updatePanelFrame(bool animated) {
  if (!panel_) return;
  const auto frame = windowFrame();
  if (animated && !reducesMotion()) {
    platform::animateWindow(
        *panel_, {kFrameAnimationDuration, platform::TimingFunction::easeOut, std::nullopt, frame});
  } else {
    panel_->setFrame(frame, true, false);
  }
}

void LauncherAnchoredPanelController::close(bool notifyClose, bool animated) {
  if (!isPresented_) return;
  outsideClickMonitor->stop();
  // Comes before the isDismissing check, so a close without animation can cut a running collapse
  // short.
  if (!(animated && launcherFrame_ && !reducesMotion())) {
    dismiss(notifyClose);
    return;
  }
  if (isDismissing()) return;  // a collapse is already under way
  // Set before key status is given up: if that calls onResignKey, the nested close stops at the
  // check above and starts no second collapse.
  setDismissing(true);
  panel_->setIgnoresMouseEvents(true);
  panel_->ignoresKeyEvents = true;
  // Keys typed while the card collapses belong to the note the user goes back to.
  panel_->resignKey();
  std::weak_ptr<LauncherAnchoredPanelController> weak = weak_from_this();
  collapseTask_ = platform::spawnOnMain([weak, notifyClose]() -> platform::Task<void> {
    try {
      co_await platform::sleepFor(kListPanelDismissDelay);
    } catch (const platform::CancellationError&) {
    }
    // present cancels this task when it shows the panel again, and the dismissal must then not
    // happen.
    if (co_await platform::isCancelled()) co_return;
    if (auto self = weak.lock()) self->dismiss(notifyClose);
  });
}

void LauncherAnchoredPanelController::dismiss(bool notifyClose) {
  collapseTask_.cancel();
  collapseTask_ = {};
  // Cleared before the callback, so that a true value afterwards can only mean the panel was
  // presented again.
  isPresented_ = false;
  if (notifyClose && onClose_) {
    // The copy keeps the running function alive if the callback calls present, which replaces
    // onClose_.
    auto onClose = onClose_;
    onClose();
    if (isPresented_) return;  // the callback showed the panel again
  }
  if (panel_) {
    panel_->orderOut();
    // Undoes the input block of a collapse, since the same window is reused.
    panel_->setIgnoresMouseEvents(false);
    panel_->ignoresKeyEvents = false;
  }
}

}  // namespace ondrel
