#pragma once
// The synthetic keystroke of the Notes formatting service below this library, with the key codes
// of the copy and paste shortcuts that the selection capture and write-back post.
#include <cstdint>

#include "notes/interaction/KeyStroke.h"

namespace ondrel {

inline constexpr std::uint16_t kKeyCodeC = 8;
inline constexpr std::uint16_t kKeyCodeV = 9;

}  // namespace ondrel
