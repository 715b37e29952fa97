// Lazy columns in the hosting view: which rows are built, decided from where the last layout put
// the column against the visible part of the host.
#include <algorithm>
#include <cmath>

#include "ui/HostingView.h"

namespace ondrel::ui {
namespace {

// Rows within this much of the visible part (at least; else one visible height) are built too,
// so that a scroll of a screenful shows rows that are there already.
constexpr double kLeastMargin = 200;

}  // namespace

void HostingView::buildLazyRows(NodeData& d) {
  const LazyRows& rows = *d.extras().lazyRows;
  auto& state = lazyRows_[d.identity()];
  if (!state) state = std::make_shared<LazyRowState>();
  state->seenIn = evaluations_;
  d.mutableExtras().lazyState = state;
  if (state->contentVersion != rows.contentVersion) {
    state->contentVersion = rows.contentVersion;
    state->heights.clear();
    state->width = -1;
  }
  if (!hasSize_) {
    // Nothing says what is visible: every row is.
    state->first = 0;
    state->last = rows.count;
    state->rangeKnown = false;
  } else if (!state->rangeKnown) {
    // Before a layout: none, the layout of their estimates says which (in the same update).
    state->first = state->last = 0;
  } else if (state->last >= state->count && state->last < rows.count) {
    // The range reached the end and rows were added there (a text streaming in): they are near.
    state->last = rows.count;
  }
  state->count = rows.count;
  state->last = std::min(state->last, rows.count);
  state->first = std::min(state->first, state->last);
  d.children.clear();
  d.children.reserve(state->last - state->first);
  for (std::size_t i = state->first; i < state->last; ++i) d.children.push_back(rows.row(i));
}

bool HostingView::updateLazyRange(NodeData& d) {
  LazyRowState& state = *d.extras().lazyState;
  const std::size_t count = d.extras().lazyRows->count;
  if (!hasSize_ || state.tops.size() != count + 1) return false;
  Rect visible{{0, 0}, size_};
  for (const NodeData* a = d.parent; a; a = a->parent) {
    if (a->kind == NodeKind::scrollView) visible = visible.intersection(a->frame);
  }
  std::size_t first = 0, last = 0;
  if (!visible.isNull()) {
    const double margin = std::max(visible.height(), kLeastMargin);
    const double top = visible.minY() - margin - d.frame.minY();
    const double bottom = visible.maxY() + margin - d.frame.minY();
    // Row i spans [tops[i], tops[i + 1]).
    first = static_cast<std::size_t>(
        std::upper_bound(state.tops.begin() + 1, state.tops.end(), top) - state.tops.begin() - 1);
    last = static_cast<std::size_t>(
        std::lower_bound(state.tops.begin(), state.tops.end() - 1, bottom) - state.tops.begin());
    first = std::min(first, count);
    last = std::max(first, std::min(last, count));
  }
  state.rangeKnown = true;
  if (first == state.first && last == state.last) return false;
  state.first = first;
  state.last = last;
  return true;
}

}  // namespace ondrel::ui
