/*
 * Holds back pointer highlighting in the picker: opening the list stores a rest position, and row
 * reports are refused until one of them measures enough travel from it.
 */
#include "assistant/composer/MentionPickerPointer.h"

#include <cmath>

#include "platform/desktop/WindowServer.h"
#include "ui/Animation.h"

namespace ondrel {

void MentionPickerPointer::pickerOpened() {
  rest_ = platform::WindowServer::shared().mouseLocation();
}

bool MentionPickerPointer::report(AIAssistantPanelState& state,
                                  const AIAssistantMentionPickerItem& item) {
  if (!state.canSelectPickerItem(item)) return false;
  if (rest_) {
    const platform::Point now = platform::WindowServer::shared().mouseLocation();
    // The straight line counts: 2 points across and 2 down is about 2.83 and is refused, while
    // exactly 3 passes.
    if (std::hypot(now.x - rest_->x, now.y - rest_->y) < kMinimumMove) return false;
    // One long enough move opens the gate for good; later reports skip the distance test until
    // pickerOpened() stores a new rest point.
    rest_.reset();
  }
  const std::string id = item.id();
  if (state.highlightedPickerItemID.peek() == id) return false;
  ui::withAnimation(ui::Animation::easeOut(0.12), [&] { state.highlightedPickerItemID.set(id); });
  return true;
}

}  // namespace ondrel
