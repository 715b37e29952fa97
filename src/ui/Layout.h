#pragma once
// The deterministic layout pass over a resolved node tree.
//
// Each node answers what size it takes for a proposal (a width and a height, either of which may be
// unspecified, meaning "your ideal size", or infinite); containers then place their children and
// every node gets a frame in the host's flipped coordinates. Stacks hand their space out from the
// least to the most flexible child, higher layout priority first, as the platform does.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "ui/NodeData.h"

namespace ondrel::ui::layout {

struct Proposal {
  std::optional<double> width;
  std::optional<double> height;
};

Size sizeThatFits(NodeData& node, Proposal proposal);
// Sizes `node` for `proposal`, puts its top-left corner at `origin` and places its subtree.
// With `placed`, adds the scroll views, geometry readers, lazy columns and nodes showing a popover
// it placed
// (a settled subtree found where it was placed before is not entered). With
// `unchangedSinceLastPlace` nothing was resolved since the last pass but nodes that forgot their
// measurements (a timeline's tick), so an unsettled subtree found where it was placed before, for
// the same proposal, is not entered either, and `placed` also gets the nodes with reports (bridged
// views, visibility and geometry handlers) it placed. With `resolvedIn`, the evaluation the pass
// follows resolved only some components again: an unsettled node it did not reach
// (`NodeData::reachedIn` before it) was placed after its last resolution, and is not entered
// when found where it was placed before; `placed` gets the nodes with reports it placed too.
void place(NodeData& node, Point origin, Proposal proposal,
           std::vector<NodeData*>* placed = nullptr, bool unchangedSinceLastPlace = false,
           std::uint32_t resolvedIn = 0);
// Places `node`, whose subtree was made again, where it was placed before (`placement`), when it
// measures as it did for every proposal its ancestors asked of it (`asked`): their sizes and
// frames then still hold, and nothing outside the node is entered. False, with nothing placed,
// when a size differs (or rests on an estimate) or there is no placement.
bool placeAgainAsMeasured(NodeData& node, std::span<const NodeData::MeasureEntry> asked,
                          const NodeData::Placement& placement);
// Places `node`'s backgrounds, overlays and mask again in its frame (they do not size it), what is
// found where it was placed left as it is.
void placeDecorationsAgain(NodeData& node);
// Forgets remembered measurements (after content that affects sizes changed in place).
void clearCache(NodeData& node);

// How much text the layouts of one main-thread turn measure, at most: a host opens a budget
// around what it lays out in a turn. A text the rest of the budget cannot measure whole is
// measured as far as it goes and the rest estimated from what was measured (an estimate is
// never remembered as a measurement); the host lays out again on a later turn, which goes on
// from there, until nothing is estimated. Without a budget open, texts are measured whole.
// Budgets opened inside one share the outermost.
class TextMeasureBudget {
 public:
  // Bytes of text a turn measures: well under the 50 ms a turn may take even when every word is
  // shaped for the first time.
  static constexpr std::size_t kBytesPerTurn = 96 * 1024;
  explicit TextMeasureBudget(std::size_t bytes = kBytesPerTurn);
  ~TextMeasureBudget();
  TextMeasureBudget(const TextMeasureBudget&) = delete;
  TextMeasureBudget& operator=(const TextMeasureBudget&) = delete;
  // Whether some text was left estimated under the budget (its layout is to be done again).
  bool leftEstimates() const;

 private:
  bool outermost_;
};
// Bytes of text the layout measured on this thread so far, for counting per turn.
std::size_t textBytesMeasured();
// Nodes the layout placed on this thread so far (a subtree moved whole counts none of its nodes).
std::size_t nodesPlaced();
// The coordinate nearest `value` on the grid along which a laid-out subtree moves whole (whole
// multiples of 1/1024 point): a scroll offset taken from it keeps the content's frames there, so
// that the scrolls after it move the content instead of placing it all again.
double nearestOnMoveGrid(double value);

}  // namespace ondrel::ui::layout
