/*
 * Steps the keyboard selection through the sources by row identifier and gives a new state its
 * first session identifier.
 */
#include "navigation/BacklinksPanelState.h"

#include <algorithm>

#include "platform/Crypto.h"

namespace ondrel {

BacklinksPanelState::BacklinksPanelState() { sessionID.set(platform::uuidV4String()); }

void BacklinksPanelState::moveSelection(int delta) {
  const auto& list = sources.peek();
  if (list.empty()) return;
  const auto& selected = selectedSourceRowID.peek();
  const auto at = std::find_if(list.begin(), list.end(), [&](const BacklinkSourceReference& s) {
    return selected && s.sourceRowID == *selected;
  });
  std::size_t index = 0;
  // A selected row that has left the list counts as no selection.
  if (at == list.end()) {
    index = delta < 0 ? list.size() - 1 : 0;
  } else {
    // Signed, so that -1 from index 0 clamps to 0 instead of wrapping around.
    const auto count = static_cast<std::int64_t>(list.size());
    index = static_cast<std::size_t>(
        std::clamp<std::int64_t>(std::distance(list.begin(), at) + delta, 0, count - 1));
  }
  selectedSourceRowID.set(list[index].sourceRowID);
}

}  // namespace ondrel
