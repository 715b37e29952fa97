/*
 * Wraps a platform view whose one tracking area turns the pointer's coming and going into calls of
 * a bool callback. The bridge gives the view its callback when it is made and again on each
 * update.
 */
#include "assistant/conversation/navigator/internal/ConversationNavigatorHoverReader.h"

namespace ondrel {

namespace {

class HoverReaderBridge final : public ui::PlatformViewBridge {
 public:
  explicit HoverReaderBridge(std::function<void(bool)> onHover) : onHover_(std::move(onHover)) {}
  std::shared_ptr<ui::PlatformView> makeView(ui::BridgeContext&) override {
    return std::make_shared<HoverTrackingView>(onHover_);
  }
  void updateView(ui::PlatformView& view, ui::BridgeContext&) override {
    // The view lives on across updates, so without this it would go on calling the closure of an
    // earlier evaluation. The cast holds because makeView makes no other kind of view.
    static_cast<HoverTrackingView&>(view).onHover = onHover_;
  }

 private:
  std::function<void(bool)> onHover_;
};

}  // namespace

void HoverTrackingView::updateTrackingAreas() {
  PlatformView::updateTrackingAreas();
  // One area at a time: the new one replaces the old.
  removeAllTrackingAreas();
  using namespace platform::TrackingOption;
  // In the view's own coordinates, hence the zero origin.
  trackingArea = platform::TrackingArea{{{0, 0}, frame.size},
                                        kMouseEnteredAndExited | kActiveAlways | kInVisibleRect};
  addTrackingArea(*trackingArea);
}

void HoverTrackingView::mouseEntered(const platform::Event&, platform::Point) {
  if (onHover) onHover(true);
}

void HoverTrackingView::mouseExited(const platform::Event&, platform::Point) {
  if (onHover) onHover(false);
}

ui::Node ConversationNavigatorHoverReader(std::function<void(bool)> onHover) {
  return ui::PlatformViewNode(std::make_shared<HoverReaderBridge>(std::move(onHover)))
      .accessibilityHidden(true)
      .accessibilityIdentifier("navigator.hoverTracker");
}

}  // namespace ondrel
