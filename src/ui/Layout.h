#pragma once
// The deterministic layout pass over a resolved node tree.
//
// Each node answers what size it takes for a proposal (a width and a height, either of which may be
// unspecified, meaning "your ideal size", or infinite); containers then place their children and
// every node gets a frame in the host's flipped coordinates. Stacks hand their space out from the
// least to the most flexible child, higher layout priority first, as the platform does.
#include <optional>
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
// (a settled subtree found where it was placed before is not entered).
void place(NodeData& node, Point origin, Proposal proposal,
           std::vector<NodeData*>* placed = nullptr);
// Forgets remembered measurements (after content that affects sizes changed in place).
void clearCache(NodeData& node);

}  // namespace ondrel::ui::layout
