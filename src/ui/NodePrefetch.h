#pragma once
// Asks the processor for a node's memory ahead of its use. A node is about 2 KB over some 30
// cache lines, and every pass over a fresh tree (resolving, measuring, placing, tearing down)
// touches most of them once; waited for one miss at a time, they are most of the pass. Asked for
// while the node before it is worked on, they arrive together. Internal to the view layer.
#include <cstddef>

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

}  // namespace ondrel::ui::detail
