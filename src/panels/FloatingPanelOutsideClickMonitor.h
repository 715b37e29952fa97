#pragma once
// Calls its owner once when a mouse-down lands outside the visible surface of one watched panel:
// the window frame inset by an outset, with rounded corners. Clicks in this application's windows
// still reach them; clicks elsewhere are tested one main-executor turn later. Nothing fires while a
// modal window runs or while the panel is hidden. Main executor only.
#include <functional>
#include <memory>
#include <vector>

#include "platform/desktop/Geometry.h"
#include "platform/desktop/Window.h"
#include "platform/desktop/WindowServer.h"

namespace ondrel {

class FloatingPanelOutsideClickMonitor
    : public std::enable_shared_from_this<FloatingPanelOutsideClickMonitor> {
 public:
  static std::shared_ptr<FloatingPanelOutsideClickMonitor> create();
  ~FloatingPanelOutsideClickMonitor();

  void start(const std::shared_ptr<platform::Window>& panel, double visibleSurfaceOutset,
             double visibleSurfaceCornerRadius, std::function<void()> onOutsideClick);
  void stop();
  void handleMouseDown(platform::Point screenPoint);
  std::size_t installedMonitorCount() const { return monitors_.size(); }

 private:
  FloatingPanelOutsideClickMonitor() = default;
  std::weak_ptr<platform::Window> panel_;
  double visibleSurfaceOutset_ = 0;
  double visibleSurfaceCornerRadius_ = 0;
  std::vector<platform::EventMonitorID> monitors_;
  std::function<void()> onOutsideClick_;
};

}  // namespace ondrel
