#pragma once
// A folder of the notes index.
#include <optional>
#include <string>
#include <vector>

#include "platform/async/Clock.h"

namespace ondrel {

struct QuickOpenFolder {
  std::string id;
  std::string title;
  // The account name (when there is one), then the folder names from the top down to this one.
  std::vector<std::string> pathComponents;
  std::optional<platform::WallTime> modifiedAt;

  // The trimmed title, or "Notes" when it is empty.
  std::string displayTitle() const;
  // "Notes" with fewer than two components; else all but the last joined by " › ".
  std::string displayLocation() const;

  bool operator==(const QuickOpenFolder&) const = default;
};

}  // namespace ondrel
