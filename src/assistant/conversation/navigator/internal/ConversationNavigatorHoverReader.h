#pragma once
// Tells the navigator rail when the pointer is over its column, also while the panel is not the
// key window, without taking a click or a scroll from the transcript underneath: a platform view
// with one tracking area over its bounds (entered and exited, active always, following the
// visible rectangle) that lets every click through. Main executor only.
#include <functional>
#include <memory>
#include <optional>

#include "ui/Node.h"
#include "ui/PlatformView.h"

namespace ondrel {

class HoverTrackingView final : public ui::PlatformView {
 public:
  explicit HoverTrackingView(std::function<void(bool)> onHover) : onHover(std::move(onHover)) {}

  std::function<void(bool)> onHover;  // replaced on every update of the rail
  std::optional<platform::TrackingArea> trackingArea;

  void updateTrackingAreas() override;
  void mouseEntered(const platform::Event&, platform::Point) override;
  void mouseExited(const platform::Event&, platform::Point) override;
  PlatformView* hitTest(platform::Point) override { return nullptr; }
};

// The bridge the rail places behind its column; `onHover` gets true on entering, false on leaving.
ui::Node ConversationNavigatorHoverReader(std::function<void(bool)> onHover);

}  // namespace ondrel
