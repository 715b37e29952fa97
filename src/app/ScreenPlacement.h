#pragma once
// Where the application's own windows open: on the screen that holds the pointer.
#include <optional>

#include "platform/desktop/Screen.h"

namespace ondrel {

// The first screen whose frame holds the pointer, else the main screen; none without a screen.
std::optional<platform::Screen> screenUnderPointer();

}  // namespace ondrel
