/*
 * Shows a window of the view's own height onto a taller document view and moves it by a single
 * vertical distance, `offset_`. `tile` sizes the document, then passes the distance through
 * `setOffset`, which clamps it and calls `onScroll` if it moved. Scroll requests, presses, pointer
 * moves and wheel turns tile first, because the document's height may have changed since the last
 * layout. Mouse events are then forwarded with the scrolled distance added to y.
 */
#include "ui/PlatformScrollView.h"

#include <algorithm>
#include <cmath>

#include "platform/desktop/TrackingArea.h"

namespace ondrel::ui {

PlatformScrollView::PlatformScrollView() {
  using namespace platform::TrackingOption;
  // The document's own areas are not the hosting view's to track: pointer movement is passed on.
  addTrackingArea({{}, kMouseEnteredAndExited | kMouseMoved | kActiveAlways | kInVisibleRect});
}

PlatformScrollView::~PlatformScrollView() {
  // The document is shared and may outlive this view, so its raw back pointer must be cleared.
  if (document_) document_->superview_ = nullptr;
}

void PlatformScrollView::setDocumentView(std::shared_ptr<PlatformView> document) {
  if (document_) document_->superview_ = nullptr;
  document_ = std::move(document);
  if (document_) document_->superview_ = this;
  // `reported_` keeps the old distance, so tiling a new document calls `onScroll` if the previous
  // one was left scrolled.
  offset_ = 0;
  tile();
}

void PlatformScrollView::tile() {
  if (!document_) return;
  double width = frame.width();
  // Rounded up as in `maximumScrollOffset`, so frame and range agree: a height of 100.2 in a view
  // of 60 gives a frame of 101 and a range of 41.
  double height = std::max(frame.height(), std::ceil(document_->documentHeight(width)));
  platform::Size size{width, height};
  bool resized = document_->frame.size != size;
  document_->frame = {0, 0, width, height};
  if (resized) document_->updateTrackingAreas();
  // A resize or a shorter document keeps the scrolled distance within the new range.
  setOffset(offset_);
}

double PlatformScrollView::maximumScrollOffset() const {
  if (!document_) return 0;
  double height = std::ceil(document_->documentHeight(frame.width()));
  return std::max(0.0, height - frame.height());
}

double PlatformScrollView::scrollOffset() const {
  // Clamped again on reading, since the document may have shrunk after `offset_` was stored.
  return std::clamp(offset_, 0.0, maximumScrollOffset());
}

bool PlatformScrollView::isShowingVerticalScroller() const {
  return hasVerticalScroller && (!autohidesScrollers || maximumScrollOffset() > 0);
}

platform::Rect PlatformScrollView::documentVisibleRect() const {
  return {0, scrollOffset(), frame.width(), frame.height()};
}

void PlatformScrollView::setOffset(double offset) {
  offset_ = std::clamp(offset, 0.0, maximumScrollOffset());
  if (offset_ == reported_) return;
  // Recorded before the call, so a handler that sets the same distance again does not recurse.
  reported_ = offset_;
  if (onScroll) onScroll();
}

void PlatformScrollView::scrollToOffset(double offset) {
  tile();
  setOffset(offset);
}

void PlatformScrollView::scrollRectToVisible(platform::Rect rect) {
  if (rect.isNull()) return;
  tile();
  double top = scrollOffset(), visible = frame.height();
  if (rect.minY() < top || rect.height() > visible) {
    setOffset(rect.minY());
  } else if (rect.maxY() > top + visible) {
    // With a view of 60 at distance 0, a rect from 100 to 120 scrolls to 60, its bottom on the
    // lower edge.
    setOffset(rect.maxY() - visible);
  }
}

platform::Point PlatformScrollView::toDocument(platform::Point local) const {
  return {local.x, local.y + scrollOffset()};
}

PlatformView* PlatformScrollView::hitTest(platform::Point pointInSuperview) {
  // The scroll view answers for its document: events reach the document through it.
  return frame.contains(pointInSuperview) ? this : nullptr;
}

void PlatformScrollView::mouseDown(const platform::Event& event, platform::Point local) {
  tile();
  if (document_) document_->mouseDown(event, toDocument(local));
}

void PlatformScrollView::mouseDragged(const platform::Event& event, platform::Point local) {
  if (document_) document_->mouseDragged(event, toDocument(local));
}

void PlatformScrollView::mouseUp(const platform::Event& event, platform::Point local) {
  if (document_) document_->mouseUp(event, toDocument(local));
}

void PlatformScrollView::mouseMoved(const platform::Event& event, platform::Point local) {
  tile();
  if (document_) document_->mouseMoved(event, toDocument(local));
}

void PlatformScrollView::mouseExited(const platform::Event& event, platform::Point local) {
  if (document_) document_->mouseExited(event, toDocument(local));
}

bool PlatformScrollView::scrollWheel(const platform::Event& event, platform::Point) {
  tile();
  bool vertical = std::abs(event.scrollingDeltaY) >= std::abs(event.scrollingDeltaX);
  if (!document_ || !vertical || maximumScrollOffset() <= 0) return false;
  // A positive delta shows what is above.
  setOffset(scrollOffset() - event.scrollingDeltaY);
  // Taken even when the clamp leaves the distance unchanged, so a turn at either end does not move
  // the scroll views around.
  return true;
}

void PlatformScrollView::updateTrackingAreas() { tile(); }

PlatformView* contentView(PlatformView* view) {
  // A null view, or a scroll view without a document, falls through and is returned as it is.
  if (auto* scroll = dynamic_cast<PlatformScrollView*>(view); scroll && scroll->documentView())
    return scroll->documentView();
  return view;
}

const PlatformView* contentView(const PlatformView* view) {
  return contentView(const_cast<PlatformView*>(view));
}

}  // namespace ondrel::ui
