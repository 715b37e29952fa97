// Stacks and grids in the layout pass: a stack hands its space out among its children from the
// least to the most flexible, higher layout priority first; a grid sizes its columns to their
// widest cells.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <span>

#include "ui/NodePrefetch.h"
#include "ui/internal/LayoutInternal.h"

namespace ondrel::ui::layout::internal {
namespace {

struct StackPlan {
  Scratch<NodeData*> childList;
  Scratch<Size> sizeList;
  std::vector<NodeData*>& children = *childList;
  std::vector<Size>& sizes = *sizeList;
  Size total;
  // The stack had no length to hand out: each child was measured for none, and is placed so.
  bool alongFree = false;
};

void planStack(NodeData& node, Proposal p, bool vertical, StackPlan& plan) {
  flatten(node, plan.children);
  const auto n = plan.children.size();
  plan.sizes.resize(n);
  if (n == 0) return;
  double spacing = node.spacing.value_or(kDefaultSpacing);
  double totalSpacing = spacing * static_cast<double>(n - 1);
  StackAxis childAxis = vertical ? StackAxis::vertical : StackAxis::horizontal;
  auto along = [&](Size s) { return vertical ? s.height : s.width; };
  auto cross = [&](Size s) { return vertical ? s.width : s.height; };
  auto propose = [&](std::optional<double> a) {
    return vertical ? Proposal{p.width, a} : Proposal{a, p.height};
  };
  std::optional<double> available = vertical ? p.height : p.width;
  // A column whose children ignore the proposed height has their sizes whatever it hands out.
  if (vertical && available && ignoresHeight(node, StackAxis::none)) available.reset();
  // A child measured before is looked at only in its front fields.
  const auto childAt = [&plan](std::size_t i) { return plan.children[i]; };
  const auto measured = [](const NodeData& c) { return c.measureCache.size() > 0; };
  const auto prefetch = [&](std::size_t i) {
    detail::prefetchAhead(static_cast<std::ptrdiff_t>(i) - 1, n, childAt, measured);
  };
  prefetch(0);
  plan.alongFree = !available;
  if (!available) {
    for (std::size_t i = 0; i < n; ++i) {
      prefetch(i + 1);
      plan.sizes[i] = measure(*plan.children[i], propose(std::nullopt), childAxis);
    }
  } else {
    double remaining = *available - totalSpacing;
    Scratch<double> minimumList, flexibilityList;
    std::vector<double>& minimum = *minimumList;
    std::vector<double>& flexibility = *flexibilityList;
    Scratch<double> priorityList;
    std::vector<double>& priority = *priorityList;
    Scratch<std::uint8_t> fixedList;
    std::vector<std::uint8_t>& fixed = *fixedList;
    minimum.resize(n);
    flexibility.resize(n);
    priority.resize(n);
    fixed.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      prefetch(i + 1);
      // Spacers yield to every other child: they get what is left after the rest.
      priority[i] = plan.children[i]->kind == NodeKind::spacer
                        ? -kInfinity
                        : plan.children[i]->contentExtras().layoutPriority;
      // A child of a column that ignores the proposed height has one size for every share:
      // measured once, it is neither asked again nor flexible.
      if (vertical && ignoresHeight(*plan.children[i], childAxis)) {
        plan.sizes[i] = measure(*plan.children[i], propose(std::nullopt), childAxis);
        minimum[i] = along(plan.sizes[i]);
        flexibility[i] = 0;
        fixed[i] = 1;
        continue;
      }
      minimum[i] = along(measure(*plan.children[i], propose(0.0), childAxis));
      double maximum = along(measure(*plan.children[i], propose(kInfinity), childAxis));
      flexibility[i] = maximum - minimum[i];
      if (std::isnan(flexibility[i])) flexibility[i] = kInfinity;  // both ends unbounded
    }
    Scratch<std::size_t> orderList;
    std::vector<std::size_t>& order = *orderList;
    order.resize(n);
    std::iota(order.begin(), order.end(), 0);
    auto priorityOf = [&priority](std::size_t i) { return priority[i]; };
    // Ties keep the children's order (as a stable sort would, without its buffer).
    const auto before = [&](std::size_t a, std::size_t b) {
      double pa = priorityOf(a), pb = priorityOf(b);
      if (pa != pb) return pa > pb;
      if (flexibility[a] != flexibility[b]) return flexibility[a] < flexibility[b];
      return a < b;
    };
    // A long column of fixed blocks is in order already: checking is linear, sorting is not.
    if (!std::is_sorted(order.begin(), order.end(), before))
      std::sort(order.begin(), order.end(), before);
    std::size_t index = 0;
    while (index < n) {
      double priority = priorityOf(order[index]);
      std::size_t end = index;
      while (end < n && priorityOf(order[end]) == priority) ++end;
      double reserved = 0;
      for (std::size_t j = end; j < n; ++j) reserved += minimum[order[j]];
      double groupSpace = std::max(0.0, remaining - reserved);
      for (std::size_t j = index; j < end; ++j) {
        std::size_t i = order[j];
        double share = std::max(0.0, groupSpace / static_cast<double>(end - j));
        if (!fixed[i]) plan.sizes[i] = measure(*plan.children[i], propose(share), childAxis);
        groupSpace -= along(plan.sizes[i]);
        remaining -= along(plan.sizes[i]);
      }
      index = end;
    }
  }
  double alongTotal = totalSpacing;
  double crossMax = 0;
  for (const auto& s : plan.sizes) {
    alongTotal += along(s);
    crossMax = std::max(crossMax, cross(s));
  }
  plan.total = vertical ? Size{crossMax, alongTotal} : Size{alongTotal, crossMax};
}

// The plan the last measurement of a stack made. Placing a node measures it and then plans its
// stack again for the same proposal: with this the second plan is the first one's copy, which
// halves planning for a tree laid out afresh (a column places each child at its height, a
// proposal not measured before). Forgotten whenever a pass starts.
struct LastPlan {
  const NodeData* node = nullptr;
  std::optional<double> width, height;
  bool vertical = false;
  std::vector<NodeData*> children;
  std::vector<Size> sizes;
  Size total;
  bool alongFree = false;
};
thread_local LastPlan lastPlan;

}  // namespace

Size stackSize(NodeData& node, Proposal p, bool vertical) {
  StackPlan plan;
  planStack(node, p, vertical, plan);
  lastPlan.node = &node;
  lastPlan.width = p.width;
  lastPlan.height = p.height;
  lastPlan.vertical = vertical;
  lastPlan.children.assign(plan.children.begin(), plan.children.end());
  lastPlan.sizes.assign(plan.sizes.begin(), plan.sizes.end());
  lastPlan.total = plan.total;
  lastPlan.alongFree = plan.alongFree;
  return plan.total;
}

void forgetLastPlan() { lastPlan.node = nullptr; }

namespace {

// `planStack`, or the copy of the last plan when it was this one.
void planStackAgain(NodeData& node, Proposal p, bool vertical, StackPlan& plan) {
  if (lastPlan.node == &node && lastPlan.vertical == vertical && lastPlan.width == p.width &&
      lastPlan.height == p.height) {
    plan.children.assign(lastPlan.children.begin(), lastPlan.children.end());
    plan.sizes.assign(lastPlan.sizes.begin(), lastPlan.sizes.end());
    plan.total = lastPlan.total;
    plan.alongFree = lastPlan.alongFree;
    return;
  }
  planStack(node, p, vertical, plan);
}

}  // namespace

void placeStack(NodeData& node, Proposal p, bool vertical) {
  StackPlan plan;
  planStackAgain(node, p, vertical, plan);
  double spacing = node.spacing.value_or(kDefaultSpacing);
  double cursor = 0;
  StackAxis childAxis = vertical ? StackAxis::vertical : StackAxis::horizontal;
  // A settled child is looked at only in its front fields when it was placed there before.
  const auto childAt = [&plan](std::size_t i) { return plan.children[i]; };
  const auto placed = [](const NodeData& c) { return c.isSettled && c.placed.has_value(); };
  detail::prefetchAhead(-1, plan.children.size(), childAt, placed);
  for (std::size_t i = 0; i < plan.children.size(); ++i) {
    detail::prefetchAhead(static_cast<std::ptrdiff_t>(i), plan.children.size(), childAt, placed);
    Size s = plan.sizes[i];
    Point at;
    if (vertical) {
      double x = node.horizontalAlignment == HorizontalAlignment::leading ? 0
                 : node.horizontalAlignment == HorizontalAlignment::center
                     ? (node.frame.width() - s.width) / 2
                     : node.frame.width() - s.width;
      at = {node.frame.minX() + x, node.frame.minY() + cursor};
      placeNode(*plan.children[i], at,
                Proposal{p.width, plan.alongFree ? std::nullopt : std::optional(s.height)},
                childAxis);
      cursor += s.height + spacing;
    } else {
      double y = node.verticalAlignment == VerticalAlignment::top ? 0
                 : node.verticalAlignment == VerticalAlignment::center
                     ? (node.frame.height() - s.height) / 2
                     : node.frame.height() - s.height;
      at = {node.frame.minX() + cursor, node.frame.minY() + y};
      placeNode(*plan.children[i], at,
                Proposal{plan.alongFree ? std::nullopt : std::optional(s.width), p.height},
                childAxis);
      cursor += s.width + spacing;
    }
  }
  // Groups spliced into the stack cover their children.
  for (auto& child : node.children) {
    NodeData& d = child.data();
    if (d.kind != NodeKind::group) continue;
    Scratch<NodeData*> list;
    std::vector<NodeData*>& inner = *list;
    flatten(d, inner);
    if (inner.empty()) continue;
    Rect bounds = inner.front()->frame;
    for (auto* c : inner) {
      double minX = std::min(bounds.minX(), c->frame.minX()),
             minY = std::min(bounds.minY(), c->frame.minY());
      double maxX = std::max(bounds.maxX(), c->frame.maxX()),
             maxY = std::max(bounds.maxY(), c->frame.maxY());
      bounds = Rect{minX, minY, maxX - minX, maxY - minY};
    }
    if (d.frame == bounds) continue;
    d.frame = bounds;
    // Its children were placed in a frame it no longer has.
    d.notePlacedInParent();
    for (auto& grandchild : d.children) grandchild.data().markSubtreeChanged();
  }
}

namespace {

struct GridPlan {
  Scratch<NodeData*> rowList;
  // The cells of every row one after another; row r's are [cellStarts[r], cellStarts[r + 1]),
  // none for a row that spans the grid.
  Scratch<NodeData*> cellList;
  Scratch<std::size_t> cellStartList;
  Scratch<double> columnWidthList, rowHeightList;
  std::vector<NodeData*>& rows = *rowList;
  std::vector<double>& columnWidths = *columnWidthList;
  std::vector<double>& rowHeights = *rowHeightList;
  double hSpacing = kDefaultSpacing, vSpacing = kDefaultSpacing;
  Size total;
  std::span<NodeData* const> cells(std::size_t row) {
    return std::span<NodeData* const>(*cellList).subspan(
        (*cellStartList)[row], (*cellStartList)[row + 1] - (*cellStartList)[row]);
  }
  double cellWidth(std::size_t column, int span) const {
    double w = 0;
    for (std::size_t c = column;
         c < column + static_cast<std::size_t>(span) && c < columnWidths.size(); ++c)
      w += columnWidths[c] + (c > column ? hSpacing : 0);
    return w;
  }
};

// Columns are as wide as their widest single-column cell; the grid keeps that ideal width, but
// for a larger width offered, whose surplus the columns share equally (so that the rules between
// a table's rows reach the far edge of its box).
void planGrid(NodeData& node, GridPlan& plan, std::optional<double> offered) {
  plan.hSpacing = node.spacing.value_or(kDefaultSpacing);
  plan.vSpacing = node.contentExtras().verticalSpacing.value_or(kDefaultSpacing);
  flatten(node, plan.rows);
  std::size_t columns = 0;
  std::vector<NodeData*>& allCells = *plan.cellList;
  std::vector<std::size_t>& starts = *plan.cellStartList;
  for (NodeData* row : plan.rows) {
    const std::size_t start = allCells.size();
    starts.push_back(start);
    if (row->kind == NodeKind::gridRow) flatten(*row, allCells);
    std::size_t used = 0;
    for (std::size_t i = start; i < allCells.size(); ++i)
      used += static_cast<std::size_t>(allCells[i]->gridColumnSpan);
    columns = std::max(columns, used);
  }
  starts.push_back(allCells.size());
  plan.columnWidths.assign(columns, 0);
  for (std::size_t r = 0; r < plan.rows.size(); ++r) {
    std::size_t column = 0;
    for (NodeData* cell : plan.cells(r)) {
      if (cell->gridColumnSpan == 1) {
        plan.columnWidths[column] =
            std::max(plan.columnWidths[column], measure(*cell, {}, StackAxis::none).width);
      }
      column += static_cast<std::size_t>(cell->gridColumnSpan);
    }
  }
  double width = columns > 0 ? plan.hSpacing * static_cast<double>(columns - 1) : 0;
  for (double w : plan.columnWidths) width += w;
  for (std::size_t r = 0; r < plan.rows.size(); ++r) {
    if (plan.rows[r]->kind != NodeKind::gridRow)
      width = std::max(width, measure(*plan.rows[r], {}, StackAxis::vertical).width);
  }
  if (offered && std::isfinite(*offered) && *offered > width && columns > 0) {
    const double share = (*offered - width) / static_cast<double>(columns);
    for (double& w : plan.columnWidths) w += share;
    width = *offered;
  }
  double height = 0;
  for (std::size_t r = 0; r < plan.rows.size(); ++r) {
    double rowHeight = 0;
    if (plan.rows[r]->kind != NodeKind::gridRow) {
      rowHeight = measure(*plan.rows[r], {width, std::nullopt}, StackAxis::vertical).height;
    } else {
      std::size_t column = 0;
      for (NodeData* cell : plan.cells(r)) {
        double w = plan.cellWidth(column, cell->gridColumnSpan);
        rowHeight = std::max(rowHeight, measure(*cell, {w, std::nullopt}, StackAxis::none).height);
        column += static_cast<std::size_t>(cell->gridColumnSpan);
      }
    }
    plan.rowHeights.push_back(rowHeight);
    height += rowHeight + (r > 0 ? plan.vSpacing : 0);
  }
  plan.total = {width, height};
}

}  // namespace

Size gridSize(NodeData& node, std::optional<double> width) {
  GridPlan plan;
  planGrid(node, plan, width);
  return plan.total;
}

void placeGrid(NodeData& node, Point origin, std::optional<double> width) {
  GridPlan plan;
  planGrid(node, plan, width);
  double y = origin.y;
  for (std::size_t r = 0; r < plan.rows.size(); ++r) {
    NodeData& row = *plan.rows[r];
    double height = plan.rowHeights[r];
    if (row.kind != NodeKind::gridRow) {
      placeNode(row, {origin.x, y}, {plan.total.width, std::nullopt}, StackAxis::vertical);
    } else {
      row.frame = Rect{origin.x, y, plan.total.width, height};
      row.notePlacedInParent();
      double x = origin.x;
      std::size_t column = 0;
      for (NodeData* cell : plan.cells(r)) {
        double w = plan.cellWidth(column, cell->gridColumnSpan);
        Size s = measure(*cell, {w, std::nullopt}, StackAxis::none);
        Alignment a{node.alignment.horizontal, row.verticalAlignment};
        Point at = aligned({w, height}, s, a);
        placeNode(*cell, {x + at.x, y + at.y}, {w, std::nullopt}, StackAxis::none);
        x += w + plan.hSpacing;
        column += static_cast<std::size_t>(cell->gridColumnSpan);
      }
      placeDecorations(row);
    }
    y += height + plan.vSpacing;
  }
}

}  // namespace ondrel::ui::layout::internal
