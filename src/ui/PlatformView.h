#pragma once
// Platform views bridged into the declarative tree (the text view, focus parking views…).
//
// A `PlatformViewBridge` is a value the parent view rebuilds on every evaluation. The hosting view
// calls, on the main executor: `makeCoordinator` once for a new identity, `makeView` once, then
// `updateView` right after making and after every later evaluation of the parent that made a new
// bridge (with the bridge of that evaluation and the same coordinator and view), unless that
// bridge `hasSameInputs` as the last one and the environment is the same, and `dismantleView` when
// the node leaves the tree or the hosting ends. A parent whose body is kept hands over the same
// bridge, which is not updated: what the view shows must come from what the parent's body read
// (an observable property, a binding's value), never from state the bridge reads only in
// `updateView`. The platform view lives as long as its node does.
#include <memory>
#include <optional>
#include <vector>

#include "platform/desktop/Event.h"
#include "platform/desktop/Geometry.h"
#include "platform/desktop/Responder.h"
#include "platform/desktop/TrackingArea.h"
#include "ui/Environment.h"

namespace ondrel::ui {

class HostingView;
class PlatformScrollView;

// Mouse events: the hosting view asks `hitTest` with a point in its own coordinates (the
// coordinates `frame` is in, i.e. the superview's); the view that answers takes the press, and its
// drags and release. Answering nullptr lets clicks through to the views underneath. Points handed
// to the mouse methods are in the view's own coordinates (origin top-left). Pointer movement
// reaches a view through its tracking areas; `mouseMoved` outside them only when the window
// accepts mouse-moved events.
class PlatformView : public platform::Responder {
 public:
  platform::Rect frame;  // in the hosting view's flipped coordinates, set by layout
  bool isAccessibilityElement = true;
  bool isHidden = false;

  // A view inside another platform view (the document of a `PlatformScrollView`) shows in its
  // superview's window and hosting view.
  platform::Window* window() const override {
    return window_ ? window_ : superview_ ? superview_->window() : nullptr;
  }
  HostingView* hostingView() const {
    return host_ ? host_ : superview_ ? superview_->hostingView() : nullptr;
  }
  PlatformView* superview() const { return superview_; }

  virtual PlatformView* hitTest(platform::Point pointInSuperview) {
    return frame.contains(pointInSuperview) ? this : nullptr;
  }
  virtual void mouseDown(const platform::Event& event, platform::Point local) {}
  virtual void mouseDragged(const platform::Event& event, platform::Point local) {}
  virtual void mouseUp(const platform::Event& event, platform::Point local) {}
  virtual void mouseMoved(const platform::Event& event, platform::Point local) {}
  virtual void mouseEntered(const platform::Event& event, platform::Point local) {}
  virtual void mouseExited(const platform::Event& event, platform::Point local) {}
  // Wheel and trackpad scrolls over the view; true takes the scroll, false passes it on to the
  // scroll views around the node.
  virtual bool scrollWheel(const platform::Event& event, platform::Point local) { return false; }
  // The height the view needs at `width` when it is a scroll view's document (it then fills at
  // least the visible height).
  virtual double documentHeight(double width) const { return frame.height(); }

  void addTrackingArea(platform::TrackingArea area) {
    trackingAreas_.push_back(area);
    inside_.push_back(false);
  }
  void removeAllTrackingAreas() {
    trackingAreas_.clear();
    inside_.clear();
  }
  const std::vector<platform::TrackingArea>& trackingAreas() const { return trackingAreas_; }
  // Called when the view's size changed (and once it first has one): replace the areas here.
  virtual void updateTrackingAreas() {}

 private:
  friend class HostingView;
  friend class PlatformScrollView;
  platform::Window* window_ = nullptr;
  HostingView* host_ = nullptr;
  PlatformView* superview_ = nullptr;
  std::vector<platform::TrackingArea> trackingAreas_;
  std::vector<bool> inside_;
  platform::Size trackedSize_{-1, -1};
};

struct BridgeContext {
  std::shared_ptr<void> coordinator;
  EnvironmentValues environment;
  template <typename C>
  C& coordinatorAs() const {
    return *static_cast<C*>(coordinator.get());
  }
};

class PlatformViewBridge {
 public:
  virtual ~PlatformViewBridge() = default;
  virtual std::shared_ptr<void> makeCoordinator() { return nullptr; }
  virtual std::shared_ptr<PlatformView> makeView(BridgeContext& context) = 0;
  virtual void updateView(PlatformView& view, BridgeContext& context) = 0;
  // Whether this bridge would update the view as `previous` (the bridge of the evaluation before,
  // already applied) did, so that `updateView` can be left out.
  virtual bool hasSameInputs(const PlatformViewBridge& previous) const { return false; }
  virtual void dismantleView(PlatformView& view, BridgeContext& context) {}
  // The size the view takes for a proposal; nullopt takes the proposal.
  virtual std::optional<platform::Size> sizeThatFits(std::optional<double> width,
                                                     std::optional<double> height,
                                                     PlatformView& view) {
    return std::nullopt;
  }
  // Whether `sizeThatFits` never depends on the proposed height, so that layout asks once per
  // width.
  virtual bool sizeIgnoresProposedHeight() const { return false; }
  // Whether the view's size for a proposal follows from this bridge alone: it changes only in
  // `updateView` (the view never resizes itself, as an editable text does while typed into). A
  // node handed over again with such a bridge, from equal inputs, keeps what it measured, and so
  // do the nodes that hold it.
  virtual bool sizeFollowsOnlyTheBridge() const { return false; }
};

}  // namespace ondrel::ui
