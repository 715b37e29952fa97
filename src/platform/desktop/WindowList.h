#pragma once
// The window server's list of windows of the other applications (CGWindowListCopyWindowInfo):
// each window's number, owner process, layer, bounds and whether it is on screen. Bounds are in
// global display coordinates (origin at the top-left of the primary display), as the window list
// gives them. The simulated applications' windows are those their Accessibility trees expose
// ("AXWindows" with "AXPosition" and "AXSize"; "AXMinimized" windows are off screen); a window
// keeps its number for as long as it exists. Any thread.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/desktop/Geometry.h"

namespace ondrel::platform {

struct WindowDescription {
  std::uint32_t number = 0;
  int ownerProcessIdentifier = 0;
  int layer = 0;
  Rect bounds;
  bool isOnscreen = false;
  bool operator==(const WindowDescription&) const = default;
};

class WindowList {
 public:
  // kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements: the windows on screen,
  // front to back: the applications as the workspace stacks them (the frontmost first, then in the
  // order they were last active), each one's windows in the order its Accessibility tree lists.
  static std::vector<WindowDescription> onScreenWindows();
  // kCGWindowListOptionIncluding: the one window, on screen or not; nothing once it is gone.
  static std::optional<WindowDescription> window(std::uint32_t number);
};

}  // namespace ondrel::platform
