/*
 * Implements a simulated desktop window: its frame and size limits, its place in the window order,
 * key and main status, event delivery, sheets and child windows. The window holds its own geometry
 * and visibility, while the window server holds the front-to-back list and the key and main
 * windows, so ordering calls change the window first and then tell the server. The server is held
 * weakly and may be gone, in which case those steps are skipped. Screen coordinates grow upwards,
 * content view coordinates downwards.
 */
#include "platform/desktop/Window.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/NotificationCenter.h"
#include "platform/desktop/WindowAnimation.h"
#include "platform/desktop/WindowServer.h"

namespace ondrel::platform {
namespace {
constexpr double kTitleBarHeight = 28;
}

Window::Window(Rect contentRect, StyleMaskFlags styleMask, BackingStoreType, bool)
    : server_(WindowServer::current()), styleMask_(styleMask) {
  // Needs `styleMask_`, which the initializer list has set, and comes before registration so that
  // the server gets a window with its frame in place.
  frame_ = frameRectForContentRect(contentRect);
  windowNumber_ = WindowServer::shared().registerWindow(this);
}

Window::~Window() {
  if (auto server = server_.lock()) server->unregisterWindow(this);
}

void Window::setLevel(WindowLevelValue level) {
  level_ = level;
  // A visible window is ordered in again so that its place in the list follows the new level; a
  // hidden one gets its place when it is shown.
  if (visible_) {
    if (auto server = server_.lock()) server->orderIn(this);
  }
}

void Window::setFloatingPanel(bool floating) {
  floatingPanel_ = floating;
  // Turning the flag off returns the window to the normal level, whatever level it had before.
  setLevel(floating ? WindowLevel::kFloating : WindowLevel::kNormal);
}

bool Window::canBecomeKeyWindow() const {
  return (styleMask_ & (StyleMask::kTitled | StyleMask::kResizable)) != 0;
}

bool Window::canBecomeMainWindow() const {
  return (styleMask_ & StyleMask::kTitled) != 0 && canBecomeKeyWindow();
}

// The title bar sits above the content, so only the height grows and the origin stays: 600 × 400
// of content makes a 600 × 428 frame. With a full-size content view both rectangles are the same.
Rect Window::frameRectForContentRect(Rect content) const {
  if ((styleMask_ & StyleMask::kTitled) && !(styleMask_ & StyleMask::kFullSizeContentView)) {
    content.size.height += kTitleBarHeight;
  }
  return content;
}

Rect Window::contentRect() const {
  Rect content = frame_;
  if ((styleMask_ & StyleMask::kTitled) && !(styleMask_ & StyleMask::kFullSizeContentView)) {
    // A frame lower than the title bar has content of height 0, not a negative one.
    content.size.height = std::max(0.0, content.size.height - kTitleBarHeight);
  }
  return content;
}

// Setting a limit does not resize the window; limits apply the next time `setFrame` changes the
// size.
void Window::setContentMinSize(Size size) { contentMinSize_ = size; }
void Window::setContentMaxSize(Size size) { contentMaxSize_ = size; }
void Window::setMinSize(Size size) { minSize_ = size; }
void Window::setMaxSize(Size size) { maxSize_ = size; }

Rect Window::constrained(Rect frame) const {
  // The frame of an empty content rectangle is what the title bar adds, which turns content limits
  // into frame limits: a content maximum of 400 becomes 428 in a titled window.
  Rect chrome = frameRectForContentRect(Rect{0, 0, 0, 0});
  double extraW = chrome.width(), extraH = chrome.height();
  // A maximum that is 0 or infinite means no limit. The minimum is applied last and wins when the
  // two contradict each other.
  auto limit = [](double value, double low, double high) {
    if (high > 0 && std::isfinite(high)) value = std::min(value, high);
    return std::max(value, low);
  };
  double maxW = contentMaxSize_.width > 0 && std::isfinite(contentMaxSize_.width)
                    ? contentMaxSize_.width + extraW
                    : 0;
  double maxH = contentMaxSize_.height > 0 && std::isfinite(contentMaxSize_.height)
                    ? contentMaxSize_.height + extraH
                    : 0;
  if (maxSize_.width > 0 && std::isfinite(maxSize_.width))
    maxW = maxW > 0 ? std::min(maxW, maxSize_.width) : maxSize_.width;
  if (maxSize_.height > 0 && std::isfinite(maxSize_.height))
    maxH = maxH > 0 ? std::min(maxH, maxSize_.height) : maxSize_.height;
  double minW = std::max(minSize_.width, contentMinSize_.width + extraW);
  double minH = std::max(minSize_.height, contentMinSize_.height + extraH);
  double width = limit(frame.width(), minW, maxW);
  double height = limit(frame.height(), minH, maxH);
  // A resize keeps the top edge in place, as the platform does.
  return {frame.minX(), frame.maxY() - height, width, height};
}

double Window::animationResizeTime(Rect newFrame) const {
  // The platform's pace: 0.2 s for every 150 points the farthest-moving edge travels.
  double distance = std::max(
      {std::abs(newFrame.minX() - frame_.minX()), std::abs(newFrame.minY() - frame_.minY()),
       std::abs(newFrame.maxX() - frame_.maxX()), std::abs(newFrame.maxY() - frame_.maxY())});
  // An edge that travels 300 points takes 0.4 s.
  return 0.2 * distance / 150;
}

void Window::setFrame(Rect frame, bool, bool animate) {
  // Only a change of size is checked against the limits, so a plain move keeps the size even if it
  // lies outside them.
  if (frame.size != frame_.size) frame = constrained(frame);
  Rect old = frame_;
  if (animate && frame != old) {
    // The window takes the final frame at once; the animation towards it is recorded.
    WindowAnimationRecord record;
    record.windowNumber = windowNumber();
    // Has to be computed before `frame_` is replaced, since the distance is measured from it.
    record.duration = animationResizeTime(frame);
    record.fromFrame = old;
    record.toFrame = frame;
    recordWindowAnimation(record);
  }
  frame_ = frame;
  double dx = frame.minX() - old.minX();
  double dy = frame.minY() - old.minY();
  // Child windows move with their parent.
  for (auto& weak : children_) {
    if (auto child = weak.lock())
      child->setFrameOrigin({child->frame_.minX() + dx, child->frame_.minY() + dy});
  }
  // From here on the new frame is in place and the children have moved, so the content view and
  // the callbacks see the final geometry.
  if (contentView_ && old.size != frame.size) contentView_->setFrameSize(contentRect().size);
  if ((dx != 0 || dy != 0) && onDidMove) onDidMove();
  if (old.size != frame.size && onDidResize) onDidResize();
}

void Window::setFrameOrigin(Point origin) { setFrame(Rect{origin, frame_.size}); }

void Window::setContentSize(Size size) {
  Rect content{contentRect().origin, size};
  Rect next = frameRectForContentRect(content);
  // The top edge stays where it was, as the platform keeps it when a window resizes.
  next.origin.y = frame_.maxY() - next.height();
  setFrame(next);
}

Point Window::convertPointToScreen(Point p) const {
  return {frame_.minX() + p.x, frame_.minY() + p.y};
}
Point Window::convertPointFromScreen(Point p) const {
  return {p.x - frame_.minX(), p.y - frame_.minY()};
}

bool Window::isTransparentAt(Point screenPoint) const {
  // A click can pass through only where nothing is painted: not opaque, a clear background and a
  // content view that draws nothing there. The title bar, being outside the content, is not
  // transparent.
  if (opaque_ || backgroundColor_ != "clear" || !contentView_) return false;
  const Rect content = contentRect();
  if (!content.contains(screenPoint)) return false;
  // Flips y to count from the content's top: a point 10 below the top edge becomes y = 10.
  return !contentView_->drawsAt({screenPoint.x - content.minX(), content.maxY() - screenPoint.y});
}

void Window::orderIn(bool activateIfPossible) {
  auto server = server_.lock();
  if (!server) return;
  hiddenByDeactivation_ = false;
  visible_ = true;
  server->orderIn(this);
  for (auto& weak : children_) {
    // Children that were hidden stay hidden. They are ordered in after the parent.
    if (auto child = weak.lock(); child && child->visible_) server->orderIn(child.get());
  }
  // Key and main are decided separately, so a resizable window without a title can become key but
  // not main.
  if (activateIfPossible) {
    if (canBecomeKeyWindow()) server->makeKey(this);
    if (canBecomeMainWindow()) server->makeMain(this);
  }
}

void Window::orderFront() { orderIn(false); }
void Window::orderFrontRegardless() { orderIn(false); }

void Window::makeKeyAndOrderFront() { orderIn(true); }

void Window::orderBack() {
  // Shows the window first, with its visible children, and then moves only the window itself
  // within the list.
  orderIn(false);
  if (auto server = server_.lock()) {
    auto& ordered = server->ordered_;
    std::erase(ordered, this);
    // Behind every other window of its level.
    auto it =
        std::find_if(ordered.begin(), ordered.end(), [&](Window* w) { return w->level_ < level_; });
    // The list runs from front to back with higher levels first. The slot before the first lower
    // level is the back of this level; with no lower level it is the end of the list.
    ordered.insert(it, this);
  }
}

void Window::orderOut() {
  if (!visible_) return;
  visible_ = false;
  if (auto server = server_.lock()) server->orderOut(this);
}

void Window::close() {
  // Runs while the window is still in its old state, and also for a window already hidden. Closing
  // only orders the window out; it can be shown again.
  if (onWillClose) onWillClose();
  orderOut();
}

void Window::performClose() { close(); }

void Window::cancelOperation() {
  // Only a sheet reacts. Ending it through the parent runs the completion with the cancel response
  // and clears the parent's sheet state.
  if (auto parent = sheetParent()) parent->endSheet(shared_from_this(), kModalResponseCancel);
}

void Window::makeKeyWindow() {
  if (!canBecomeKeyWindow()) return;
  if (auto server = server_.lock()) server->makeKey(this);
}

void Window::resignKey() {
  if (auto server = server_.lock()) server->resignKeyIfNeeded(this);
}

void Window::makeMainWindow() {
  if (!canBecomeMainWindow()) return;
  if (auto server = server_.lock()) server->makeMain(this);
}

bool Window::isKeyWindow() const {
  auto server = server_.lock();
  // A destroyed key window locks to null and so matches no window.
  return server && server->key_.lock().get() == this;
}

bool Window::isMainWindow() const {
  auto server = server_.lock();
  return server && server->main_.lock().get() == this;
}

std::uint64_t Window::occlusionState() const {
  if (!visible_ || alpha_ <= 0) return 0;
  auto server = server_.lock();
  if (!server) return 0;
  // What is left uncovered of the frame as opaque windows in front are cut away, possibly by
  // several windows together.
  std::vector<Rect> uncovered{frame_};
  for (Window* other : server->ordered_) {
    // The list starts at the front, so only windows in front of this one have been cut away by
    // now.
    if (other == this) break;
    if (!other->opaque_ || other->alpha_ < 1) continue;
    const Rect& cut = other->frame_;
    std::vector<Rect> rest;
    for (const Rect& r : uncovered) {
      double x0 = std::max(r.minX(), cut.minX()), x1 = std::min(r.maxX(), cut.maxX());
      double y0 = std::max(r.minY(), cut.minY()), y1 = std::min(r.maxY(), cut.maxY());
      // Windows that merely touch at an edge do not cover each other.
      if (x0 >= x1 || y0 >= y1) {
        rest.push_back(r);
        continue;
      }
      // Splits what remains into up to four strips that do not overlap: full-width ones below and
      // above the cut, then left and right beside it. Cutting x 20–120, y 30–60 out of a 100 × 100
      // frame at the origin leaves 100 × 30, 100 × 40 and 20 × 30.
      if (r.minY() < y0) rest.push_back({r.minX(), r.minY(), r.width(), y0 - r.minY()});
      if (y1 < r.maxY()) rest.push_back({r.minX(), y1, r.width(), r.maxY() - y1});
      if (r.minX() < x0) rest.push_back({r.minX(), y0, x0 - r.minX(), y1 - y0});
      if (x1 < r.maxX()) rest.push_back({x1, y0, r.maxX() - x1, y1 - y0});
    }
    uncovered = std::move(rest);
    if (uncovered.empty()) return 0;
  }
  return kWindowOcclusionStateVisible;
}

void Window::becomeKeyWindow() {
  if (onDidBecomeKey) onDidBecomeKey();
}

void Window::resignKeyWindow() {
  // The window's own callback runs before the observers of the notification.
  if (onDidResignKey) onDidResignKey();
  NotificationCenter::defaultCenter()->post(
      Notification{kDidResignKeyNotification, {}, static_cast<const Window*>(this)});
}

void Window::sendEvent(const Event& event) {
  if (event.type == EventType::keyUp) {
    // A release follows the press's road: the first responder, then the content.
    if (auto responder = firstResponder(); responder && responder->keyUp(event)) return;
    if (contentView_) contentView_->keyUp(event);
    return;
  }
  if (event.type == EventType::keyDown) {
    if (auto responder = firstResponder(); responder && responder->keyDown(event)) return;
    bool handled = contentView_ && contentView_->keyDown(event);
    // Escape cancels a sheet only when neither the first responder nor the content took it.
    if (!handled && event.keyCode == KeyCode::kEscape) cancelOperation();
    return;
  }
  if (event.type == EventType::flagsChanged) {
    if (auto responder = firstResponder()) responder->flagsChanged(event);
    return;
  }
  // Other events go to the content view whichever responder has the focus.
  if (contentView_) {
    Rect content = contentRect();
    // Window and content share the bottom-left corner, so the flip uses the content height: at
    // height 400, y 390 becomes 10, and a point in the title bar gets a negative y.
    Point local{event.locationInWindow.x, content.height() - event.locationInWindow.y};
    contentView_->mouseEvent(event, local);
  }
}

void Window::beginSheet(const std::shared_ptr<Window>& sheet,
                        std::function<void(ModalResponse)> completion) {
  // One sheet at a time: while one is up, another request is ignored and its completion is not
  // called.
  if (!sheet || sheet_ || sheet.get() == this) return;
  sheet_ = sheet;
  sheetCompletion_ = std::move(completion);
  sheet->sheetParent_ = weak_from_this();
  Rect content = contentRect();
  Rect frame = sheet->frame();
  // Centred, with its top against the content's top: over content from x 100 to 900, a sheet 300
  // wide starts at x 350.
  sheet->setFrameOrigin({content.midX() - frame.width() / 2, content.maxY() - frame.height()});
  addChildWindow(sheet);
  // `addChildWindow` shows the sheet only if this window is visible; this call shows it in either
  // case.
  sheet->orderIn(false);
  if (auto server = server_.lock(); server && sheet->canBecomeKeyWindow())
    server->makeKey(sheet.get());
}

void Window::endSheet(const std::shared_ptr<Window>& sheet, ModalResponse response) {
  if (!sheet || sheet != sheet_) return;
  // The completion is taken out and the sheet detached before it runs at the end, so it may begin
  // another sheet on this window.
  auto completion = std::exchange(sheetCompletion_, nullptr);
  sheet_.reset();
  sheet->sheetParent_.reset();
  removeChildWindow(sheet);
  sheet->orderOut();
  if (visible_ && canBecomeKeyWindow()) makeKeyWindow();
  if (completion) completion(response);
}

void Window::setContentView(std::shared_ptr<ContentView> view) {
  if (contentView_) contentView_->viewDidMoveToWindow(nullptr);
  contentView_ = std::move(view);
  if (contentView_) {
    // The view gets its size before it hears of its window, so it can lay out at once.
    contentView_->setFrameSize(contentRect().size);
    contentView_->viewDidMoveToWindow(this);
  }
}

bool Window::makeFirstResponder(std::shared_ptr<Responder> responder) {
  auto current = firstResponder_.lock();
  if (current == responder) return true;
  // A refusal to resign leaves the current responder in place.
  if (current && !current->resignFirstResponder()) return false;
  if (responder && (!responder->acceptsFirstResponder() || !responder->becomeFirstResponder())) {
    // The old responder has already resigned here, so after the new one refuses the window has
    // none.
    firstResponder_.reset();
    return false;
  }
  firstResponder_ = responder;
  return true;
}

void Window::addChildWindow(const std::shared_ptr<Window>& child) {
  if (!child || child.get() == this) return;
  // Removing it first keeps a child from being listed, and moved, twice.
  removeChildWindow(child);
  children_.push_back(child);
  child->parent_ = weak_from_this();
  if (visible_) child->orderIn(false);
}

void Window::removeChildWindow(const std::shared_ptr<Window>& child) {
  // Also drops entries whose windows are gone, since the list does not own them. The removed child
  // stays on screen.
  std::erase_if(children_, [&](const std::weak_ptr<Window>& w) {
    auto locked = w.lock();
    return !locked || locked == child;
  });
  if (child && child->parent_.lock().get() == this) child->parent_.reset();
}

// Returns owning pointers, so the windows stay alive while the caller walks the result, even if
// the child list changes.
std::vector<std::shared_ptr<Window>> Window::childWindows() const {
  std::vector<std::shared_ptr<Window>> result;
  for (auto& weak : children_) {
    if (auto child = weak.lock()) result.push_back(std::move(child));
  }
  return result;
}

Panel::Panel(Rect contentRect, StyleMaskFlags styleMask, BackingStoreType backing, bool defer)
    : Window(contentRect, styleMask, backing, defer) {
  setHidesOnDeactivate(true);
}

}  // namespace ondrel::platform
