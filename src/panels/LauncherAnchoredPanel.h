#pragma once
// The base of the panels that grow out of the floating launcher capsule (backlinks, table of
// contents): one non-activating floating list panel with a 40-point transparent margin around its
// card, placed so that the card's lower right corner meets the capsule's (or 16 points inside the
// lower right corner of the editor area), kept inside the screen's visible frame, resized with a
// 0.16 s ease-out, and closed on Escape, an outside click or the loss of key status. A panel that
// came out of the launcher first collapses back into it for `kListPanelDismissDelay`; during the
// collapse it takes neither clicks nor keys and has already given key status back, so what the
// user types goes to the note. With reduce motion nothing animates.
//
// Subclasses own the state and the view; they give the card size and the dismissing flag and wire
// their own list keys. Main executor only; every callback holds the controller weakly.
#include <functional>
#include <memory>
#include <optional>

#include "panels/FloatingListPanel.h"
#include "panels/FloatingPanelOutsideClickMonitor.h"
#include "platform/async/Task.h"
#include "ui/HostingView.h"
#include "ui/View.h"

namespace ondrel {

class LauncherAnchoredPanelController
    : public std::enable_shared_from_this<LauncherAnchoredPanelController> {
 public:
  static constexpr double kVisibleSurfaceOutset = 40;
  static constexpr double kLauncherSurfaceOutset = 12;
  static constexpr double kCardCornerRadius = 18;
  static constexpr double kFrameAnimationDuration = 0.16;

  virtual ~LauncherAnchoredPanelController() = default;

  const std::shared_ptr<FloatingPanelOutsideClickMonitor> outsideClickMonitor;

  // The normal way to close: animated only with a launcher frame and reduce motion off.
  void close(bool notifyClose, bool animated);
  // The immediate end of a close (also for a caller that stopped the outside-click monitor).
  void dismiss(bool notifyClose);

  bool isPresented() const { return isPresented_; }
  const std::shared_ptr<FloatingListPanel>& panel() const { return panel_; }
  const std::shared_ptr<ui::HostingView>& hostingView() const { return hostingView_; }
  std::optional<platform::Rect> launcherFrame() const { return launcherFrame_; }

  // Where the card (without its margin) of `size` goes.
  static platform::Point cardOrigin(std::optional<platform::Rect> launcherFrame,
                                    platform::Rect anchorRect, platform::Size size);
  // The launcher capsule's size (its frame inset by 12), else 40 × 40.
  static platform::Size collapsedSize(std::optional<platform::Rect> launcherFrame);

 protected:
  LauncherAnchoredPanelController();

  virtual platform::Size panelSize() const = 0;
  virtual bool isDismissing() const = 0;
  virtual void setDismissing(bool dismissing) = 0;
  // The list keys of this panel (move, open, collapse, expand); Escape and the loss of key status
  // are the base's.
  virtual void installKeyCallbacks(FloatingListPanel& panel) = 0;
  virtual std::shared_ptr<FloatingListPanel> makePanel();

  // Show steps after the state was reset: stores the anchors and the close callback, cancels a
  // collapse, hosts `root`, places the window and makes it key, then watches outside clicks.
  void present(platform::Rect anchorRect, std::optional<platform::Rect> launcherFrame,
               std::shared_ptr<ui::View> root, std::function<void()> onClose);
  void updatePanelFrame(bool animated);

 private:
  platform::Rect windowFrame() const;

  std::shared_ptr<FloatingListPanel> panel_;
  std::shared_ptr<ui::HostingView> hostingView_;
  std::function<void()> onClose_;
  platform::Rect anchorRect_{};
  std::optional<platform::Rect> launcherFrame_;
  platform::Task<void> collapseTask_;
  bool isPresented_ = false;
};

}  // namespace ondrel
