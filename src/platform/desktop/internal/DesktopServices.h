#pragma once
// What the window server keeps for the desktop's smaller services, so that a fresh window server
// (one per test) starts them afresh: the cursor stack, the alert sounds played, window animations,
// the sharing services, the Quick Look panel and the running system's release.
#include <cstddef>
#include <memory>
#include <vector>

#include "platform/desktop/Cursor.h"
#include "platform/desktop/SharingService.h"
#include "platform/desktop/SystemVersion.h"
#include "platform/desktop/WindowAnimation.h"

namespace ondrel::platform {

class Window;

struct DesktopServices {
  CursorStack cursors;
  std::size_t alertSounds = 0;
  std::vector<WindowAnimationRecord> windowAnimations;
  SharingServiceRegistry sharing;
  std::shared_ptr<Window> quickLookPanel;  // a QuickLookPreviewPanel once used
  OperatingSystemVersion operatingSystemVersion;
};

}  // namespace ondrel::platform
