#pragma once
// Where the assistant panel goes: the frame saved in the user defaults (text form of the platform,
// geometry version 7; frames of versions 1 to 6 are converted when read and written back), the
// clamp that keeps a frame on the screen it belongs to, and the placement of a new panel beside an
// anchor rectangle (above or below it; one that stays beside the panel, such as the launcher, is
// not covered while there is room to its side). Pure functions over the given screens (primary
// first); main executor for the reads of the current desktop.
#include <optional>
#include <vector>

#include "platform/UserDefaults.h"
#include "platform/desktop/Geometry.h"
#include "platform/desktop/Screen.h"

namespace ondrel::assistant_frame {

inline constexpr const char* kSavedPanelFrameKey = "AIAssistantPanelController.savedPanelFrame";
inline constexpr const char* kSavedPanelFrameVersionKey =
    "AIAssistantPanelController.savedPanelFrameVersion";
inline constexpr int kCurrentFrameVersion = 7;
inline constexpr platform::Size kPanelSize{604, 684};
inline constexpr platform::Size kMinimumPanelSize{524, 684};
inline constexpr double kMaximumPanelWidth = 1000;

// The screens and pointer a placement is judged against; `current()` reads the desktop.
struct ScreenLayout {
  std::vector<platform::Screen> screens;
  std::optional<platform::Screen> mainScreen;
  platform::Point mouseLocation;
  static ScreenLayout current();
};

platform::Rect migratedPanelFrame(platform::Rect frame, int fromVersion);
platform::Rect visibleFrame(const platform::Rect& rect, const ScreenLayout& layout);
platform::Rect clampedPanelFrame(const platform::Rect& frame, const ScreenLayout& layout);
platform::Point defaultPanelOrigin(const platform::Rect& anchor, platform::Size size,
                                   const ScreenLayout& layout, bool anchorStaysBeside = false);

// The saved frame, migrated and clamped; none when absent, unreadable or degenerate.
std::optional<platform::Rect> savedPanelFrame(platform::UserDefaults& defaults,
                                              const ScreenLayout& layout);
void savePanelFrame(platform::UserDefaults& defaults, const platform::Rect& frame);

}  // namespace ondrel::assistant_frame
