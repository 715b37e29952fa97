#pragma once
// One synthetic keystroke (down, then up) posted at the HID level, as the user's keyboard would.
// The Notes formatting shortcuts use it here; the selection capture and write-back above this
// library use the same one (system/KeyStroke.h).
#include <cstdint>

#include "platform/desktop/Event.h"

namespace ondrel {

// One key-down and one key-up of `keyCode` carrying `flags`, from an event source with the
// combined session state, posted at the HID tap. False (nothing posted) when an event cannot be
// made. Any thread.
bool postKeyStroke(std::uint16_t keyCode, platform::ModifierFlags flags);

}  // namespace ondrel
