#pragma once
// The whole notes index at one moment, in the order the store gave. Moved, never copied: a large
// library's snapshot costs more to copy than to read, and a task hands a result that can be copied
// to its awaiter as a copy.
#include <vector>

#include "notes/QuickOpenFolder.h"
#include "notes/QuickOpenNote.h"

namespace ondrel {

struct QuickOpenSnapshot {
  std::vector<QuickOpenNote> notes;
  std::vector<QuickOpenFolder> folders;

  QuickOpenSnapshot() = default;
  QuickOpenSnapshot(QuickOpenSnapshot&&) = default;
  QuickOpenSnapshot& operator=(QuickOpenSnapshot&&) = default;
  QuickOpenSnapshot(const QuickOpenSnapshot&) = delete;
  QuickOpenSnapshot& operator=(const QuickOpenSnapshot&) = delete;
  bool operator==(const QuickOpenSnapshot&) const = default;
};

}  // namespace ondrel
