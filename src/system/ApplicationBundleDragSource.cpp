/*
 * Turns a press and a short pull on a transparent overlay into a system drag that carries the
 * application's file URL. mouseDown() records the press, mouseDragged() starts one session once
 * the pointer has moved far enough, and either mouseUp() or draggingSessionEnded() clears that
 * state for the next press. The node wraps the view so that it can be laid over the strip.
 */
#include "system/ApplicationBundleDragSource.h"

#include <cmath>

#include "platform/PercentEncoding.h"
#include "platform/desktop/Cursor.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/Workspace.h"

namespace ondrel {

using platform::Point;

void ApplicationBundleDragSourceView::updateTrackingAreas() {
  removeAllTrackingAreas();
  // The banner is never key, and System Settings is the active application under it.
  addTrackingArea({platform::Rect{0, 0, frame.width(), frame.height()},
                   platform::TrackingOption::kMouseEnteredAndExited |
                       platform::TrackingOption::kActiveAlways |
                       platform::TrackingOption::kInVisibleRect});
}

void ApplicationBundleDragSourceView::mouseEntered(const platform::Event&, Point) {
  platform::Cursor(platform::CursorKind::openHand).set();
}

void ApplicationBundleDragSourceView::mouseExited(const platform::Event&, Point) {
  platform::Cursor::arrow().set();
}

void ApplicationBundleDragSourceView::mouseDown(const platform::Event& event, Point) {
  mouseDownEvent_ = event;
  hasStartedDragging_ = false;
}

void ApplicationBundleDragSourceView::mouseDragged(const platform::Event& event, Point) {
  // Ignores drags without a recorded press and those that follow the start of a session.
  if (!mouseDownEvent_ || hasStartedDragging_) return;
  const Point from = mouseDownEvent_->locationInWindow;
  const Point to = event.locationInWindow;
  if (std::hypot(to.x - from.x, to.y - from.y) < kDragThreshold) return;
  // Set before the session begins, so later drag events of the same press cannot start another.
  hasStartedDragging_ = true;
  auto& server = platform::WindowServer::shared();
  const Point pointer = server.mouseLocation();
  platform::DraggingItem item;
  // The path is percent-encoded because a file URL cannot contain characters such as spaces, which
  // become %20.
  item.item.setString(
      std::string(platform::Pasteboard::kFileURL),
      "file://" + platform::percentEncoded(applicationURL_.string(), platform::kURLPathAllowed));
  item.draggingFrame =
      platform::Rect(pointer.x - kDragImageSize / 2, pointer.y - kDragImageSize / 2, kDragImageSize,
                     kDragImageSize);
  item.image = platform::Workspace::shared().icon(applicationURL_).image;
  // shared_from_this() needs a view owned by a shared_ptr, which makeView() provides.
  std::shared_ptr<platform::DraggingSource> self =
      std::static_pointer_cast<ApplicationBundleDragSourceView>(shared_from_this());
  server.beginDraggingSession({std::move(item)}, self);
}

void ApplicationBundleDragSourceView::mouseUp(const platform::Event&, Point) {
  // Covers a press released without a drag. After a drag, draggingSessionEnded() does the same
  // reset.
  mouseDownEvent_.reset();
  hasStartedDragging_ = false;
}

void ApplicationBundleDragSourceView::draggingSessionEnded(Point, platform::DragOperationMask) {
  // The session took the press's release.
  mouseDownEvent_.reset();
  hasStartedDragging_ = false;
}

std::shared_ptr<ui::PlatformView> ApplicationBundleDragSource::makeView(ui::BridgeContext&) {
  auto view = std::make_shared<ApplicationBundleDragSourceView>(applicationURL_);
  // The strip's own node carries the button's label and help.
  view->isAccessibilityElement = false;
  return view;
}

ui::Node ApplicationBundleDragSource::node(const std::filesystem::path& applicationURL) {
  return ui::PlatformViewNode(std::make_shared<ApplicationBundleDragSource>(applicationURL));
}

}  // namespace ondrel
