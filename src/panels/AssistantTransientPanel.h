#pragma once
// The borderless panel of the assistant's pickers (web search, model, reasoning effort): it takes
// the keys while open and never becomes main. Each opening makes a new one. Main executor only.
#include "platform/desktop/Window.h"

namespace ondrel {

class AssistantTransientPanel final : public platform::Panel {
 public:
  AssistantTransientPanel(platform::Rect contentRect = {0, 0, 0, 0},
                          platform::StyleMaskFlags styleMask = platform::StyleMask::kBorderless,
                          platform::BackingStoreType backing = platform::BackingStoreType::buffered,
                          bool defer = false)
      : platform::Panel(contentRect, styleMask, backing, defer) {}
  bool canBecomeKeyWindow() const override { return true; }
  bool canBecomeMainWindow() const override { return false; }
};

}  // namespace ondrel
