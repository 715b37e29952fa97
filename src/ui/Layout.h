#pragma once
// The deterministic layout pass over a resolved node tree.
//
// Each node answers what size it takes for a proposal (a width and a height, either of which may be
// unspecified, meaning "your ideal size", or infinite); containers then place their children and
// every node gets a frame in the host's flipped coordinates. Stacks hand their space out from the
// least to the most flexible child, higher layout priority first, as the platform does.
#include <optional>

#include "ui/NodeData.h"

namespace ondrel::ui::layout {

struct Proposal {
  std::optional<double> width;
  std::optional<double> height;
};

Size sizeThatFits(NodeData& node, Proposal proposal);
// Sizes `node` for `proposal`, puts its top-left corner at `origin` and places its subtree.
void place(NodeData& node, Point origin, Proposal proposal);
// Forgets remembered measurements (after content that affects sizes changed in place).
void clearCache(NodeData& node);

}  // namespace ondrel::ui::layout
