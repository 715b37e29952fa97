#pragma once
// The pointer over the composer's "@" and "/" picker: a row the pointer enters or moves over
// takes the keyboard highlight, but only once the pointer has moved 3 points or more from where
// it rested as the list opened, so a list that opens (or scrolls) under a resting pointer, or a
// jitter of the hand while the person types, keeps the row the arrow keys chose. Rows that cannot
// be chosen never take it. Main executor only.
#include <optional>

#include "assistant/state/AIAssistantMentionPickerItem.h"
#include "assistant/state/AIAssistantPanelState.h"
#include "platform/desktop/Geometry.h"

namespace ondrel {

class MentionPickerPointer {
 public:
  static constexpr double kMinimumMove = 3;  // points, straight-line distance

  // The list opened: remembers where the pointer rests now.
  void pickerOpened();
  // The pointer entered or moved over the row of `item`; true when the row took the highlight.
  bool report(AIAssistantPanelState& state, const AIAssistantMentionPickerItem& item);

 private:
  std::optional<platform::Point> rest_;
};

}  // namespace ondrel
