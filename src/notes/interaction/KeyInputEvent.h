#pragma once
// One key-down as the key-event tap hands it to the main thread. A plain value, made on the tap's
// thread. The flags keep every bit the event carried.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/desktop/Event.h"

namespace ondrel {

struct KeyInputEvent {
  std::string characters;
  std::uint16_t keyCode = 0;
  platform::ModifierFlags modifierFlags = 0;
  std::optional<std::int32_t> targetProcessIdentifier;
  std::optional<std::int32_t> keyboardFocusProcessIdentifier;

  bool operator==(const KeyInputEvent& other) const;
};

}  // namespace ondrel
