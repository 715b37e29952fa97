#pragma once
// Platform views bridged into the declarative tree (the text view, focus parking views…).
//
// A `PlatformViewBridge` is a value the parent view rebuilds on every evaluation. The hosting view
// calls, on the main executor: `makeCoordinator` once for a new identity, `makeView` once, then
// `updateView` right after making and after every later evaluation of the parent (with the bridge
// of that evaluation and the same coordinator and view), and `dismantleView` when the node leaves
// the tree or the hosting ends. The platform view lives as long as its node does.
#include <memory>
#include <optional>

#include "platform/desktop/Geometry.h"
#include "platform/desktop/Responder.h"
#include "ui/Environment.h"

namespace ondrel::ui {

class HostingView;

class PlatformView : public platform::Responder {
 public:
  platform::Rect frame;  // in the hosting view's flipped coordinates, set by layout
  bool isAccessibilityElement = true;
  bool isHidden = false;

  platform::Window* window() const override { return window_; }
  HostingView* hostingView() const { return host_; }

 private:
  friend class HostingView;
  platform::Window* window_ = nullptr;
  HostingView* host_ = nullptr;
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
  virtual void dismantleView(PlatformView& view, BridgeContext& context) {}
  // The size the view takes for a proposal; nullopt takes the proposal.
  virtual std::optional<platform::Size> sizeThatFits(std::optional<double> width,
                                                     std::optional<double> height,
                                                     PlatformView& view) {
    return std::nullopt;
  }
};

}  // namespace ondrel::ui
