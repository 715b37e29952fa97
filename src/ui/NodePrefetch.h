#pragma once
// Asks the processor for a node's memory ahead of its use. A node is about 2 KB over some 30
// cache lines, and every pass over a fresh tree (resolving, measuring, placing, tearing down)
// touches most of them once; waited for one miss at a time, they are most of the pass. Asked for
// while the node before it is worked on, they arrive together. Internal to the view layer.
#include <cstddef>
#include <cstdint>

#include "ui/NodeData.h"

namespace ondrel::ui::detail {

inline void prefetchBlock(const void* block, std::size_t size, bool forWriting) {
  if (!block) return;
  const char* bytes = static_cast<const char*>(block);
  for (std::size_t offset = 0; offset < size; offset += 64) {
    if (forWriting) {
      __builtin_prefetch(bytes + offset, 1, 3);
    } else {
      __builtin_prefetch(bytes + offset, 0, 3);
    }
  }
}

inline void prefetchNode(const Node& node) {
  prefetchBlock(node.shared().get(), sizeof(NodeData), true);
}

// The fields at the front of a node that a pass reads of every node it visits (up to `parent`):
// a few cache lines, where the whole node is some thirty. Kept nodes need only these.
inline void prefetchLayoutFields(const NodeData* node) {
  if (!node) return;
  const auto* start = reinterpret_cast<const char*>(node);
  const auto* end = reinterpret_cast<const char*>(&node->parent + 1);
  prefetchBlock(node, static_cast<std::size_t>(end - start), true);
}

// A pass over `n` nodes (`at(i)`), about to work on node `i`: asks for the front fields of the
// node after next, and for the whole of the next one unless `kept` says the pass reads only its
// front fields (a kept node the pass finds done). Call with `i` = -1 before the first.
template <typename At, typename Kept>
inline void prefetchAhead(std::ptrdiff_t i, std::size_t n, At at, Kept kept) {
  const auto count = static_cast<std::ptrdiff_t>(n);
  if (i + 2 < count) prefetchLayoutFields(at(static_cast<std::size_t>(i + 2)));
  if (i + 1 < count) {
    const NodeData* next = at(static_cast<std::size_t>(i + 1));
    if (next && !kept(*next)) prefetchBlock(next, sizeof(NodeData), true);
  }
}

}  // namespace ondrel::ui::detail
