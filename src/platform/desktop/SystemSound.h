#pragma once
// The system alert sound ("beep"), played when a user action fails. Nothing is heard here; the
// window server counts the sounds (`WindowServer::services().alertSounds`) for tests.
namespace ondrel::platform {

void beep();

}  // namespace ondrel::platform
