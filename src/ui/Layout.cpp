#include "ui/Layout.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_set>

#include "ui/PlatformView.h"
#include "ui/internal/LayoutInternal.h"

namespace ondrel::ui::layout {
namespace internal {
namespace {

constexpr std::size_t kMeasuresKept = 16;

// Where the running `place` notes what it placed (see `place`).
thread_local std::vector<NodeData*>* noted = nullptr;
// Whether the running `place` may leave an unsettled subtree found in place (see `place`).
thread_local bool keepsUnsettledInPlace = false;
// The evaluation the running `place` follows, when it resolved only some components (see
// `place`): an unsettled node resolved before it is left where it was found in place.
thread_local std::uint32_t resolvedIn = 0;

double clampTo(double value, std::optional<double> low, std::optional<double> high) {
  if (high) value = std::min(value, *high);
  if (low) value = std::max(value, *low);
  return value;
}

// One axis of a flexible frame: the platform's rule.
double flexibleAxis(std::optional<double> proposed, double child, std::optional<double> minimum,
                    std::optional<double> ideal, std::optional<double> maximum) {
  if (!proposed) {
    double base = ideal ? *ideal : child;
    return clampTo(base, minimum, maximum);
  }
  double lower = minimum.value_or(child);
  double upper = maximum.value_or(child);
  if (upper < lower) upper = lower;
  return std::clamp(*proposed, lower, upper);
}

Proposal inset(Proposal p, const EdgeInsets& e) {
  auto shrink = [](std::optional<double> v, double by) -> std::optional<double> {
    if (!v) return v;
    return std::max(0.0, *v - by);
  };
  return {shrink(p.width, e.leading + e.trailing), shrink(p.height, e.top + e.bottom)};
}

// A scroll view's content, measured free along the scroll axis (offered the viewport's length
// when it would be shorter and the scroll view asks for that); `inner` is the proposal used.
Size measureScrollContent(NodeData& node, Proposal p, Proposal* inner = nullptr) {
  NodeData& content = node.children.front().data();
  const bool vertical = node.axis == Axis::vertical;
  const EdgeInsets& m = node.scrollExtras().contentMarginsContent;
  Proposal free =
      inset(vertical ? Proposal{p.width, std::nullopt} : Proposal{std::nullopt, p.height}, m);
  Size size = measure(content, free, StackAxis::none);
  const Proposal viewport = inset(p, m);
  const std::optional<double> length = vertical ? viewport.height : viewport.width;
  if (node.scrollExtras().contentFillsViewport && length &&
      (vertical ? size.height : size.width) < *length) {
    (vertical ? free.height : free.width) = *length;
    size = measure(content, free, StackAxis::none);
  }
  if (inner) *inner = free;
  return size;
}

Proposal frameChildProposal(const NodeData& node, Proposal p) {
  if (!node.flexible) {
    return {node.width ? node.width : p.width, node.height ? node.height : p.height};
  }
  const auto& f = *node.flexible;
  auto axis = [](std::optional<double> v, std::optional<double> lo, std::optional<double> ideal,
                 std::optional<double> hi) -> std::optional<double> {
    if (!v) return ideal;
    return clampTo(*v, lo, hi);
  };
  return {axis(p.width, f.minWidth, f.idealWidth, f.maxWidth),
          axis(p.height, f.minHeight, f.idealHeight, f.maxHeight)};
}

// A frame's child with the frame's own padding around it, as a padding node inside the frame
// would measure it.
Size measurePadded(NodeData& frame, Proposal p, StackAxis axis) {
  const EdgeInsets& e = frame.insets;
  if (e.top == 0 && e.leading == 0 && e.bottom == 0 && e.trailing == 0)
    return measure(frame.children.front().data(), p, axis);
  Size child = measure(frame.children.front().data(), inset(p, e), axis);
  return {child.width + e.leading + e.trailing, child.height + e.top + e.bottom};
}

// A button's label frame's size: its own sizes, its label's where it sets none (as a fixed frame
// node's).
Size fixedFrameSize(NodeData& frame, Proposal p, StackAxis axis) {
  Size child = measurePadded(frame, frameChildProposal(frame, p), axis);
  return {frame.width.value_or(child.width), frame.height.value_or(child.height)};
}

// A button's label placed in its label frame of `size` at `origin`, as a frame node places its
// child.
void placeInFrame(NodeData& frame, Point origin, Size size, Proposal p, StackAxis axis) {
  NodeData& child = frame.children.front().data();
  Proposal childProposal = frameChildProposal(frame, p);
  Size s = measurePadded(frame, childProposal, axis);
  Point at = aligned(size, s, frame.alignment);
  placeNode(child, {origin.x + at.x + frame.insets.leading, origin.y + at.y + frame.insets.top},
            inset(childProposal, frame.insets), axis);
}

// A button that lays its label out in a fixed frame of its own (`Button(label, action, frame)`).
bool hasLabelFrame(const NodeData& node) {
  return node.kind == NodeKind::button && (node.width || node.height) && !node.children.empty();
}

double orZero(std::optional<double> v, double fallback = 0) {
  if (!v || std::isinf(*v)) return fallback;
  return *v;
}

NodeData* chooseFitting(NodeData& node, Proposal p) {
  Scratch<NodeData*> list;
  std::vector<NodeData*>& children = *list;
  flatten(node, children);
  if (children.empty()) return nullptr;
  for (NodeData* child : children) {
    Size ideal = measure(*child, {}, StackAxis::none);
    bool fitsH = !(node.fitAxes & FitAxis::kHorizontal) || !p.width || ideal.width <= *p.width;
    bool fitsV = !(node.fitAxes & FitAxis::kVertical) || !p.height || ideal.height <= *p.height;
    if (fitsH && fitsV) return child;
  }
  return children.back();
}

bool childrenIgnoreHeight(NodeData& node, StackAxis axis) {
  Scratch<NodeData*> list;
  std::vector<NodeData*>& children = *list;
  flatten(node, children);
  return std::all_of(children.begin(), children.end(),
                     [axis](NodeData* child) { return ignoresHeight(*child, axis); });
}

bool firstChildIgnoresHeight(NodeData& node, StackAxis axis) {
  return node.children.empty() || ignoresHeight(node.children.front().data(), axis);
}

// Whether the size measured for any proposed height is the one measured for none (what a text,
// and a column of texts, is).
bool computeIgnoresHeight(NodeData& node, StackAxis axis) {
  switch (node.kind) {
    case NodeKind::empty:
    case NodeKind::text:
    case NodeKind::grid:
      return true;
    case NodeKind::lazyVStack:
      if (node.contentExtras().lazyRows) return true;  // each row is proposed no height
      return childrenIgnoreHeight(node, StackAxis::vertical);
    case NodeKind::vstack:
    case NodeKind::form:
    case NodeKind::section:
      return childrenIgnoreHeight(node, StackAxis::vertical);
    case NodeKind::hstack:
    case NodeKind::lazyHStack:
    case NodeKind::gridRow:
      return childrenIgnoreHeight(node, StackAxis::horizontal);
    case NodeKind::group:
    case NodeKind::zstack:
      return childrenIgnoreHeight(node, StackAxis::none);
    case NodeKind::divider:
      return axis != StackAxis::horizontal;
    case NodeKind::platformView:
      return node.lifecycleExtras().bridge && node.lifecycleExtras().platformView &&
             node.lifecycleExtras().bridge->sizeIgnoresProposedHeight();
    case NodeKind::padding:
    case NodeKind::fixedSize:
    case NodeKind::component:
    case NodeKind::timeline:
      return firstChildIgnoresHeight(node, axis);
    case NodeKind::frame:
      if (!node.flexible) return node.height || firstChildIgnoresHeight(node, axis);
      return !node.flexible->minHeight && !node.flexible->idealHeight &&
             !node.flexible->maxHeight && firstChildIgnoresHeight(node, axis);
    case NodeKind::button:
    case NodeKind::menu:
      return firstChildIgnoresHeight(node, StackAxis::none);
    default:
      return false;
  }
}

Size measureUncached(NodeData& node, Proposal p, StackAxis axis);
void placeNodeUnchecked(NodeData& node, Point origin, Proposal p, StackAxis axis);
void noteMeasuredOnEstimate(NodeData& node);
void forgetEstimatedSizes();

}  // namespace

bool ignoresHeight(NodeData& node, StackAxis axis) {
  auto bit = static_cast<std::uint8_t>(1u << static_cast<unsigned>(axis));
  if (!(node.heightFreeKnown & bit)) {
    if (computeIgnoresHeight(node, axis)) node.heightFree |= bit;
    node.heightFreeKnown |= bit;
  }
  return (node.heightFree & bit) != 0;
}

// Stacks measure each child several times per proposal; remembering answers keeps deep trees
// linear.
Size measure(NodeData& node, Proposal p, StackAxis axis) {
  if (p.height && ignoresHeight(node, axis)) p.height.reset();
  if (const Size* known = node.measureCache.find(p.width, p.height, static_cast<int>(axis))) {
    if (node.measuredOnEstimate) ++textBudget().estimates;  // what asks rests on it too
    return *known;
  }
  const std::size_t estimates = textBudget().estimates;
  Size size = measureUncached(node, p, axis);
  if (textBudget().estimates != estimates) noteMeasuredOnEstimate(node);  // for this turn only
  // Kept nodes keep their sizes across evaluations; a window resized through many widths must not
  // make the list long (a pass asks a node for a handful of proposals).
  if (node.measureCache.size() >= kMeasuresKept) node.measureCache.clearToMakeRoom();
  node.measureCache.add(p.width, p.height, static_cast<int>(axis), size);
  return size;
}

namespace {

Size measureUncached(NodeData& node, Proposal p, StackAxis axis) {
  switch (node.kind) {
    case NodeKind::empty:
      return {};
    case NodeKind::lazyVStack:
      if (node.contentExtras().lazyState) return lazyColumnSize(node, p);
      return stackSize(node, p, true);
    case NodeKind::vstack:
    case NodeKind::form:
    case NodeKind::section:
      return stackSize(node, p, true);
    case NodeKind::hstack:
    case NodeKind::lazyHStack:
      return stackSize(node, p, false);
    case NodeKind::group:
    case NodeKind::zstack: {
      Size size;
      Scratch<NodeData*> list;
      std::vector<NodeData*>& children = *list;
      flatten(node, children);
      for (auto* child : children) {
        Size s = measure(*child, p, StackAxis::none);
        size.width = std::max(size.width, s.width);
        size.height = std::max(size.height, s.height);
      }
      return size;
    }
    case NodeKind::spacer: {
      double minimum = node.contentExtras().spacerMinLength.value_or(kDefaultSpacing);
      if (axis == StackAxis::horizontal) return {std::max(minimum, orZero(p.width, minimum)), 0};
      if (axis == StackAxis::vertical) return {0, std::max(minimum, orZero(p.height, minimum))};
      return {orZero(p.width), orZero(p.height)};
    }
    case NodeKind::divider:
      if (axis == StackAxis::horizontal) return {1, orZero(p.height)};
      return {orZero(p.width), 1};
    case NodeKind::text:
      return needsFlow(node) ? flowTextSize(node, p.width) : measureText(node, p);
    case NodeKind::grid:
      return gridSize(node, p.width);
    case NodeKind::gridRow:
      return stackSize(node, p, false);
    case NodeKind::viewThatFits: {
      NodeData* chosen = chooseFitting(node, p);
      return chosen ? measure(*chosen, p, axis) : Size{};
    }
    case NodeKind::image: {
      Size intrinsic = node.imageExtras().isSystemSymbol
                           ? Size{node.resolvedFont.size, node.resolvedFont.size}
                       : node.imageExtras().imageData.empty() ? Size{16, 16}
                                                              : node.imageExtras().imagePixelSize;
      if (!node.imageExtras().isResizable) return intrinsic;
      double w = p.width ? *p.width : intrinsic.width;
      double h = p.height ? *p.height : intrinsic.height;
      if (std::isinf(w)) w = intrinsic.width;
      if (std::isinf(h)) h = intrinsic.height;
      if (node.imageExtras().aspect && intrinsic.width > 0 && intrinsic.height > 0) {
        double ratio = intrinsic.width / intrinsic.height;
        bool fit = *node.imageExtras().aspect == ImageScaling::fit;
        if ((w / h > ratio) == fit) {
          w = h * ratio;
        } else {
          h = w / ratio;
        }
      }
      return {w, h};
    }
    case NodeKind::color:
    case NodeKind::shape:
    case NodeKind::geometryReader:
      return {orZero(p.width, 10), orZero(p.height, 10)};
    case NodeKind::button:
    case NodeKind::menu: {
      Size label = node.children.empty() ? Size{}
                   : hasLabelFrame(node)
                       ? fixedFrameSize(node, p, StackAxis::none)
                       : measure(node.children.front().data(), p, StackAxis::none);
      auto style = node.buttonStyle.value_or(ButtonStyleKind::automatic);
      if (node.kind == NodeKind::button &&
          (style == ButtonStyleKind::plain || style == ButtonStyleKind::borderless ||
           style == ButtonStyleKind::link || style == ButtonStyleKind::custom)) {
        return label;
      }
      return {label.width + 16, std::max(22.0, label.height + 6)};
    }
    case NodeKind::textField:
    case NodeKind::secureField: {
      bool plain = node.textFieldStyle == TextFieldStyleKind::plain;
      double height = node.resolvedFont.lineHeight() + (plain ? 0 : 6);
      return {orZero(p.width, 100), height};
    }
    case NodeKind::toggle: {
      double label = node.resolvedFont.width(node.title);
      bool isSwitch = node.toggleStyle == ToggleStyleKind::switchStyle;
      return {label + (isSwitch ? 46 : 20),
              std::max(node.resolvedFont.lineHeight(), isSwitch ? 22.0 : 16.0)};
    }
    case NodeKind::picker:
      return {node.resolvedFont.width(node.title) + 108, 22};
    case NodeKind::scrollView: {
      if (node.children.empty()) return {orZero(p.width), orZero(p.height)};
      const EdgeInsets& m = node.scrollExtras().contentMarginsContent;
      Size content = measureScrollContent(node, p);
      content.width += m.leading + m.trailing;
      content.height += m.top + m.bottom;
      double w = p.width ? orZero(p.width, content.width) : content.width;
      double h = p.height ? orZero(p.height, content.height) : content.height;
      return {w, h};
    }
    case NodeKind::progress: {
      if (node.progressStyle == ProgressStyleKind::linear) return {orZero(p.width, 100), 4};
      auto size = node.controlSize.value_or(ControlSize::regular);
      double side = size == ControlSize::mini    ? 10
                    : size == ControlSize::small ? 16
                    : size == ControlSize::large ? 48
                                                 : 32;
      return {side, side};
    }
    case NodeKind::timeline:
    case NodeKind::component:
      return node.children.empty() ? Size{} : measure(node.children.front().data(), p, axis);
    case NodeKind::platformView: {
      if (node.lifecycleExtras().bridge && node.lifecycleExtras().platformView) {
        if (auto size = node.lifecycleExtras().bridge->sizeThatFits(
                p.width, p.height, *node.lifecycleExtras().platformView))
          return *size;
      }
      return {orZero(p.width), orZero(p.height)};
    }
    case NodeKind::padding: {
      Size child = node.children.empty()
                       ? Size{}
                       : measure(node.children.front().data(), inset(p, node.insets), axis);
      return {child.width + node.insets.leading + node.insets.trailing,
              child.height + node.insets.top + node.insets.bottom};
    }
    case NodeKind::frame: {
      Proposal childProposal = frameChildProposal(node, p);
      Size child = measurePadded(node, childProposal, axis);
      if (!node.flexible)
        return {node.width.value_or(child.width), node.height.value_or(child.height)};
      const auto& f = *node.flexible;
      return {flexibleAxis(p.width, child.width, f.minWidth, f.idealWidth, f.maxWidth),
              flexibleAxis(p.height, child.height, f.minHeight, f.idealHeight, f.maxHeight)};
    }
    case NodeKind::fixedSize: {
      Proposal fixed{node.fixedHorizontal ? std::nullopt : p.width,
                     node.fixedVertical ? std::nullopt : p.height};
      return measure(node.children.front().data(), fixed, axis);
    }
  }
  return {};
}

}  // namespace

void placeDecorations(NodeData& node) {
  Proposal exact{node.frame.width(), node.frame.height()};
  auto placeAll = [&](platform::PackedVector<Decoration>& list) {
    for (auto& decoration : list) {
      NodeData& d = decoration.content.data();
      Size s = measure(d, exact, StackAxis::none);
      Point at = aligned(node.frame.size, s, decoration.alignment);
      placeNode(d, {node.frame.minX() + at.x, node.frame.minY() + at.y}, exact, StackAxis::none);
    }
  };
  placeAll(node.backgrounds);
  placeAll(node.overlays);
  if (node.drawingExtras().maskContent)
    placeNode(node.drawingExtras().maskContent->data(), node.frame.origin, exact, StackAxis::none);
}

namespace {

// Nodes placed on this thread (see `nodesPlaced`).
thread_local std::size_t placedCount = 0;

// Moving a subtree whole: adding the shift to a coordinate gives what placing it there computes
// when no sum rounds, that is when the shift and every coordinate it moves are whole multiples of
// a small power of two (the layout's sizes are: whole line heights, their halves) well inside the
// range a double holds exactly at that step.
constexpr double kGridSteps = 1024;
constexpr double kGridRange = 1 << 30;

bool onGrid(double value) {
  const double steps = value * kGridSteps;  // exact: a power of two
  // Whole when it survives the trip through an integer (within the range, steps < 2^40): as
  // `floor(steps) == steps`, without a call into the math library for every coordinate a move
  // checks.
  return std::abs(value) < kGridRange &&
         static_cast<double>(static_cast<std::int64_t>(steps)) == steps;
}

template <typename Visit>
bool allPlacedWithin(NodeData& node, Visit&& visit) {
  if (!visit(node)) return false;
  auto into = [&](NodeData& d) { return allPlacedWithin(d, visit); };
  if (node.kind == NodeKind::viewThatFits) {
    // Only the child shown was placed.
    if (node.chosenChild >= 0 && node.chosenChild < static_cast<int>(node.children.size()) &&
        !into(node.children[static_cast<std::size_t>(node.chosenChild)].data()))
      return false;
  } else {
    for (auto& child : node.children)
      if (!child.isEmpty() && !into(child.data())) return false;
  }
  for (auto& d : node.backgrounds)
    if (!into(d.content.data())) return false;
  for (auto& d : node.overlays)
    if (!into(d.content.data())) return false;
  if (node.drawingExtras().maskContent && !into(node.drawingExtras().maskContent->data()))
    return false;
  return true;
}

// Whether a node can have its frames moved: it is none of what a placement does more for than
// frames (lazy columns note their rows, geometry readers, reports, bridged views and popovers are
// noted or told their frames, open menus are placed by the host), and every coordinate the shift
// moves sits on the grid (checked by the walk, `moveWithin`). A scroll view can: placed for the
// same proposal it measures its content as it did, so its offset clamps as it did and its
// content moves with it; a move notes it as a placement does (`notedWhenMoved`).
bool movable(const NodeData& d) {
  if (d.kind == NodeKind::geometryReader) return false;
  if (!d.hasExtras()) return true;
  const NodeLifecycleExtras& lifecycle = d.lifecycleExtras();
  const NodeGeometryExtras& geometry = d.geometryExtras();
  const NodeMenuExtras& menus = d.menuExtras();
  return !(d.contentExtras().lazyState || lifecycle.bridge || lifecycle.platformView ||
           geometry.visibilityHandler || !geometry.geometryHandlers.empty() ||
           !menus.resolvedPopover.empty() || !menus.resolvedMenu.empty());
}

void moveBy(NodeData& d, double dx, double dy) {
  d.frame.origin.x += dx;
  d.frame.origin.y += dy;
  if (d.placed.has_value()) d.placed.moveBy(dx, dy);
  for (auto& link : d.linkRects) {
    link.rect.origin.x += dx;
    link.rect.origin.y += dy;
  }
}

// What a placement notes for the host (see `place`) that a move notes too: the host takes a
// placed scroll view's offset as it stands.
bool notedWhenMoved(const NodeData& d) { return d.kind == NodeKind::scrollView; }

// The walk of `moveAllBy`: each node checked as `movable` checks it and moved, in
// `allPlacedWithin`'s order, along the axes the move moves on known at compile time (a scroll
// moves down only); `moved` counts the nodes moved. A scroll of a long transcript moves every
// built node of it, so this is the whole cost of the scroll: one visit a node.
struct Mover {
  double dx, dy;
  bool notes;  // scroll views moved are noted
  std::size_t moved = 0;
};

// The lines of a node `moveWithin` reads: its kind and children, its placement and frame, its
// decorations and the pointer to its rare fields (which follows the overlays).
inline void prefetchForMove(const NodeData& d) {
  __builtin_prefetch(&d.kind, 1, 3);
  __builtin_prefetch(&d.placed, 1, 3);
  __builtin_prefetch(&d.frame, 1, 3);
  __builtin_prefetch(&d.backgrounds, 0, 3);
  __builtin_prefetch(&d.overlays + 1, 0, 3);
}

template <bool kAcross, bool kDown>
bool moveWithin(NodeData& d, Mover& m) {
  if (!movable(d)) return false;
  const auto onGridAlong = [](Point p) {
    return (!kAcross || onGrid(p.x)) && (!kDown || onGrid(p.y));
  };
  if (!onGridAlong(d.frame.origin)) return false;
  if (d.placed.has_value() && !onGridAlong(d.placed.origin())) return false;
  // Only a text lays links out (`placeFlowingText`): the list of any other node is not read.
  const bool text = d.kind == NodeKind::text;
  if (text)
    for (const auto& link : d.linkRects)
      if (!onGridAlong(link.rect.origin)) return false;
  d.frame.origin.x += m.dx;
  d.frame.origin.y += m.dy;
  if (d.placed.has_value()) d.placed.moveBy(m.dx, m.dy);
  if (text)
    for (auto& link : d.linkRects) {
      link.rect.origin.x += m.dx;
      link.rect.origin.y += m.dy;
    }
  if (m.notes && notedWhenMoved(d)) noted->push_back(&d);
  ++m.moved;
  if (d.kind == NodeKind::viewThatFits) {
    // Only the child shown was placed.
    if (d.chosenChild >= 0 && d.chosenChild < static_cast<int>(d.children.size()) &&
        !moveWithin<kAcross, kDown>(d.children[static_cast<std::size_t>(d.chosenChild)].data(), m))
      return false;
  } else {
    const std::size_t n = d.children.size();
    if (n > 1) prefetchForMove(d.children[1].data());
    for (std::size_t i = 0; i < n; ++i) {
      // The next sibling's lines are asked for while this child's subtree is moved: the move
      // waits on memory, node after node, far more than it computes.
      if (i + 2 < n) prefetchForMove(d.children[i + 2].data());
      NodeData& c = d.children[i].data();
      if (c.kind != NodeKind::empty && !moveWithin<kAcross, kDown>(c, m)) return false;
    }
  }
  for (auto& b : d.backgrounds)
    if (!moveWithin<kAcross, kDown>(b.content.data(), m)) return false;
  for (auto& o : d.overlays)
    if (!moveWithin<kAcross, kDown>(o.content.data(), m)) return false;
  if (d.hasExtras() && d.drawingExtras().maskContent &&
      !moveWithin<kAcross, kDown>(d.drawingExtras().maskContent->data(), m))
    return false;
  return true;
}

// Moves every node of the subtree when each is movable, in one walk; else leaves it as it was
// (the nodes moved before one that is not are moved back: on the grid both moves are exact).
bool moveAllBy(NodeData& root, double dx, double dy) {
  using Contains = NodeData::Contains;
  if (root.subtreeContains & (Contains::kGeometryReader | Contains::kPopover | Contains::kReports))
    return false;
  const bool notes = noted && (root.subtreeContains & Contains::kScrollView);
  const std::size_t notedBefore = notes ? noted->size() : 0;
  Mover mover{dx, dy, notes};
  const bool all = dx != 0 ? (dy != 0 ? moveWithin<true, true>(root, mover)
                                      : moveWithin<true, false>(root, mover))
                           : (dy != 0 ? moveWithin<false, true>(root, mover)
                                      : moveWithin<false, false>(root, mover));
  if (all) return true;
  std::size_t moved = mover.moved;
  if (notes) noted->resize(notedBefore);
  allPlacedWithin(root, [&](NodeData& d) {
    if (moved == 0) return false;
    moveBy(d, -dx, -dy);
    --moved;
    return true;
  });
  return false;
}

// A settled subtree last placed for the same proposal elsewhere has the frames it had, moved: moved
// when that is exactly what placing it at `origin` gives (see `movable`). Its nodes keep where
// they stand in their parents; only the root may stand elsewhere in its own. Along an axis it
// does not move on, nothing is added to a coordinate, so only those of the axes it moves on
// need be on the grid (a row of centred text moved down by a scroll).
bool moveWhole(NodeData& node, Point origin, Proposal p, StackAxis axis) {
  const Point from = node.placed.origin();
  if ((origin.x != from.x && (!onGrid(origin.x) || !onGrid(from.x))) ||
      (origin.y != from.y && (!onGrid(origin.y) || !onGrid(from.y))))
    return false;
  // The frame is the one that placement gave: its size is what the proposal measures (and no
  // estimate).
  const Point at{from.x + node.drawingExtras().offset.x, from.y + node.drawingExtras().offset.y};
  if (node.measuredOnEstimate || node.frame.origin != at ||
      measure(node, p, axis) != node.frame.size)
    return false;
  if (!moveAllBy(node, origin.x - from.x, origin.y - from.y)) return false;
  node.notePlacedInParent();
  return true;
}

}  // namespace

void placeNode(NodeData& node, Point origin, Proposal p, StackAxis axis) {
  // A settled subtree placed where it was last time, for the same proposal, has its frames; so
  // has an unsettled one when nothing was resolved since.
  if ((node.isSettled || keepsUnsettledInPlace || node.reachedIn < resolvedIn) &&
      node.placed.matches(origin, p.width, p.height, static_cast<int>(axis))) {
    return;
  }
  // One placed elsewhere for the same proposal (below a row that grew, in a column scrolled) has
  // them moved.
  if (node.isSettled && node.placed.matchesProposal(p.width, p.height, static_cast<int>(axis)) &&
      moveWhole(node, origin, p, axis))
    return;
  const std::size_t estimates = textBudget().estimates;
  placeNodeUnchecked(node, origin, p, axis);
  // Frames that rest on an estimate are placed again once it is measured.
  if (textBudget().estimates == estimates && !node.measuredOnEstimate)
    node.placed.set(origin, p.width, p.height, static_cast<int>(axis));
}

namespace {

void placeNodeUnchecked(NodeData& node, Point origin, Proposal p, StackAxis axis) {
  ++placedCount;
  if (noted && (node.kind == NodeKind::scrollView || node.kind == NodeKind::geometryReader ||
                !node.menuExtras().resolvedPopover.empty() || node.contentExtras().lazyState ||
                ((keepsUnsettledInPlace || resolvedIn != 0) &&
                 (node.lifecycleExtras().bridge || node.geometryExtras().visibilityHandler ||
                  !node.geometryExtras().geometryHandlers.empty()))))
    noted->push_back(&node);
  Size size = measure(node, p, axis);
  origin.x += node.drawingExtras().offset.x;
  origin.y += node.drawingExtras().offset.y;
  node.frame = Rect{origin, size};
  node.notePlacedInParent();
  switch (node.kind) {
    case NodeKind::lazyVStack:
      if (node.contentExtras().lazyState) {
        placeLazyColumn(node, p);
        break;
      }
      placeStack(node, p, true);
      break;
    case NodeKind::vstack:
    case NodeKind::form:
    case NodeKind::section:
      placeStack(node, p, true);
      break;
    case NodeKind::hstack:
    case NodeKind::lazyHStack:
      placeStack(node, p, false);
      break;
    case NodeKind::group:
    case NodeKind::zstack: {
      Scratch<NodeData*> list;
      std::vector<NodeData*>& children = *list;
      flatten(node, children);
      for (auto* child : children) {
        Size s = measure(*child, p, StackAxis::none);
        Point at = aligned(size, s, node.alignment);
        placeNode(*child, {origin.x + at.x, origin.y + at.y}, p, StackAxis::none);
      }
      break;
    }
    case NodeKind::button:
    case NodeKind::menu:
      if (hasLabelFrame(node)) {
        Size s = fixedFrameSize(node, p, StackAxis::none);
        Point at = aligned(size, s, Alignment::center());
        placeInFrame(node, {origin.x + at.x, origin.y + at.y}, s, p, StackAxis::none);
      } else if (!node.children.empty()) {
        NodeData& label = node.children.front().data();
        Size s = measure(label, p, StackAxis::none);
        Point at = aligned(size, s, Alignment::center());
        placeNode(label, {origin.x + at.x, origin.y + at.y}, p, StackAxis::none);
      }
      break;
    case NodeKind::scrollView:
      if (!node.children.empty()) {
        NodeData& content = node.children.front().data();
        bool vertical = node.axis == Axis::vertical;
        NodeScrollExtras& scroll = node.mutableScrollExtras();
        const EdgeInsets& m = scroll.contentMarginsContent;
        Proposal inner;
        scroll.contentSize = measureScrollContent(node, {size.width, size.height}, &inner);
        scroll.contentSize.width += m.leading + m.trailing;
        scroll.contentSize.height += m.top + m.bottom;
        double limit = std::max(0.0, vertical ? scroll.contentSize.height - size.height
                                              : scroll.contentSize.width - size.width);
        scroll.scrollOffset = std::clamp(scroll.scrollOffset, 0.0, limit);
        Point at = vertical ? Point{origin.x + m.leading, origin.y + m.top - scroll.scrollOffset}
                            : Point{origin.x + m.leading - scroll.scrollOffset, origin.y + m.top};
        placeNode(content, at, inner, StackAxis::none);
      }
      break;
    case NodeKind::timeline:
    case NodeKind::component:
    case NodeKind::geometryReader:
      if (!node.children.empty()) {
        Proposal inner =
            node.kind == NodeKind::geometryReader ? Proposal{size.width, size.height} : p;
        placeNode(node.children.front().data(), origin, inner, axis);
      }
      break;
    case NodeKind::padding:
      if (!node.children.empty()) {
        placeNode(node.children.front().data(),
                  {origin.x + node.insets.leading, origin.y + node.insets.top},
                  inset(p, node.insets), axis);
      }
      break;
    case NodeKind::frame: {
      // As `placeInFrame`, written out rather than called: a long page places many frames.
      NodeData& child = node.children.front().data();
      Proposal childProposal = frameChildProposal(node, p);
      Size s = measurePadded(node, childProposal, axis);
      Point at = aligned(size, s, node.alignment);
      placeNode(child, {origin.x + at.x + node.insets.leading, origin.y + at.y + node.insets.top},
                inset(childProposal, node.insets), axis);
      break;
    }
    case NodeKind::fixedSize: {
      // Measured with nothing offered on the fixed axes, the content is placed at the ideal size
      // it measured there: offered nothing again, what fills its container (a bar beside lines
      // of text) would take a shape's default size instead of its siblings' extent.
      Proposal ideal{node.fixedHorizontal ? std::optional(size.width) : p.width,
                     node.fixedVertical ? std::optional(size.height) : p.height};
      placeNode(node.children.front().data(), origin, ideal, axis);
      break;
    }
    case NodeKind::text:
      node.linkRects.clear();
      if (needsFlow(node)) placeFlowingText(node, origin, p.width);
      break;
    case NodeKind::grid:
      placeGrid(node, origin, p.width);
      break;
    case NodeKind::viewThatFits: {
      std::vector<NodeData*> children;
      flatten(node, children);
      NodeData* chosen = chooseFitting(node, p);
      node.chosenChild = -1;
      for (std::size_t i = 0; i < node.children.size(); ++i) {
        if (&node.children[i].data() == chosen) node.chosenChild = static_cast<std::int16_t>(i);
      }
      if (chosen) placeNode(*chosen, origin, p, axis);
      break;
    }
    default:
      break;
  }
  if (node.lifecycleExtras().platformView) node.lifecycleExtras().platformView->frame = node.frame;
  placeDecorations(node);
}

}  // namespace

TextBudgetState& textBudget() {
  thread_local TextBudgetState state;
  return state;
}

namespace {

// The nodes measured from an estimate since the budget opened (any thread may destroy a node).
std::mutex measuredOnEstimateMutex;
std::unordered_set<NodeData*>& measuredOnEstimate() {
  static std::unordered_set<NodeData*> nodes;
  return nodes;
}

void noteMeasuredOnEstimate(NodeData& node) {
  if (node.measuredOnEstimate) return;
  node.measuredOnEstimate = 1;
  std::lock_guard lock(measuredOnEstimateMutex);
  measuredOnEstimate().insert(&node);
}

// At the turn's end: what rested on an estimate is measured again next time.
void forgetEstimatedSizes() {
  std::lock_guard lock(measuredOnEstimateMutex);
  for (NodeData* node : measuredOnEstimate()) {
    node->measureCache.clear();
    node->measuredOnEstimate = 0;
  }
  measuredOnEstimate().clear();
}

}  // namespace

void forgetMeasuredOnEstimate(NodeData& node) {
  std::lock_guard lock(measuredOnEstimateMutex);
  measuredOnEstimate().erase(&node);
}

}  // namespace internal

using internal::StackAxis;

Size sizeThatFits(NodeData& node, Proposal proposal) {
  internal::forgetLastPlan();
  return internal::measure(node, proposal, StackAxis::none);
}

void clearCache(NodeData& node) {
  node.measureCache.clear();
  node.heightFreeKnown = node.heightFree = 0;
  node.textFlowKnown = 0;
  node.placed.reset();
  if (node.contentExtras().textProgress) node.mutableContentExtras().textProgress.reset();
  for (auto& child : node.children) clearCache(child.data());
  for (auto& d : node.backgrounds) clearCache(d.content.data());
  for (auto& d : node.overlays) clearCache(d.content.data());
  if (node.drawingExtras().maskContent) clearCache(node.drawingExtras().maskContent->data());
}

TextMeasureBudget::TextMeasureBudget(std::size_t bytes) {
  auto& budget = internal::textBudget();
  outermost_ = !budget.open;
  if (!outermost_) return;
  budget.open = true;
  budget.full = budget.left = bytes;
  budget.estimatesAtOpen = budget.estimates;
}

TextMeasureBudget::~TextMeasureBudget() {
  if (!outermost_) return;
  internal::textBudget().open = false;
  internal::forgetEstimatedSizes();
}

bool TextMeasureBudget::leftEstimates() const {
  const auto& budget = internal::textBudget();
  return budget.estimates != budget.estimatesAtOpen;
}

std::size_t textBytesMeasured() { return internal::textBudget().measured; }
std::size_t nodesPlaced() { return internal::placedCount; }

double nearestOnMoveGrid(double value) {
  if (!(std::abs(value) < internal::kGridRange)) return value;
  return std::round(value * internal::kGridSteps) / internal::kGridSteps;
}

namespace {

// Places with what is found where it was placed left as it is, nothing noted.
template <typename Place>
void placeInPlace(Place&& place) {
  std::vector<NodeData*>* outer = internal::noted;
  const bool outerKeeps = internal::keepsUnsettledInPlace;
  internal::noted = nullptr;
  internal::keepsUnsettledInPlace = true;
  internal::forgetLastPlan();
  place();
  internal::forgetLastPlan();
  internal::noted = outer;
  internal::keepsUnsettledInPlace = outerKeeps;
}

}  // namespace

bool placeAgainAsMeasured(NodeData& node, std::span<const NodeData::MeasureEntry> asked,
                          const NodeData::Placement& placement) {
  if (!placement.has_value() || asked.empty()) return false;
  const std::size_t estimates = internal::textBudget().estimates;
  for (const auto& entry : asked) {
    const Size size = internal::measure(node, {entry.width, entry.height},
                                        static_cast<internal::StackAxis>(entry.axis));
    if (size != entry.size || internal::textBudget().estimates != estimates) return false;
  }
  placeInPlace([&] {
    internal::placeNode(node, placement.origin(), {placement.width(), placement.height()},
                        static_cast<internal::StackAxis>(placement.axis()));
  });
  return true;
}

void placeDecorationsAgain(NodeData& node) {
  placeInPlace([&] { internal::placeDecorations(node); });
}

void place(NodeData& node, Point origin, Proposal proposal, std::vector<NodeData*>* placed,
           bool unchangedSinceLastPlace, std::uint32_t resolvedIn) {
  std::vector<NodeData*>* outer = internal::noted;
  const bool outerKeeps = internal::keepsUnsettledInPlace;
  const std::uint32_t outerResolved = internal::resolvedIn;
  internal::noted = placed;
  internal::keepsUnsettledInPlace = unchangedSinceLastPlace;
  internal::resolvedIn = resolvedIn;
  internal::forgetLastPlan();
  internal::placeNode(node, origin, proposal, StackAxis::none);
  internal::forgetLastPlan();
  internal::noted = outer;
  internal::keepsUnsettledInPlace = outerKeeps;
  internal::resolvedIn = outerResolved;
}

}  // namespace ondrel::ui::layout
