#pragma once
// A scroll view of the platform kind: a platform view that shows part of a taller document view
// (a `TextView`, typically) and scrolls it.
//
// The document is as wide as the scroll view and as tall as its `documentHeight` at that width
// (never less than the visible height); the scrolled distance is kept within that range, so a
// document that shrinks scrolls back. Wheel and trackpad turns over it scroll the document when it
// is taller than the scroll view (otherwise they pass on to the scroll views around the node);
// clicks, drags and pointer movement reach the document in its own coordinates. A text view
// inside one scrolls its caret into view as the user types and moves it.
//
// Bridge it like any platform view: `makeView` returns the scroll view with its document set;
// `updateView` finds the document through `documentView()`. Main executor only.
#include <functional>
#include <memory>

#include "ui/PlatformView.h"

namespace ondrel::ui {

class PlatformScrollView : public PlatformView {
 public:
  PlatformScrollView();
  ~PlatformScrollView() override;

  void setDocumentView(std::shared_ptr<PlatformView> document);
  PlatformView* documentView() const { return document_.get(); }

  // Vertical only; the scroller shows while the document is taller than the view unless it is
  // off or hides automatically.
  bool hasVerticalScroller = true;
  bool autohidesScrollers = true;
  bool isShowingVerticalScroller() const;

  // The visible part of the document, in the document's coordinates.
  platform::Rect documentVisibleRect() const;
  double scrollOffset() const;
  double maximumScrollOffset() const;
  void scrollToOffset(double offset);
  // Scrolls the least distance that shows `rect` (the document's coordinates); a rect taller than
  // the view shows its top.
  void scrollRectToVisible(platform::Rect rect);
  // Called after the scrolled distance changed (also when a resize or a shorter document moved it).
  std::function<void()> onScroll;

  // Sizes the document to the view's width and the height it needs.
  void tile();

  PlatformView* hitTest(platform::Point pointInSuperview) override;
  void mouseDown(const platform::Event& event, platform::Point local) override;
  void mouseDragged(const platform::Event& event, platform::Point local) override;
  void mouseUp(const platform::Event& event, platform::Point local) override;
  void mouseMoved(const platform::Event& event, platform::Point local) override;
  void mouseExited(const platform::Event& event, platform::Point local) override;
  bool scrollWheel(const platform::Event& event, platform::Point local) override;
  void updateTrackingAreas() override;

 private:
  platform::Point toDocument(platform::Point local) const;
  void setOffset(double offset);
  std::shared_ptr<PlatformView> document_;
  double offset_ = 0;
  double reported_ = 0;  // the distance `onScroll` last told of
};

// The view itself, or the document of a scroll view (the view a bridge's node shows the user).
PlatformView* contentView(PlatformView* view);
const PlatformView* contentView(const PlatformView* view);

}  // namespace ondrel::ui
