/*
 * Runs one drag from its start to its release. Each move finds the simulated application under the
 * pointer, tells the one it left, and keeps the single operation agreed between source and
 * destination. The release repeats that step at its own point, asks for the transfer if an
 * operation was agreed, and reports the result to the source. Source and destination are held
 * weakly, so either may vanish during the drag.
 */
#include "platform/desktop/DraggingSession.h"

#include <algorithm>

#include "platform/desktop/Event.h"
#include "platform/desktop/SimulatedApplication.h"
#include "platform/desktop/WindowList.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/Workspace.h"

namespace ondrel::platform {

namespace {

// Flips y about the top of the first screen: with its top at 900, a screen y of 100 becomes 800.
Point globalPoint(Point screenPoint) {
  const auto& screens = WindowServer::shared().screens();
  const double top = screens.empty() ? 0 : screens.front().frame.maxY();
  return {screenPoint.x, top - screenPoint.y};
}

// The simulated application whose on-screen window is under the point: the window list is front
// to back, as the screen draws the windows.
std::shared_ptr<SimulatedApplication> applicationAt(Point global) {
  auto& workspace = Workspace::shared();
  for (const auto& window : WindowList::onScreenWindows()) {
    if (window.bounds.contains(global)) return workspace.application(window.ownerProcessIdentifier);
  }
  return nullptr;
}

// One operation of those accepted: the lowest bit, as a destination names one.
DragOperationMask single(DragOperationMask mask) { return mask & (~mask + 1); }

}  // namespace

DraggingSession::DraggingSession(std::vector<DraggingItem> items,
                                 std::weak_ptr<DraggingSource> source, Point start,
                                 int sequenceNumber)
    : items_(std::move(items)),
      source_(std::move(source)),
      start_(start),
      location_(start),
      sequenceNumber_(sequenceNumber) {
  std::vector<PasteboardItem> written;
  // Reads the member, since the `items` parameter has already been moved from.
  for (const auto& item : items_) written.push_back(item.item);
  pasteboard_.clearContents();
  pasteboard_.writeObjects(std::move(written));
}

Rect DraggingSession::imageFrame() const {
  if (items_.empty()) return Rect(location_, Size{0, 0});
  const Rect& frame = items_.front().draggingFrame;
  // Shifts the frame by the pointer's travel: a frame at x 100, with a start at 110 and the
  // pointer now at 150, is drawn at 140.
  return Rect(frame.minX() + location_.x - start_.x, frame.minY() + location_.y - start_.y,
              frame.width(), frame.height());
}

DragOperationMask DraggingSession::offered(std::uint64_t modifiers) const {
  auto source = source_.lock();
  // Without its source the session offers nothing, so no destination can accept.
  if (!source) return kDragOperationNone;
  DragOperationMask mask = source->sourceOperationMask(DraggingContext::outsideApplication);
  if (source->ignoreModifierKeysForDraggingSession()) return mask;
  // Held modifiers narrow the offer to one operation, as the user asks with them.
  if (modifiers & Modifier::kOption) return mask & kDragOperationCopy;
  // Option is tested first and wins over the others. A source offering only copy (1) gives 1 & 2 =
  // 0 under Control, so nothing can be dropped.
  if (modifiers & Modifier::kControl) return mask & kDragOperationLink;
  if (modifiers & Modifier::kCommand) return mask & kDragOperationMove;
  return mask;
}

DraggingInfo DraggingSession::info(std::uint64_t modifiers) const {
  return DraggingInfo{pasteboard_, location_, globalPoint(location_), offered(modifiers),
                      sequenceNumber_};
}

void DraggingSession::moveTo(Point point, std::uint64_t modifiers, bool coveredByOurWindow) {
  if (ended_) return;
  location_ = point;
  const auto under = coveredByOurWindow ? nullptr : applicationAt(globalPoint(point));
  const auto previous = destination_.lock();
  // Taken after `location_` changes, so the application being left also gets the new point.
  const DraggingInfo here = info(modifiers);
  if (previous && previous != under) previous->draggingExited(here);
  destination_ = under;
  // The answer is masked before one bit is picked. With copy and move offered (17) and link and
  // move answered (18), 18 & 17 leaves 16, move; picking first would choose link and end with
  // none.
  operation_ = under && here.sourceOperationMask != kDragOperationNone
                   ? single(under->draggingUpdated(here) & here.sourceOperationMask)
                   : kDragOperationNone;
}

void DraggingSession::drop(Point point, std::uint64_t modifiers, bool coveredByOurWindow) {
  if (ended_) return;
  // Must come before `ended_` is set, as `moveTo` does nothing on an ended session.
  moveTo(point, modifiers, coveredByOurWindow);
  ended_ = true;
  DragOperationMask result = kDragOperationNone;
  if (auto destination = destination_.lock(); destination && operation_ != kDragOperationNone) {
    if (destination->performDragOperation(info(modifiers))) result = operation_;
  }
  destination_.reset();
  operation_ = kDragOperationNone;
  // The source hears last, once the session is ended and its destination cleared; `result` stays
  // none when the destination refused.
  if (auto source = source_.lock()) source->draggingSessionEnded(point, result);
}

}  // namespace ondrel::platform
