#pragma once
// Drag and drop on the simulated desktop. A view begins a session from the press in progress
// (`WindowServer::beginDraggingSession`) with items written to the session's own drag pasteboard
// and the images that follow the pointer; from then on the window server gives the press's drags
// and its release to the session instead of any window. Each drag asks the destination under the
// pointer what it would do with the items (`draggingUpdated`), telling the previous one when the
// pointer left it (`draggingExited`); the release asks the destination under the pointer to take
// them (`performDragOperation`) when it accepted an operation the source offers, and ends the
// session, telling the source how it ended (`draggingSessionEnded`: none when nothing took it).
//
// Destinations are the simulated applications, through their window under the pointer (the
// frontmost application's windows first; `SimulatedApplication::draggingUpdated` and its
// relatives). A window of this application there covers what is behind it and takes nothing
// (a normal-level one only while this application is active, as it is then in front).
// Locations handed to destinations are in screen coordinates (origin bottom-left), with the
// global display coordinates (origin top-left of the primary display, as Accessibility uses)
// alongside. Main executor only.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ImageCodec.h"
#include "platform/desktop/Geometry.h"
#include "platform/desktop/Pasteboard.h"

namespace ondrel::platform {

using DragOperationMask = std::uint32_t;
constexpr DragOperationMask kDragOperationNone = 0;
constexpr DragOperationMask kDragOperationCopy = 1;
constexpr DragOperationMask kDragOperationLink = 2;
constexpr DragOperationMask kDragOperationGeneric = 4;
constexpr DragOperationMask kDragOperationMove = 16;
constexpr DragOperationMask kDragOperationDelete = 32;
constexpr DragOperationMask kDragOperationEvery = 0xFFFFFFFF;

// Where the drag goes: within the source's application or out of it.
enum class DraggingContext { withinApplication, outsideApplication };

// One dragged thing: what it puts on the drag pasteboard, and the image the pointer carries, in
// screen coordinates at the start of the session.
struct DraggingItem {
  PasteboardItem item;
  Rect draggingFrame;
  Image image;
};

class DraggingSource {
 public:
  virtual ~DraggingSource() = default;
  virtual DragOperationMask sourceOperationMask(DraggingContext context) const = 0;
  // Whether held modifier keys leave the offered operations as they are.
  virtual bool ignoreModifierKeysForDraggingSession() const { return false; }
  virtual void draggingSessionEnded(Point screenPoint, DragOperationMask operation) {}
};

struct DraggingInfo {
  const Pasteboard& pasteboard;
  Point location;        // screen coordinates
  Point globalLocation;  // global display coordinates (origin top-left)
  DragOperationMask sourceOperationMask = kDragOperationNone;
  int sequenceNumber = 0;
};

class SimulatedApplication;

class DraggingSession {
 public:
  DraggingSession(std::vector<DraggingItem> items, std::weak_ptr<DraggingSource> source,
                  Point start, int sequenceNumber);
  DraggingSession(const DraggingSession&) = delete;
  DraggingSession& operator=(const DraggingSession&) = delete;

  const Pasteboard& draggingPasteboard() const { return pasteboard_; }
  const std::vector<DraggingItem>& items() const { return items_; }
  int sequenceNumber() const { return sequenceNumber_; }
  // The pointer now, and where the first item's image is drawn (it keeps its offset from it).
  Point location() const { return location_; }
  Rect imageFrame() const;
  // The operation the destination under the pointer accepted on the last move.
  DragOperationMask currentOperation() const { return operation_; }
  bool hasEnded() const { return ended_; }

 private:
  friend class WindowServer;
  void moveTo(Point point, std::uint64_t modifiers, bool coveredByOurWindow);
  void drop(Point point, std::uint64_t modifiers, bool coveredByOurWindow);
  DragOperationMask offered(std::uint64_t modifiers) const;
  DraggingInfo info(std::uint64_t modifiers) const;

  Pasteboard pasteboard_{"Apple CFPasteboard drag"};
  std::vector<DraggingItem> items_;
  std::weak_ptr<DraggingSource> source_;
  Point start_;
  Point location_;
  int sequenceNumber_ = 0;
  DragOperationMask operation_ = kDragOperationNone;
  std::weak_ptr<SimulatedApplication> destination_;
  bool ended_ = false;
};

}  // namespace ondrel::platform
