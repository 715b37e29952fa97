// Lazy columns in the hosting view: which rows are built, decided from where the last layout put
// the column against the visible part of the host.
#include <algorithm>
#include <cmath>

#include "platform/async/Runtime.h"
#include "ui/HostingView.h"

namespace ondrel::ui {
namespace {

// Rows within this much of the visible part (at least; else one visible height) are built too,
// so that a scroll of a screenful shows rows that are there already.
constexpr double kLeastMargin = 200;

// Rows a column that measures all builds in a turn only to lay them out: about two pieces of a
// long text, so that a turn stays short and the column is whole after a few hundred of them.
constexpr std::size_t kRowsMeasuredATurn = 2;

bool isMeasured(const LazyRowState& state, std::size_t row) {
  return row < state.heights.size() && !std::isnan(state.heights[row]);
}

bool hasRowsToMeasure(const LazyRowState& state) {
  if (state.measureLast > state.measureFirst) return true;
  if (state.heights.size() < state.count) return true;
  return std::any_of(state.heights.begin(), state.heights.begin() + state.count,
                     [](double h) { return std::isnan(h); });
}

// The rows to lay out next: those without a height after the rows built (read on downwards),
// else the nearest ones before them. Whether that changed what is built.
bool chooseRowsToMeasure(LazyRowState& state) {
  std::size_t from = 0, to = 0;
  if (state.rangeKnown && state.width >= 0) {
    std::size_t below = state.last;
    while (below < state.count && isMeasured(state, below)) ++below;
    std::size_t above = state.first;
    while (above > 0 && isMeasured(state, above - 1)) --above;
    if (below < state.count) {
      from = to = below;
      while (to < state.count && to - from < kRowsMeasuredATurn && !isMeasured(state, to)) ++to;
    } else if (above > 0) {
      from = to = above;
      while (from > 0 && to - from < kRowsMeasuredATurn && !isMeasured(state, from - 1)) --from;
    }
  }
  const bool changed = from != state.measureFirst || to != state.measureLast;
  state.measureFirst = from;
  state.measureLast = to;
  return changed;
}

}  // namespace

void HostingView::scheduleLazyMeasuring() {
  if (lazyMeasuringScheduled_) return;
  lazyMeasuringScheduled_ = true;
  std::weak_ptr<bool> alive = alive_;
  platform::Runtime::main()->post([this, alive] {
    if (!alive.lock()) return;
    lazyMeasuringScheduled_ = false;
    if (dismantled_ || !evaluated_) return;
    measureLazyRows();
  });
}

void HostingView::measureLazyRows() {
  bool changed = false;
  for (auto& [identity, state] : lazyRows_) {
    if (state->measuresAll) changed |= chooseRowsToMeasure(*state);
  }
  if (!changed) return;
  // The rows chosen are made by a pass from the root, as those a scroll brings near.
  walksAll_ = true;
  needsUpdate_ = true;
  if (!updating_) update();
}

bool HostingView::keepLazyRowsInPlace(NodeData& d) {
  LazyRowState& state = *d.contentExtras().lazyState;
  if (!state.measuresAll) return false;
  if (hasRowsToMeasure(state)) scheduleLazyMeasuring();
  const double shift = std::exchange(state.shift, 0.0);
  const double endOffset = std::exchange(state.endOffset, std::nan(""));
  NodeData* scroll = d.parent;
  while (scroll && (scroll->kind != NodeKind::scrollView || scroll->axis != Axis::vertical))
    scroll = scroll->parent;
  if (!scroll) return false;
  // At its end it stays there as rows are laid out; elsewhere what it shows stays in place.
  const double offset = scroll->scrollExtras().scrollOffset;
  const double largest =
      std::max(0.0, scroll->scrollExtras().contentSize.height - scroll->frame.height());
  double wanted = offset;
  // (An offset the content's new height clamped to its end is still at the end.)
  const bool atEnd = !std::isnan(endOffset) && (offset == endOffset || offset >= largest - 0.5);
  if (offset > 0 && atEnd) {
    wanted = largest;
  } else if (offset > 0) {
    wanted = std::clamp(offset + shift, 0.0, largest);
  }
  if (wanted > 0 && wanted >= largest - 0.5) state.endOffset = wanted;
  if (wanted == offset) return false;
  scrollOffsets_[scroll->identity()] = wanted;
  scrollOffsetsMoved_ = true;
  return true;
}

void HostingView::buildLazyRows(NodeData& d) {
  const LazyRows& rows = *d.contentExtras().lazyRows;
  auto& state = lazyRows_[d.identity()];
  if (!state) state = std::make_shared<LazyRowState>();
  state->seenIn = evaluations_;
  d.mutableContentExtras().lazyState = state;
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
  state->measuresAll = rows.measuresAll && hasSize_;
  if (!state->measuresAll || state->measureLast > rows.count ||
      (state->measureFirst < state->last && state->first < state->measureLast))
    state->measureFirst = state->measureLast = 0;
  d.children.clear();
  d.children.reserve(state->last - state->first + state->measureLast - state->measureFirst);
  for (std::size_t i = state->first; i < state->last; ++i) d.children.push_back(rows.row(i));
  for (std::size_t i = state->measureFirst; i < state->measureLast; ++i)
    d.children.push_back(rows.row(i));
}

bool HostingView::updateLazyRange(NodeData& d) {
  LazyRowState& state = *d.contentExtras().lazyState;
  const std::size_t count = d.contentExtras().lazyRows->count;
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
