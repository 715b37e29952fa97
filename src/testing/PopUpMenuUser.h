#pragma once
// Drives the open pop-up menu as a user does, through window-server events.
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/desktop/MenuWindow.h"
#include "platform/desktop/WindowServer.h"

namespace ondrel::testing {

// The visible titles of the open menu's level `level` (separators as ""), empty when closed.
inline std::vector<std::string> openMenuTitles(std::size_t level = 0) {
  std::vector<std::string> titles;
  auto tracking = platform::MenuTracking::current();
  if (!tracking || tracking->windows().size() <= level) return titles;
  for (const auto& row : tracking->windows()[level]->rows()) titles.push_back(row.item->title);
  return titles;
}

// Points at each title of `path` in turn, one menu level each (which opens its submenu), and
// clicks the last. Throws std::runtime_error when no menu is open, std::out_of_range for a
// missing item.
inline void chooseFromOpenMenu(const std::vector<std::string>& path) {
  auto& server = platform::WindowServer::shared();
  for (std::size_t level = 0; level < path.size(); ++level) {
    auto tracking = platform::MenuTracking::current();
    if (!tracking || tracking->windows().size() <= level)
      throw std::runtime_error("no open menu level for \"" + path[level] + "\"");
    auto point = tracking->windows()[level]->itemCenterOnScreen(path[level]);
    if (level + 1 < path.size()) {
      server.moveMouse(point);
    } else {
      server.click(point);
    }
  }
}

}  // namespace ondrel::testing
