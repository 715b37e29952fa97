#pragma once
// One synthetic keystroke (down, then up) posted at the HID level, as the user's keyboard would.
#include <cstdint>

#include "platform/desktop/Event.h"

namespace ondrel {

// False, with nothing posted, when either event cannot be created. One definition serves both
// this library and the Notes formatting service below it (notes/interaction).
bool postKeyStroke(std::uint16_t keyCode, platform::ModifierFlags flags);

inline constexpr std::uint16_t kKeyCodeC = 8;
inline constexpr std::uint16_t kKeyCodeV = 9;

}  // namespace ondrel
