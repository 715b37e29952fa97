// Lazy columns in the layout pass: the rows the host built are measured and placed as a column's
// children are; the others only add the height they had when last laid out at this width, or
// their estimate, so that the column is as tall as all of its rows would make it.
#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/internal/LayoutInternal.h"

namespace ondrel::ui::layout::internal {
namespace {

// The width estimates are asked for when the column is given none (its ideal size).
constexpr double kEstimateWidth = 600;

constexpr std::size_t kNoChild = std::numeric_limits<std::size_t>::max();

// The node of the column's that shows row `row` (built rows first, then those built only to be
// measured), or none.
std::size_t childOf(const NodeData& node, const LazyRowState& state, std::size_t row) {
  std::size_t k = kNoChild;
  if (row >= state.first && row < state.last) {
    k = row - state.first;
  } else if (row >= state.measureFirst && row < state.measureLast) {
    k = state.last - state.first + row - state.measureFirst;
  }
  return k < node.children.size() ? k : kNoChild;
}

// The row the column's node `k` shows.
std::size_t rowOf(const LazyRowState& state, std::size_t k) {
  const std::size_t built = state.last - state.first;
  return k < built ? state.first + k : state.measureFirst + k - built;
}

struct ColumnPlan {
  Scratch<double> topList;
  std::vector<double>& tops = *topList;  // one more than rows: the last is the column's height
  double widest = 0;
};

// The rows' tops for proposal `p`, measuring the rows that were built (`sizes` gets their sizes
// by node when given).
void planColumn(NodeData& node, Proposal p, ColumnPlan& plan, std::vector<Size>* sizes) {
  const LazyRows& rows = *node.contentExtras().lazyRows;
  LazyRowState& state = *node.contentExtras().lazyState;
  const double spacing = node.spacing.value_or(kDefaultSpacing);
  const bool bounded = p.width && std::isfinite(*p.width);
  const double width = bounded ? *p.width : kEstimateWidth;
  const bool heightsApply = bounded && state.width == *p.width;
  if (state.estimatesWidth != width || state.estimatesVersion != state.contentVersion ||
      state.estimates.size() != rows.count) {
    // At the same width and for the same content, only rows added since, and the last one before
    // them (a streamed text grows at its end), are asked again.
    std::size_t from = 0;
    if (state.estimatesWidth == width && state.estimatesVersion == state.contentVersion)
      from = std::min(state.estimates.size(), rows.count);
    if (from > 0) --from;
    state.estimates.resize(rows.count);
    for (std::size_t i = from; i < rows.count; ++i)
      state.estimates[i] = rows.estimatedHeight ? rows.estimatedHeight(i, width) : 0;
    state.estimatesWidth = width;
    state.estimatesVersion = state.contentVersion;
  }
  const Proposal childProposal{p.width, std::nullopt};
  plan.tops.resize(rows.count + 1);
  if (sizes) sizes->assign(node.children.size(), Size{});
  double y = 0;
  for (std::size_t i = 0; i < rows.count; ++i) {
    plan.tops[i] = y;
    double height;
    if (const std::size_t k = childOf(node, state, i); k != kNoChild) {
      Node& child = node.children[k];
      Size size =
          child.isEmpty() ? Size{} : measure(child.data(), childProposal, StackAxis::vertical);
      if (sizes) (*sizes)[k] = size;
      plan.widest = std::max(plan.widest, size.width);
      height = size.height;
    } else if (heightsApply && i < state.heights.size() && !std::isnan(state.heights[i])) {
      height = state.heights[i];
    } else {
      height = state.estimates[i];
    }
    y += height + (i + 1 < rows.count ? spacing : 0);
  }
  plan.tops[rows.count] = y;
  // Rows not built are taken to fill the width, as a long text does.
  if (bounded && node.children.size() < rows.count) plan.widest = std::max(plan.widest, width);
}

}  // namespace

Size lazyColumnSize(NodeData& node, Proposal p) {
  ColumnPlan plan;
  planColumn(node, p, plan, nullptr);
  return {plan.widest, plan.tops.back()};
}

void placeLazyColumn(NodeData& node, Proposal p) {
  LazyRowState& state = *node.contentExtras().lazyState;
  ColumnPlan plan;
  Scratch<Size> sizeList;
  planColumn(node, p, plan, &*sizeList);
  const std::size_t count = node.contentExtras().lazyRows->count;
  const bool bounded = p.width && std::isfinite(*p.width);
  // Rows laid out above the first built one, at the width they had, move it and all below.
  if (state.measuresAll && bounded && state.width == *p.width && state.tops.size() == count + 1 &&
      state.measureLast > state.measureFirst && state.measureLast <= state.first)
    state.shift += plan.tops[state.first] - state.tops[state.first];
  if (!bounded || state.width != *p.width) {
    state.heights.assign(count, std::numeric_limits<double>::quiet_NaN());
    state.width = bounded ? *p.width : -1;
  } else {
    state.heights.resize(count, std::numeric_limits<double>::quiet_NaN());  // rows added or gone
  }
  state.tops.assign(plan.tops.begin(), plan.tops.end());
  const Proposal childProposal{p.width, std::nullopt};
  const Alignment alignment{node.horizontalAlignment, VerticalAlignment::top};
  for (std::size_t k = 0; k < node.children.size(); ++k) {
    Node& child = node.children[k];
    const std::size_t row = rowOf(state, k);
    if (row >= count) continue;
    const Size size = (*sizeList)[k];
    if (bounded) state.heights[row] = size.height;
    if (child.isEmpty()) continue;
    Point at = aligned({node.frame.width(), size.height}, size, alignment);
    placeNode(child.data(), {node.frame.minX() + at.x, node.frame.minY() + plan.tops[row]},
              childProposal, StackAxis::vertical);
  }
}

}  // namespace ondrel::ui::layout::internal
