/*
 * Lets a borderless strip along the panel's edges resize its window. A press records the edges
 * under the pointer, the pointer's screen position and the window's frame; each drag computes a
 * new frame from those starting values, and the release clears them. Hit testing, cursor choice
 * and the press all rely on the same edge test, so the cursor agrees with what a drag would do.
 * View coordinates grow downward while screen coordinates grow upward, which is why top and bottom
 * are treated differently in the two parts.
 */
#include "assistant/chrome/internal/PanelResizeHandles.h"

#include <algorithm>
#include <cmath>

#include "panels/PanelGeometry.h"
#include "platform/desktop/TrackingArea.h"
#include "platform/desktop/Window.h"
#include "platform/desktop/WindowServer.h"

namespace ondrel {

namespace {

using HandleEdge = PanelResizeHandleView::Edge;

// Rounds to whole device pixels: at scale 2, 100.3 becomes round(200.6) / 2 = 100.5.
double pixelAligned(double value, double scale) { return std::round(value * scale) / scale; }

// The maximum is applied last and wins if the limits cross; the drag code raises its maxima to at
// least the minima beforehand.
double clamped(double value, double minimum, double maximum) {
  return std::min(std::max(value, minimum), maximum);
}

// The scale of the screen the window is on; 1 when it is unknown or not above 1.
double backingScale(const platform::Window& window) {
  auto screen = screenContainingAnchor(platform::WindowServer::shared().screens(), window.frame());
  double scale = screen ? screen->backingScaleFactor : 1;
  return scale > 1 ? scale : 1;
}

}  // namespace

// Returns a bit set, with two bits in a corner and 0 in the middle or outside the bounds. Left is
// tested before right and top before bottom, so opposite edges are never reported together, even
// in a very small view.
PanelResizeHandleView::Edges PanelResizeHandleView::edges(platform::Point p) const {
  platform::Size size = boundsSize();
  if (!(p.x >= 0 && p.x < size.width && p.y >= 0 && p.y < size.height)) return 0;
  Edges result = 0;
  if (p.x <= kEdgeInset) {
    result |= static_cast<Edges>(HandleEdge::left);
  } else if (p.x >= size.width - kEdgeInset) {
    result |= static_cast<Edges>(HandleEdge::right);
  }
  if (p.y <= kEdgeInset) {
    result |= static_cast<Edges>(HandleEdge::top);
  } else if (p.y >= size.height - kEdgeInset) {
    result |= static_cast<Edges>(HandleEdge::bottom);
  }
  return result;
}

// A corner such as left and top shows the left-right cursor, although the drag changes both
// dimensions. Up-down appears only for a top or bottom edge alone.
platform::Cursor PanelResizeHandleView::cursor(Edges edges) {
  bool horizontal = has(edges, HandleEdge::left) != has(edges, HandleEdge::right);
  bool bothVertical = has(edges, HandleEdge::top) && has(edges, HandleEdge::bottom);
  bool oneVertical = has(edges, HandleEdge::top) != has(edges, HandleEdge::bottom);
  if (horizontal && !bothVertical) return platform::Cursor::resizeLeftRight();
  if (!has(edges, HandleEdge::left) && !has(edges, HandleEdge::right) && oneVertical) {
    return platform::Cursor::resizeUpDown();
  }
  return platform::Cursor::arrow();
}

void PanelResizeHandleView::updateTrackingAreas() {
  removeAllTrackingAreas();
  addTrackingArea({platform::Rect{0, 0, frame.width(), frame.height()},
                   platform::TrackingOption::kMouseEnteredAndExited |
                       platform::TrackingOption::kMouseMoved |
                       platform::TrackingOption::kActiveInKeyWindow |
                       platform::TrackingOption::kInVisibleRect});
}

// Returning null away from the edges lets the views beneath receive clicks in the panel's
// interior.
ui::PlatformView* PanelResizeHandleView::hitTest(platform::Point pointInSuperview) {
  platform::Point local{pointInSuperview.x - frame.minX(), pointInSuperview.y - frame.minY()};
  return edges(local) != 0 ? this : nullptr;
}

void PanelResizeHandleView::mouseMoved(const platform::Event&, platform::Point local) {
  cursor(edges(local)).set();
}

void PanelResizeHandleView::mouseEntered(const platform::Event&, platform::Point local) {
  cursor(edges(local)).set();
}

void PanelResizeHandleView::mouseExited(const platform::Event&, platform::Point) {
  platform::Cursor::arrow().set();
}

void PanelResizeHandleView::mouseDown(const platform::Event&, platform::Point local) {
  activeEdges_ = edges(local);
  auto* window = this->window();
  if (activeEdges_ == 0 || !window) return;
  // The screen position is used because the view moves with its window during a left or bottom
  // drag, which would shift local coordinates under the pointer.
  initialMouseLocation_ = platform::WindowServer::shared().mouseLocation();
  initialWindowFrame_ = window->frame();
  lastAppliedFrame_ = window->frame();
}

void PanelResizeHandleView::mouseDragged(const platform::Event&, platform::Point) {
  auto* window = this->window();
  if (activeEdges_ == 0 || !window || !initialMouseLocation_ || !initialWindowFrame_) return;
  platform::Point m = platform::WindowServer::shared().mouseLocation();
  // The distance is measured from the press, not from the last event, so movement beyond a limit
  // is not lost: the edge meets the pointer again on the way back.
  double dx = m.x - initialMouseLocation_->x;
  double dy = m.y - initialMouseLocation_->y;

  platform::Size minimum = window->minSize();
  platform::Size contentMin = window->contentMinSize();
  // A content minimum counts only if both its sides are positive; it then replaces the window's
  // minimum after conversion to a frame size.
  if (contentMin.width > 0 && contentMin.height > 0) {
    minimum = window->frameRectForContentRect({{0, 0}, contentMin}).size;
  }
  platform::Size maxSize = window->maxSize();
  // A maximum of 0 means none, as for the window itself.
  double windowMaxWidth = maxSize.width > 0 ? maxSize.width : std::numeric_limits<double>::max();
  double windowMaxHeight = maxSize.height > 0 ? maxSize.height : std::numeric_limits<double>::max();
  // The smaller of the view's own maximum and the window's applies, but never less than the
  // minimum: a maximum of 300 with a minimum of 360 gives 360.
  double maxWidth =
      std::max(minimum.width,
               maximumWidth_ && *maximumWidth_ < windowMaxWidth ? *maximumWidth_ : windowMaxWidth);
  double maxHeight = std::max(minimum.height, windowMaxHeight);

  const platform::Rect& initial = *initialWindowFrame_;
  double x = initial.minX(), y = initial.minY(), w = initial.width(), h = initial.height();
  // The right edge stays fixed. From x 100 and width 400, a dx of -50 gives width 450 and x 500 -
  // 450 = 50. Deriving x from the clamped width keeps the window from sliding once a limit is
  // reached.
  if (has(activeEdges_, HandleEdge::left)) {
    w = clamped(initial.width() - dx, minimum.width, maxWidth);
    x = initial.maxX() - w;
  } else if (has(activeEdges_, HandleEdge::right)) {
    w = clamped(initial.width() + dx, minimum.width, maxWidth);
  }
  // Screen y grows upward and the frame's origin is its lower edge. Dragging the bottom by a dy of
  // -30 adds 30 to the height and lowers y by 30; dragging the top changes the height alone.
  if (has(activeEdges_, HandleEdge::bottom)) {
    h = clamped(initial.height() - dy, minimum.height, maxHeight);
    y = initial.maxY() - h;
  } else if (has(activeEdges_, HandleEdge::top)) {
    h = clamped(initial.height() + dy, minimum.height, maxHeight);
  }
  double s = backingScale(*window);
  platform::Rect next{pixelAligned(x, s), pixelAligned(y, s), pixelAligned(w, s),
                      pixelAligned(h, s)};
  // Changes under half a point in all four values are skipped. `lastAppliedFrame_` stays as it
  // was, so small steps add up until one of them is large enough to apply.
  platform::Rect previous = lastAppliedFrame_.value_or(window->frame());
  if (std::abs(next.minX() - previous.minX()) < 0.5 &&
      std::abs(next.minY() - previous.minY()) < 0.5 &&
      std::abs(next.width() - previous.width()) < 0.5 &&
      std::abs(next.height() - previous.height()) < 0.5) {
    return;
  }
  window->setFrame(next, true, false);
  lastAppliedFrame_ = next;
}

void PanelResizeHandleView::mouseUp(const platform::Event&, platform::Point local) {
  // With the edges and starting values cleared, further drag events do nothing until the next
  // press on an edge.
  activeEdges_ = 0;
  initialMouseLocation_.reset();
  initialWindowFrame_.reset();
  lastAppliedFrame_.reset();
  cursor(edges(local)).set();
}

std::shared_ptr<ui::PlatformView> PanelResizeOverlay::makeView(ui::BridgeContext&) {
  auto view = std::make_shared<PanelResizeHandleView>(maximumWidth_);
  view->isAccessibilityElement = false;
  return view;
}

ui::Node PanelResizeOverlay::node(std::optional<double> maximumWidth) {
  return ui::PlatformViewNode(std::make_shared<PanelResizeOverlay>(maximumWidth))
      .id("panelResizeOverlay");
}

}  // namespace ondrel
