#pragma once
// A display of the simulated desktop. The primary screen comes first in the list and has its origin
// at (0, 0); frames use bottom-left origin coordinates. `visibleFrame` excludes the menu bar and
// Dock.
#include <string>

#include "platform/desktop/Geometry.h"

namespace ondrel::platform {

struct Screen {
  int displayID = 1;
  std::string localizedName = "Built-in Display";
  Rect frame{0, 0, 1440, 900};
  Rect visibleFrame{0, 0, 1440, 875};
  double backingScaleFactor = 2;
  bool operator==(const Screen&) const = default;
};

}  // namespace ondrel::platform
