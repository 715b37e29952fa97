// Pointer input and what it acts on: hit testing, clicks (controls, tap gestures, links, text
// selection, window drag areas, context menus and popovers), hover and tracking areas, scrolling
// (wheel and trackpad phases, programmatic scrolls), and drag and drop.
#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/async/Runtime.h"
#include "platform/desktop/Application.h"
#include "platform/desktop/WindowServer.h"
#include "ui/HostingView.h"
#include "ui/Layout.h"
#include "ui/PopUpMenu.h"
#include "ui/internal/HostingViewInternal.h"

namespace ondrel::ui {
namespace {

using internal::findIdentity;

bool isTappable(const NodeData& d) {
  return d.pointerExtras().tapAction || d.kind == NodeKind::button || d.kind == NodeKind::toggle ||
         d.kind == NodeKind::textField || d.kind == NodeKind::secureField ||
         d.kind == NodeKind::menu || d.kind == NodeKind::picker ||
         d.pointerExtras().isWindowDragArea;
}

bool isControl(const NodeData& d) {
  return d.kind == NodeKind::button || d.kind == NodeKind::toggle ||
         d.kind == NodeKind::textField || d.kind == NodeKind::secureField ||
         d.kind == NodeKind::menu || d.kind == NodeKind::picker;
}

// A tap of count n completes on clicks n, 2n… of a run, so a single tap sees every click.
bool completesTap(const NodeData& d, int clickCount) {
  return clickCount % std::max(1, d.pointerExtras().tapCount) == 0;
}

// Whether the click with this count stops at `d`; a tap gesture that it does not complete lets
// it through to the enclosing views.
bool takesClick(const NodeData& d, int clickCount) {
  if (!isTappable(d)) return false;
  return isControl(d) || d.pointerExtras().isWindowDragArea || completesTap(d, clickCount);
}

bool isHoverable(const NodeData& d) {
  return d.pointerExtras().hoverHandler || d.pointerExtras().continuousHoverHandler;
}

bool hasPressGesture(const NodeData& d) {
  return d.pointerExtras().pressChanged || d.pointerExtras().pressEnded;
}
bool hasLinks(const NodeData& d) { return !d.linkRects.empty(); }
bool isSelectableText(const NodeData& d) {
  return d.kind == NodeKind::text && d.resolvedSelectable;
}
bool isScrollView(const NodeData& d) { return d.kind == NodeKind::scrollView; }

// Whether the node showing `view` comes after `node` in tree order: inside it or drawn over it.
bool showsAfter(NodeData& root, const PlatformView* view, const NodeData& node) {
  bool seenNode = false, after = false;
  std::function<bool(NodeData&)> visit = [&](NodeData& d) {
    if (&d == &node) seenNode = true;
    if (d.lifecycleExtras().platformView.get() == view) {
      after = seenNode;
      return true;
    }
    for (auto& child : d.children)
      if (visit(child.data())) return true;
    for (auto& o : d.overlays)
      if (visit(o.content.data())) return true;
    return false;
  };
  visit(root);
  return after;
}

bool containsPoint(const NodeData& d, Point p) {
  if (d.pointerExtras().contentShape) return d.pointerExtras().contentShape->contains(d.frame, p);
  return d.frame.contains(p);
}

// Whether a node paints at the point itself, its children and decorations aside: texts, images,
// controls, bridged views, and shapes and colours that are not clear. Stacks, frames, paddings and
// buttons without a bezel paint only through what they hold; a shadow is not painting.
bool paintsAt(const NodeData& d, Point p) {
  switch (d.kind) {
    case NodeKind::text:
    case NodeKind::image:
    case NodeKind::divider:
    case NodeKind::textField:
    case NodeKind::secureField:
    case NodeKind::toggle:
    case NodeKind::picker:
    case NodeKind::progress:
    case NodeKind::platformView:
      return d.frame.contains(p);
    case NodeKind::button:
    case NodeKind::menu: {
      const auto style = d.buttonStyle.value_or(ButtonStyleKind::automatic);
      const bool bezel =
          d.kind == NodeKind::button &&
          (style == ButtonStyleKind::automatic || style == ButtonStyleKind::bordered ||
           style == ButtonStyleKind::borderedProminent);
      return (d.children.empty() || bezel) && d.frame.contains(p);
    }
    case NodeKind::shape:
    case NodeKind::color: {
      const bool filled =
          d.fill ? d.fill->opacity > 0 &&
                       !(d.fill->kind == ShapeStyle::Kind::color && d.fill->name == "clear")
                 : d.kind == NodeKind::shape && !d.stroke;
      if (!filled && !d.stroke) return false;
      return d.kind == NodeKind::shape ? d.shape.contains(d.frame, p) : d.frame.contains(p);
    }
    default:
      return false;
  }
}

bool drawnAt(const NodeData& d, Point p) {
  if (d.isHidden || d.opacity <= 0) return false;
  // What a scroll view or a clip shape keeps out of its bounds is not drawn there.
  if (d.kind == NodeKind::scrollView && !d.frame.contains(p)) return false;
  if (d.drawingExtras().clipShape && !d.drawingExtras().clipShape->contains(d.frame, p))
    return false;
  if (paintsAt(d, p)) return true;
  const auto any = [&](const auto& nodes, auto content) {
    return std::any_of(nodes.begin(), nodes.end(),
                       [&](const auto& n) { return drawnAt(content(n).data(), p); });
  };
  const auto itself = [](const Node& n) -> const Node& { return n; };
  const auto decoration = [](const Decoration& n) -> const Node& { return n.content; };
  return any(d.children, itself) || any(d.backgrounds, decoration) || any(d.overlays, decoration) ||
         any(d.menuExtras().resolvedPopover, itself) || any(d.menuExtras().resolvedMenu, itself);
}

}  // namespace

bool HostingView::drawsAt(platform::Point point) {
  NodeData* root = tree();
  return root && drawnAt(*root, point);
}

NodeData* HostingView::hitTest(NodeData& d, platform::Point p, bool (*wants)(const NodeData&)) {
  if (!d.hitTesting || d.isHidden || d.opacity <= 0) return nullptr;
  // A scroll view shows its content only inside its bounds: what is scrolled out of them is not
  // there to be pressed, wherever its frame now lies.
  if (d.kind == NodeKind::scrollView && !d.frame.contains(p)) return nullptr;
  for (auto it = d.overlays.rbegin(); it != d.overlays.rend(); ++it) {
    if (auto* hit = hitTest(it->content.data(), p, wants)) return hit;
  }
  std::vector<NodeData*> children;
  for (auto& child : d.children) children.push_back(&child.data());
  std::stable_sort(children.begin(), children.end(), [](NodeData* a, NodeData* b) {
    return a->drawingExtras().zIndex < b->drawingExtras().zIndex;
  });
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (auto* hit = hitTest(**it, p, wants)) return hit;
  }
  for (auto it = d.backgrounds.rbegin(); it != d.backgrounds.rend(); ++it) {
    if (auto* hit = hitTest(it->content.data(), p, wants)) return hit;
  }
  if (wants(d) && containsPoint(d, p)) return &d;
  return nullptr;
}

bool HostingView::performTap(NodeData& node, int clickCount) {
  clickCount = std::max(1, clickCount);
  NodeData* target = &node;
  while (target && !takesClick(*target, clickCount)) target = target->parent;
  if (!target || target->resolvedDisabled) return false;
  // Choosing an item closes the menu it was in, as a menu does once it has sent its action.
  bool inOpenMenu =
      !openMenuIdentity_.empty() && target->identity().starts_with(openMenuIdentity_ + "/menu/");
  if (inOpenMenu) dismissContextMenu();
  switch (target->kind) {
    case NodeKind::button:
      if (target->action) (*target->action)();
      return true;
    case NodeKind::toggle:
      target->controlExtras().boolBinding.set(!target->controlExtras().boolBinding.get());
      return true;
    case NodeKind::textField:
    case NodeKind::secureField:
      focus(target);
      return true;
    case NodeKind::menu: {
      // A pull-down menu: its items open in a pop-up menu of the window server, under it.
      Point topLeft = convertToScreen(target->frame.origin);
      Rect onScreen{{topLeft.x, topLeft.y - target->frame.height()}, target->frame.size};
      return popUpPullDownMenu(*target, onScreen);
    }
    case NodeKind::picker: {
      // Its options open in a pop-up menu under it, the chosen one checked.
      Point topLeft = convertToScreen(target->frame.origin);
      Rect onScreen{{topLeft.x, topLeft.y - target->frame.height()}, target->frame.size};
      popUpPickerMenu(*target, onScreen);
      return true;
    }
    default:
      if (target->pointerExtras().tapAction && completesTap(*target, clickCount)) {
        target->pointerExtras().tapAction();
        return true;
      }
      return false;
  }
}

bool HostingView::showContextMenu(NodeData& node) {
  NodeData* owner = &node;
  while (owner && (owner->menuExtras().contextMenuItems.empty() || owner->kind == NodeKind::menu)) {
    owner = owner->parent;
  }
  if (!owner || owner->resolvedDisabled) return false;
  openMenuIdentity_ = owner->identity();
  setNeedsUpdate();
  return true;
}

void HostingView::dismissContextMenu() {
  if (openMenuIdentity_.empty()) return;
  openMenuIdentity_.clear();
  setNeedsUpdate();
}

bool HostingView::choose(NodeData& picker, const std::string& tag) {
  if (picker.kind != NodeKind::picker || picker.resolvedDisabled) return false;
  bool known =
      std::any_of(picker.controlExtras().options.begin(), picker.controlExtras().options.end(),
                  [&](const PickerOption& option) { return option.tag == tag; });
  if (!known) return false;
  picker.controlExtras().selection.set(tag);
  return true;
}

void HostingView::hover(platform::Point point) {
  NodeData* root = tree();
  if (!root) return;
  if (window_) platform::WindowServer::shared().setMouseLocation(convertToScreen(point));
  std::vector<NodeData*> under;
  std::function<void(NodeData&, bool)> visit = [&](NodeData& d, bool reachable) {
    bool ok = reachable && d.hitTesting && !d.isHidden;
    if (ok && isHoverable(d) && containsPoint(d, point)) under.push_back(&d);
    for (auto& child : d.children) visit(child.data(), ok);
    for (auto& b : d.backgrounds) visit(b.content.data(), ok);
    for (auto& o : d.overlays) visit(o.content.data(), ok);
  };
  visit(*root, true);
  std::set<std::string> now;
  for (auto* d : under) now.insert(d->identity());
  std::vector<NodeData*> left;
  forEachNode(*root, [&](NodeData& d) {
    if (isHoverable(d) && hovered_.contains(d.identity()) && !now.contains(d.identity()))
      left.push_back(&d);
  });
  std::vector<std::function<void()>> calls;
  for (auto* d : left) {
    if (d->pointerExtras().hoverHandler)
      calls.push_back([h = d->pointerExtras().hoverHandler] { h(false); });
    if (d->pointerExtras().continuousHoverHandler)
      calls.push_back([h = d->pointerExtras().continuousHoverHandler] {
        h(HoverPhase{false, {}});
      });
  }
  for (auto* d : under) {
    if (d->pointerExtras().hoverHandler && !hovered_.contains(d->identity()))
      calls.push_back([h = d->pointerExtras().hoverHandler] { h(true); });
    if (d->pointerExtras().continuousHoverHandler) {
      Point local{point.x - d->frame.minX(), point.y - d->frame.minY()};
      calls.push_back([h = d->pointerExtras().continuousHoverHandler, local] {
        h(HoverPhase{true, local});
      });
    }
  }
  hovered_ = std::move(now);
  for (auto& call : calls) call();
}

void HostingView::endHover() { hover({-1e9, -1e9}); }

void HostingView::dismissPopovers(platform::Point point) {
  NodeData* root = tree();
  if (!root) return;
  std::vector<Binding<bool>> presented;
  forEachNode(*root, [&](NodeData& d) {
    if (!d.menuExtras().resolvedPopover.empty() &&
        !d.menuExtras().resolvedPopover.front().data().frame.contains(point))
      presented.push_back(d.menuExtras().popoverPresented);
  });
  for (auto& binding : presented) binding.set(false);
}

double HostingView::scrollOffset(const std::string& identity) const {
  auto it = scrollOffsets_.find(identity);
  return it == scrollOffsets_.end() ? 0 : it->second;
}

ScrollPhase HostingView::scrollPhase(const std::string& identity) const {
  auto it = scrollStates_.find(identity);
  return it == scrollStates_.end() ? ScrollPhase::idle : it->second.phase;
}

PlatformView* HostingView::platformViewAt(NodeData* root, platform::Point point) {
  // Takes the tree it is given: asking for it here could re-evaluate it under the caller.
  if (!root) return nullptr;
  PlatformView* found = nullptr;  // the last in tree order is drawn on top
  std::function<void(NodeData&, bool)> visit = [&](NodeData& d, bool reachable) {
    bool ok = reachable && d.hitTesting && !d.isHidden;
    if (ok && d.lifecycleExtras().platformView && !d.lifecycleExtras().platformView->isHidden) {
      if (PlatformView* hit = d.lifecycleExtras().platformView->hitTest(point)) found = hit;
    }
    for (auto& child : d.children) visit(child.data(), ok);
    for (auto& o : d.overlays) visit(o.content.data(), ok);
  };
  visit(*root, true);
  return found;
}

void HostingView::trackPointer(const platform::Event& event, platform::Point point, bool exited) {
  NodeData* root = tree();
  if (!root) return;
  std::vector<std::shared_ptr<PlatformView>> views;
  forEachNode(*root, [&](NodeData& d) {
    if (d.lifecycleExtras().platformView) views.push_back(d.lifecycleExtras().platformView);
  });
  PlatformView* under = exited ? nullptr : platformViewAt(root, point);
  bool isKey = window_ && window_->isKeyWindow();
  bool appActive = window_ && platform::Application::shared().isActive();
  for (auto& view : views) {
    Point local{point.x - view->frame.minX(), point.y - view->frame.minY()};
    bool movedDelivered = false;
    for (std::size_t i = 0; i < view->trackingAreas_.size(); ++i) {
      const auto& area = view->trackingAreas_[i];
      using namespace platform::TrackingOption;
      bool active = (area.options & kActiveAlways) ||
                    ((area.options & kActiveInKeyWindow) && isKey) ||
                    ((area.options & kActiveInActiveApp) && appActive) ||
                    ((area.options & kActiveWhenFirstResponder) && window_ &&
                     window_->firstResponder().get() == view.get());
      Rect rect = (area.options & kInVisibleRect) ? Rect{{0, 0}, view->frame.size} : area.rect;
      bool inside = !exited && !view->isHidden && rect.contains(local);
      bool wasInside = view->inside_[i];
      if (!active) {
        view->inside_[i] = false;
        continue;
      }
      view->inside_[i] = inside;
      if (area.options & kMouseEnteredAndExited) {
        if (inside && !wasInside) view->mouseEntered(event, local);
        if (!inside && wasInside) view->mouseExited(event, local);
      }
      if (inside && (area.options & kMouseMoved) && !movedDelivered) {
        view->mouseMoved(event, local);
        movedDelivered = true;
      }
      if (i >= view->trackingAreas_.size()) break;  // a handler replaced the areas
    }
    if (!movedDelivered && under == view.get() && window_ && window_->acceptsMouseMovedEvents())
      view->mouseMoved(event, local);
  }
}

void HostingView::setScrollPhase(const std::string& identity, ScrollPhase phase) {
  ScrollState& state = scrollStates_[identity];
  if (state.phase == phase) return;
  ScrollPhase old = std::exchange(state.phase, phase);
  NodeData* root = tree();
  NodeData* scroll = root ? findIdentity(*root, identity) : nullptr;
  if (scroll && scroll->scrollExtras().scrollPhaseHandler)
    scroll->scrollExtras().scrollPhaseHandler(old, phase);
}

void HostingView::scrollBy(NodeData& scroll, double delta) {
  if (delta == 0) return;
  scrollOffsets_[scroll.identity()] = scrollOffset(scroll.identity()) - delta;
  scrollOffsetsMoved_ = true;
  if (!updating_) layoutTree();
}

bool HostingView::scrollForPageKey(const platform::Event& event) {
  namespace KeyCode = platform::KeyCode;
  const auto key = event.keyCode;
  if (key != KeyCode::kPageUp && key != KeyCode::kPageDown && key != KeyCode::kHome &&
      key != KeyCode::kEnd)
    return false;
  if (event.modifierFlags & platform::Modifier::kShortcutMask) return false;
  NodeData* root = tree();
  if (!root) return false;
  auto scrolls = [](const NodeData& d) {
    return d.kind == NodeKind::scrollView && d.axis == Axis::vertical && !d.children.empty() &&
           d.children.front().data().frame.height() > d.frame.height() + 0.5;
  };
  NodeData* scroll = nullptr;
  for (NodeData* d = focusedNode(); d && !scroll; d = d->parent) {
    if (scrolls(*d)) scroll = d;
  }
  if (!scroll) {
    forEachNode(*root, [&](NodeData& d) {
      if (!scroll && !d.isHidden && scrolls(d)) scroll = &d;
    });
  }
  if (!scroll) return false;
  const double bounds = scroll->frame.height();
  const double scrolled = scroll->frame.minY() - scroll->children.front().data().frame.minY();
  const double rest = scroll->children.front().data().frame.height() - bounds - scrolled;
  // A page keeps a line of the one before in view, as the platform's page keys do.
  const double page = std::max(bounds - 16, bounds * 0.5);
  const double delta = key == KeyCode::kPageUp     ? std::min(page, scrolled)
                       : key == KeyCode::kPageDown ? -std::min(page, rest)
                       : key == KeyCode::kHome     ? scrolled
                                                   : -rest;
  if (std::abs(delta) < 0.5) return true;
  scrollBy(*scroll, delta);
  return true;
}

void HostingView::handleScrollWheel(const platform::Event& event, platform::Point point) {
  using namespace platform::Phase;
  NodeData* root = tree();
  if (!root) return;
  NodeData* scroll = hitTest(*root, point, isScrollView);
  // A platform view that scrolls itself (a hosted scroll view) takes the turns it can use, unless
  // a declarative scroll view is drawn over it.
  if (PlatformView* view = platformViewAt(root, point);
      view && (!scroll || showsAfter(*root, view, *scroll)) &&
      view->scrollWheel(event, {point.x - view->frame.minX(), point.y - view->frame.minY()}))
    return;
  // A vertical turn over a sideways scroll view scrolls the vertical one around it.
  bool verticalTurn = std::abs(event.scrollingDeltaY) >= std::abs(event.scrollingDeltaX);
  while (scroll && (scroll->axis == Axis::vertical) != verticalTurn) {
    NodeData* outer = scroll->parent;
    while (outer && outer->kind != NodeKind::scrollView) outer = outer->parent;
    if (!outer) break;
    scroll = outer;
  }
  if (!scroll) return;
  std::string identity = scroll->identity();
  double delta = scroll->axis == Axis::vertical ? event.scrollingDeltaY : event.scrollingDeltaX;
  std::uint64_t generation = ++scrollStates_[identity].generation;
  auto idleAfterThisTurn = [&] {
    // The gesture ended; coasting may follow within the same delivery, so settle on idle only once
    // nothing else arrived.
    std::weak_ptr<bool> alive = alive_;
    platform::Runtime::main()->post([this, alive, identity, generation] {
      if (!alive.lock() || scrollStates_[identity].generation != generation) return;
      setScrollPhase(identity, ScrollPhase::idle);
    });
  };
  if (event.momentumPhase != kNone) {
    if (event.momentumPhase & kBegan) setScrollPhase(identity, ScrollPhase::decelerating);
    if (event.momentumPhase & (kBegan | kChanged)) scrollBy(*scroll, delta);
    if (event.momentumPhase & (kEnded | kCancelled)) setScrollPhase(identity, ScrollPhase::idle);
    return;
  }
  if (event.phase == kNone) {  // a mouse wheel
    setScrollPhase(identity, ScrollPhase::interacting);
    scrollBy(*scroll, delta);
    idleAfterThisTurn();
    return;
  }
  if (event.phase & (kMayBegin | kBegan)) setScrollPhase(identity, ScrollPhase::tracking);
  if ((event.phase & (kBegan | kChanged)) && delta != 0) {
    setScrollPhase(identity, ScrollPhase::interacting);
    scrollBy(*scroll, delta);
  }
  if (event.phase & kCancelled) setScrollPhase(identity, ScrollPhase::idle);
  if (event.phase & kEnded) idleAfterThisTurn();
}

void HostingView::mouseEvent(const platform::Event& event, platform::Point point) {
  using platform::EventType;
  NodeData* root = tree();
  if (!root) return;
  switch (event.type) {
    case EventType::leftMouseDown:
    case EventType::rightMouseDown: {
      // An open menu takes the click that closes it.
      if (!openMenuIdentity_.empty()) {
        dismissContextMenu();
        return;
      }
      NodeData* hit = nullptr;
      forEachNode(*root, [&](NodeData& d) {
        for (auto& popover : d.menuExtras().resolvedPopover) {
          if (!hit && popover.data().frame.contains(point))
            hit = hitTest(popover.data(), point, isTappable);
        }
      });
      if (!hit) {
        dismissPopovers(point);
        // Dismissing reads the tree again, and that read may evaluate it anew (a due timeline
        // frame, a popover's binding): the root taken above can be gone.
        root = tree();
        if (!root) return;
      }
      bool secondary = event.type == EventType::rightMouseDown ||
                       (event.modifierFlags & platform::Modifier::kControl);
      // Bridged platform views take the press they answer their hit test for; one that answers
      // nothing lets it through to the declarative views below.
      if (!hit && !secondary) {
        if (PlatformView* view = platformViewAt(root, point)) {
          pressedPlatformView_ = std::static_pointer_cast<PlatformView>(view->shared_from_this());
          view->mouseDown(event, {point.x - view->frame.minX(), point.y - view->frame.minY()});
          return;
        }
      }
      if (!hit && !secondary) {
        if (NodeData* text = hitTest(*root, point, hasLinks)) {
          for (const auto& link : text->linkRects) {
            if (link.rect.contains(point)) {
              if (!text->resolvedDisabled) text->environmentValues().openURL(link.url);
              return;
            }
          }
        }
      }
      if (!hit && !secondary) {
        // Simultaneous with what follows: the press tracks while taps and buttons still act.
        if (NodeData* press = hitTest(*root, point, hasPressGesture);
            press && !press->resolvedDisabled) {
          pressChanged_ = press->pointerExtras().pressChanged;
          pressEnded_ = press->pointerExtras().pressEnded;
          if (pressChanged_) pressChanged_();
        }
      }
      selectedTextIdentity_.clear();
      selectionPress_.clear();
      if (!secondary) {
        if (NodeData* text = hitTest(*root, point, isSelectableText)) {
          selectionPress_ = text->identity();
          if (event.clickCount >= 2) selectedTextIdentity_ = text->identity();
        }
      }
      if (!hit) hit = hitTest(*root, point, isTappable);
      if (secondary) {
        NodeData* owner = hitTest(*root, point, [](const NodeData& d) {
          return !d.menuExtras().contextMenuItems.empty() && d.kind != NodeKind::menu;
        });
        if (owner) showContextMenu(*owner);
        return;
      }
      if (!hit) return;
      for (NodeData* d = hit; d; d = d->parent) {
        if (d->pointerExtras().isWindowDragArea) {
          // A tap here waits for the release: a press that drags the window is no click.
          pressedIdentity_ = "drag:" + d->identity();
          if (window_) {
            Point grabbed = convertToScreen(point);
            Rect frame = window_->frame();
            dragGrabOffset_ = {grabbed.x - frame.minX(), grabbed.y - frame.minY()};
          }
          dragTapIdentity_ = hit->identity();
          dragTapClickCount_ = event.clickCount;
          return;
        }
      }
      NodeData* target = hit;
      while (target && !takesClick(*target, std::max(1, event.clickCount))) target = target->parent;
      if (target && target->kind == NodeKind::button && !target->resolvedDisabled) {
        // Buttons act on release inside them; meanwhile their style shows them pressed.
        pressedIdentity_ = target->identity();
        setNeedsUpdate();
        return;
      }
      if (target &&
          (target->kind == NodeKind::textField || target->kind == NodeKind::secureField)) {
        if (!target->resolvedDisabled)
          pressField(*target, point, event.clickCount,
                     (event.modifierFlags & platform::Modifier::kShift) != 0);
        return;
      }
      performTap(*hit, event.clickCount);
      return;
    }
    case EventType::leftMouseDragged:
      if (pressChanged_) pressChanged_();
      if (auto view = pressedPlatformView_.lock()) {
        view->mouseDragged(event, {point.x - view->frame.minX(), point.y - view->frame.minY()});
        return;
      }
      if (!selectionPress_.empty()) selectedTextIdentity_ = selectionPress_;
      if (!fieldPress_.empty()) dragField(point);
      dragTapIdentity_.clear();
      if (window_ && pressedIdentity_.starts_with("drag:")) {
        // The window follows the pointer, keeping the point it was grabbed at under it.
        Point mouse = convertToScreen(point);
        window_->setFrameOrigin({mouse.x - dragGrabOffset_.x, mouse.y - dragGrabOffset_.y});
      }
      return;
    case EventType::leftMouseUp: {
      selectionPress_.clear();
      fieldPress_.clear();
      pressChanged_ = nullptr;
      if (auto ended = std::exchange(pressEnded_, nullptr)) ended();
      if (auto view = pressedPlatformView_.lock()) {
        pressedPlatformView_.reset();
        view->mouseUp(event, {point.x - view->frame.minX(), point.y - view->frame.minY()});
        return;
      }
      std::string pressed = std::exchange(pressedIdentity_, {});
      if (pressed.starts_with("drag:")) {
        std::string tapped = std::exchange(dragTapIdentity_, {});
        NodeData* node = findIdentity(*root, tapped);
        if (node) performTap(*node, dragTapClickCount_);
        return;
      }
      if (pressed.empty()) return;
      setNeedsUpdate();
      NodeData* button = findIdentity(*root, pressed);
      if (button && containsPoint(*button, point)) performTap(*button);
      return;
    }
    case EventType::mouseMoved:
      trackPointer(event, point, false);
      hover(point);
      return;
    case EventType::mouseExited:
      trackPointer(event, point, true);
      endHover();
      return;
    case EventType::scrollWheel:
      handleScrollWheel(event, point);
      return;
    default:
      return;
  }
}

NodeData* HostingView::dropDestination(NodeData& target, const std::vector<DropItem>& items,
                                       std::vector<DropItem>* accepted) {
  for (NodeData* d = &target; d; d = d->parent) {
    if (!d->dropExtras().dropHandler || d->resolvedDisabled) continue;
    std::vector<DropItem> taken;
    for (const auto& item : items) {
      if (std::any_of(d->dropExtras().dropTypes.begin(), d->dropExtras().dropTypes.end(),
                      [&](const std::string& type) { return item.conformsTo(type); })) {
        taken.push_back(item);
      }
    }
    if (taken.empty()) continue;
    if (accepted) *accepted = std::move(taken);
    return d;
  }
  return nullptr;
}

bool HostingView::dragEnter(NodeData& target, const std::vector<DropItem>& items) {
  NodeData* destination = dropDestination(target, items, nullptr);
  if (!destination || destination->identity() == dragTargetIdentity_) return destination != nullptr;
  dragExit();
  dragTargetIdentity_ = destination->identity();
  dragTargeted_ = destination->dropExtras().dropTargeted;
  if (dragTargeted_) dragTargeted_.set(true);
  return true;
}

void HostingView::dragExit() {
  if (dragTargeted_) dragTargeted_.set(false);
  dragTargeted_ = {};
  dragTargetIdentity_.clear();
}

bool HostingView::drop(NodeData& target, const std::vector<DropItem>& items,
                       platform::Point point) {
  std::vector<DropItem> accepted;
  NodeData* d = dropDestination(target, items, &accepted);
  if (!d) {
    dragExit();
    return false;
  }
  if (d->identity() != dragTargetIdentity_) dragEnter(*d, items);
  Point local{point.x - d->frame.minX(), point.y - d->frame.minY()};
  auto handler = d->dropExtras().dropHandler;
  dragExit();
  return handler(accepted, local);
}

namespace {

// The places under a node, in `forEachNode`'s order.
enum ScrollTargetSlot : std::uint8_t { kChild, kBackground, kOverlay, kMask, kMenuItem, kPopover };

using NodePath = std::vector<std::pair<std::uint8_t, std::uint32_t>>;

// The first node `forEachNode` would visit whose explicit id is `id`, found without visiting the
// rest (a scroll to a row of a long transcript, made at every streamed delta while the row is kept
// in place, walked the whole tree), and the steps to it from `root` appended to `path` last first:
// a step is recorded only on the way back from the node found, so the nodes passed over cost none
// (the scroll to a sent question passes over the rail's marks in every turn).
NodeData* nodeWithIDBelow(NodeData& root, const std::string& id, NodePath& path) {
  if (root.explicitID == id) return &root;
  NodeData* found = nullptr;
  auto in = [&](NodeData& d, ScrollTargetSlot slot, std::size_t index) {
    if ((found = nodeWithIDBelow(d, id, path)) == nullptr) return false;
    path.emplace_back(slot, static_cast<std::uint32_t>(index));
    return true;
  };
  if (root.kind == NodeKind::viewThatFits && root.chosenChild >= 0 &&
      root.chosenChild < static_cast<int>(root.children.size())) {
    const auto chosen = static_cast<std::size_t>(root.chosenChild);
    if (in(root.children[chosen].data(), kChild, chosen)) return found;
  } else {
    for (std::size_t i = 0; i < root.children.size(); ++i)
      if (in(root.children[i].data(), kChild, i)) return found;
  }
  for (std::size_t i = 0; i < root.backgrounds.size(); ++i)
    if (in(root.backgrounds[i].content.data(), kBackground, i)) return found;
  for (std::size_t i = 0; i < root.overlays.size(); ++i)
    if (in(root.overlays[i].content.data(), kOverlay, i)) return found;
  // Masks, menus and popovers are held by a node's extras, which most nodes have none of.
  if (!root.hasExtras()) return nullptr;
  if (root.drawingExtras().maskContent && in(root.drawingExtras().maskContent->data(), kMask, 0))
    return found;
  const auto& menu = root.menuExtras().resolvedMenu;
  for (std::size_t i = 0; i < menu.size(); ++i)
    if (in(menu[i].data(), kMenuItem, i)) return found;
  const auto& popover = root.menuExtras().resolvedPopover;
  for (std::size_t i = 0; i < popover.size(); ++i)
    if (in(popover[i].data(), kPopover, i)) return found;
  return nullptr;
}

// The first node `forEachNode` would visit whose explicit id is `id`, and the path to it.
NodeData* firstNodeWithID(NodeData& root, const std::string& id, NodePath& path) {
  const std::size_t start = path.size();
  NodeData* found = nodeWithIDBelow(root, id, path);
  std::reverse(path.begin() + static_cast<std::ptrdiff_t>(start), path.end());
  return found;
}

// The node at `path` from `root`, when the tree still has one there whose explicit id is `id`.
NodeData* nodeWithIDAt(NodeData& root, const NodePath& path, const std::string& id) {
  NodeData* node = &root;
  for (const auto& [slot, index] : path) {
    auto at = [index](auto& list) -> NodeData* {
      if (index >= list.size()) return nullptr;
      if constexpr (requires { list[index].content; }) {
        return &list[index].content.data();
      } else {
        return &list[index].data();
      }
    };
    switch (slot) {
      case kChild:
        node = node->kind == NodeKind::viewThatFits && node->chosenChild >= 0 &&
                       static_cast<std::uint32_t>(node->chosenChild) != index
                   ? nullptr
                   : at(node->children);
        break;
      case kBackground:
        node = at(node->backgrounds);
        break;
      case kOverlay:
        node = at(node->overlays);
        break;
      case kMask:
        node = node->drawingExtras().maskContent ? &node->drawingExtras().maskContent->data()
                                                 : nullptr;
        break;
      case kMenuItem:
        node = at(node->menuExtras().resolvedMenu);
        break;
      case kPopover:
        node = at(node->menuExtras().resolvedPopover);
        break;
      default:
        node = nullptr;
    }
    if (!node) return nullptr;
  }
  return node->explicitID == id ? node : nullptr;
}

}  // namespace

void HostingView::scrollTo(const std::string& id, UnitPoint anchor) {
  NodeData* root = tree();
  if (!root) return;
  NodeData* target = id == scrollTargetID_ ? nodeWithIDAt(*root, scrollTargetPath_, id) : nullptr;
  if (!target) {
    scrollTargetPath_.clear();
    target = firstNodeWithID(*root, id, scrollTargetPath_);
    scrollTargetID_ = target ? id : std::string();
  }
  if (!target) return;
  NodeData* scroll = target->parent;
  while (scroll && scroll->kind != NodeKind::scrollView) scroll = scroll->parent;
  if (!scroll) return;
  bool vertical = scroll->axis == Axis::vertical;
  double viewport = vertical ? scroll->frame.height() : scroll->frame.width();
  double length = vertical ? target->frame.height() : target->frame.width();
  double inContent =
      vertical ? target->frame.minY() - scroll->frame.minY() + scroll->scrollExtras().scrollOffset
               : target->frame.minX() - scroll->frame.minX() + scroll->scrollExtras().scrollOffset;
  double fraction = vertical ? anchor.y : anchor.x;
  double contentLength = vertical ? scroll->scrollExtras().contentSize.height
                                  : scroll->scrollExtras().contentSize.width;
  // On the grid the layout moves subtrees along (a fraction of the room, as a sent question's
  // anchor asks, seldom is): frames placed from it can be moved by the next scroll.
  double offset = layout::nearestOnMoveGrid(inContent - (viewport - length) * fraction);
  offset = std::clamp(offset, 0.0, std::max(0.0, contentLength - viewport));
  // A scroll to where the view already stands (a question held at its anchor while the answer
  // grows, or one that cannot come down to it) changes no frame: the last layout stands, unless
  // it left estimates for a layout to measure or another scroll waits for one.
  auto known = scrollOffsets_.find(scroll->identity());
  const bool stays = offset == scroll->scrollExtras().scrollOffset &&
                     (known == scrollOffsets_.end() ? offset == 0 : known->second == offset) &&
                     !scrollOffsetsMoved_ && !estimatesLeft_ && !needsUpdate_;
  if (known == scrollOffsets_.end()) {
    scrollOffsets_.emplace(scroll->identity(), offset);
  } else {
    known->second = offset;
  }
  auto animation = currentTransactionAnimation();
  // A scroll laid out here and now, with nothing that could change the tree before (a phase's
  // handler, a window fitted to its content), moved this scroll view alone: the layout takes its
  // offset without a walk to every scroll view (each code block of a long transcript has one),
  // which a scroll made at every streamed delta would repeat.
  if (!stays) {
    if (updating_ || fitHeightMaximum_ || (animation && animation->duration > 0)) {
      scrollOffsetsMoved_ = true;
    } else {
      scrolledAlone_ = scroll;
    }
  }
  logAnimation({scroll->identity(), animation});
  if (animation && animation->duration > 0) {
    // An animated scroll is the program moving the content until the animation ends.
    std::string identity = scroll->identity();
    setScrollPhase(identity, ScrollPhase::animating);
    std::uint64_t generation = ++scrollStates_[identity].generation;
    auto& clock = platform::Runtime::clock();
    auto due =
        clock.now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          std::chrono::duration<double>(animation->delay + animation->duration));
    std::weak_ptr<bool> alive = alive_;
    auto main = platform::Runtime::main();
    clock.schedule(due, [this, alive, main, identity, generation] {
      main->post([this, alive, identity, generation] {
        if (!alive.lock() || scrollStates_[identity].generation != generation) return;
        setScrollPhase(identity, ScrollPhase::idle);
      });
    });
  }
  if (!updating_ && !stays) layoutTree();
}

}  // namespace ondrel::ui
