#pragma once
// One skill: a reusable prompt kept as a note. The selection surfaces only show it and hand it
// back unchanged to whoever chose it.
#include <optional>
#include <string>

#include "platform/async/Clock.h"

namespace ondrel {

struct Skill {
  std::string id;
  std::string title;
  std::string plainText;
  std::optional<platform::WallTime> modifiedAt;

  // The trimmed title; else the first line of the text that is not blank, trimmed; else the
  // localized "Untitled Skill".
  std::string displayTitle() const;
  bool operator==(const Skill&) const = default;
};

}  // namespace ondrel
