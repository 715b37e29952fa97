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

struct ColumnPlan {
  Scratch<double> topList;
  std::vector<double>& tops = *topList;  // one more than rows: the last is the column's height
  double widest = 0;
};

// The rows' tops for proposal `p`, measuring the rows that were built (`sizes` gets their sizes
// when given).
void planColumn(NodeData& node, Proposal p, ColumnPlan& plan, std::vector<Size>* sizes) {
  const LazyRows& rows = *node.extras().lazyRows;
  LazyRowState& state = *node.extras().lazyState;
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
  double y = 0;
  for (std::size_t i = 0; i < rows.count; ++i) {
    plan.tops[i] = y;
    double height;
    if (i >= state.first && i - state.first < node.children.size()) {
      Node& child = node.children[i - state.first];
      Size size =
          child.isEmpty() ? Size{} : measure(child.data(), childProposal, StackAxis::vertical);
      if (sizes) sizes->push_back(size);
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
  LazyRowState& state = *node.extras().lazyState;
  ColumnPlan plan;
  Scratch<Size> sizeList;
  planColumn(node, p, plan, &*sizeList);
  const std::size_t count = node.extras().lazyRows->count;
  const bool bounded = p.width && std::isfinite(*p.width);
  if (!bounded || state.width != *p.width) {
    state.heights.assign(count, std::numeric_limits<double>::quiet_NaN());
    state.width = bounded ? *p.width : -1;
  } else {
    state.heights.resize(count, std::numeric_limits<double>::quiet_NaN());  // rows added or gone
  }
  state.tops.assign(plan.tops.begin(), plan.tops.end());
  const Proposal childProposal{p.width, std::nullopt};
  const Alignment alignment{node.horizontalAlignment, VerticalAlignment::top};
  for (std::size_t k = 0, placed = 0; k < node.children.size(); ++k) {
    Node& child = node.children[k];
    const std::size_t row = state.first + k;
    if (row >= count) break;
    const Size size = (*sizeList)[placed++];
    if (bounded) state.heights[row] = size.height;
    if (child.isEmpty()) continue;
    Point at = aligned({node.frame.width(), size.height}, size, alignment);
    placeNode(child.data(), {node.frame.minX() + at.x, node.frame.minY() + plan.tops[row]},
              childProposal, StackAxis::vertical);
  }
}

}  // namespace ondrel::ui::layout::internal
