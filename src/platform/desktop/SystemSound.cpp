/*
 * Each call adds one to the current window server's alert-sound count.
 */
#include "platform/desktop/SystemSound.h"

#include "platform/desktop/WindowServer.h"

namespace ondrel::platform {

void beep() { ++WindowServer::shared().services().alertSounds; }

}  // namespace ondrel::platform
