/*
 * Reads the pointer and the screen list afresh on every call, so the result follows changes in
 * either.
 */
#include "app/ScreenPlacement.h"

#include "platform/desktop/WindowServer.h"

namespace ondrel {

std::optional<platform::Screen> screenUnderPointer() {
  auto& server = platform::WindowServer::shared();
  const auto mouse = server.mouseLocation();
  for (const auto& candidate : server.screens()) {
    if (candidate.frame.contains(mouse)) return candidate;
  }
  return server.mainScreen();
}

}  // namespace ondrel
