#pragma once
// Shared by the files of the layout pass, and included by them only: how a node is measured and
// placed (`Layout.cpp`), what stacks and grids do with their children (`LayoutStacks.cpp`) and how
// text flows (`LayoutText.cpp`).
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "ui/Layout.h"
#include "ui/NodeData.h"

namespace ondrel::ui::layout::internal {

inline constexpr double kInfinity = std::numeric_limits<double>::infinity();
inline constexpr double kDefaultSpacing = 8;

// The axis of the stack a node is measured in, which spacers and dividers take their shape from.
enum class StackAxis { none, horizontal, vertical };

// A list a pass needs only while it runs: taken from a pool of the thread and given back with its
// capacity, so that measuring and placing thousands of stacks allocates almost nothing once the
// pool is warm. Passes nest (a stack measures its children), so several are out at a time.
template <typename T>
class Scratch {
 public:
  Scratch() {
    auto& pool = poolOfThread();
    if (!pool.empty()) {
      items_ = std::move(pool.back());
      pool.pop_back();
    }
  }
  ~Scratch() {
    items_.clear();
    auto& pool = poolOfThread();
    if (pool.size() < kKept && items_.capacity() <= kLargestKept) pool.push_back(std::move(items_));
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::vector<T>& operator*() { return items_; }
  std::vector<T>* operator->() { return &items_; }
  T& operator[](std::size_t i) { return items_[i]; }

 private:
  static constexpr std::size_t kKept = 64;
  static constexpr std::size_t kLargestKept = 4096;
  static std::vector<std::vector<T>>& poolOfThread() {
    thread_local std::vector<std::vector<T>> pool;
    return pool;
  }
  std::vector<T> items_;
};

// Children of a stack with groups spliced in.
inline void flatten(NodeData& node, std::vector<NodeData*>& out) {
  for (auto& child : node.children) {
    if (child.data().kind == NodeKind::group) {
      flatten(child.data(), out);
    } else if (!child.isEmpty()) {
      out.push_back(&child.data());
    }
  }
}

// Where a child of size `child` sits in `container` for alignment `a`, from its top-left corner.
inline Point aligned(Size container, Size child, Alignment a) {
  double x = a.horizontal == HorizontalAlignment::leading  ? 0
             : a.horizontal == HorizontalAlignment::center ? (container.width - child.width) / 2
                                                           : container.width - child.width;
  double y = a.vertical == VerticalAlignment::top      ? 0
             : a.vertical == VerticalAlignment::center ? (container.height - child.height) / 2
                                                       : container.height - child.height;
  return {x, y};
}

// Layout.cpp: the size `node` takes for `p` in a stack along `axis` (remembered per proposal).
Size measure(NodeData& node, Proposal p, StackAxis axis);
// Whether the size measured for any proposed height is the one measured for none (what a text,
// and a column of texts, is).
bool ignoresHeight(NodeData& node, StackAxis axis);
// Sizes `node` for `p` and gives it and its subtree their frames, its top-left corner at `origin`.
void placeNode(NodeData& node, Point origin, Proposal p, StackAxis axis);
// Places the backgrounds, overlays and mask of a node that has its frame.
void placeDecorations(NodeData& node);

// LayoutStacks.cpp.
Size stackSize(NodeData& node, Proposal p, bool vertical);
// Places the children of a stack that has its frame, for the proposal it was measured for.
void placeStack(NodeData& node, Proposal p, bool vertical);
// Forgets the plan the last stack measurement made; every pass starts and ends with it.
void forgetLastPlan();
// A grid keeps its ideal size whatever is proposed.
// `width`: the width offered; a grid keeps its ideal width unless offered more, which its
// columns share.
Size gridSize(NodeData& node, std::optional<double> width);
void placeGrid(NodeData& node, Point origin, std::optional<double> width);

// LayoutLazyRows.cpp: a lazy column (`LazyVStack` of `LazyRows`) the host has resolved.
Size lazyColumnSize(NodeData& node, Proposal p);
// Places the rows built, and notes in the host's state where every row starts and the heights the
// built ones have at this width.
void placeLazyColumn(NodeData& node, Proposal p);

// The thread's open text budget (see `TextMeasureBudget`); `open` false when none is.
struct TextBudgetState {
  bool open = false;
  std::size_t full = 0;  // what it was opened with
  std::size_t left = 0;
  // Estimates made since the thread started: a measurement that saw the count grow depends on
  // an estimate, and is neither remembered nor taken as placed.
  std::size_t estimates = 0;
  std::size_t estimatesAtOpen = 0;
  std::size_t measured = 0;  // bytes, since the thread started
};
TextBudgetState& textBudget();
// A node measured from an estimate keeps that size for the rest of the turn (a stack asks its
// children again and again; not remembering it would make deep trees cost their depth's power),
// and forgets it when the turn's budget closes; a node destroyed before that leaves the list.
void forgetMeasuredOnEstimate(NodeData& node);

// A long text measured over several turns: for each width it was proposed, how far the
// measuring got and what it found so far (LayoutText.cpp).
struct TextMeasureProgress {
  struct Pass {
    std::uint64_t width = 0;  // the proposal's, as a measure cache keeps it
    std::size_t at = 0;       // bytes of the text done
    std::size_t start = 0;    // of the paragraph begun
    std::size_t end = 0;      // of that paragraph (a line feed or the text's end)
    bool begun = false;
    int decided = 0;          // of that paragraph: 0 not yet, 1 fits its line, 2 wraps
    bool triedStart = false;  // whether its start was measured against the width
    double natural = 0;       // of that paragraph, summed so far
    double line = 0;          // of the wrapped paragraph: the line being filled
    int paragraphLines = 1;
    double paragraphWidest = 0;
    double widest = 0;  // of the paragraphs done
    int lines = 0;
    bool done = false;
    Size size;
  };
  // What the passes were measured for: another font, or text, starts afresh.
  std::size_t textSize = 0;
  Font font;
  double tracking = 0;
  double lineSpacing = 0;
  std::optional<int> lineLimit;
  bool multiple = false;  // of paragraphs (line feeds in it)
  std::vector<Pass> passes;
};

// LayoutText.cpp. Texts whose runs change metrics, hold views or links flow run by run; the
// others are measured as one string.
bool needsFlow(NodeData& node);
Size measureText(NodeData& node, Proposal p);
Size flowTextSize(NodeData& node, std::optional<double> width);
// Places the views that flow in a text at its origin and notes the rectangles of its links.
void placeFlowingText(NodeData& node, Point origin, std::optional<double> width);

}  // namespace ondrel::ui::layout::internal
