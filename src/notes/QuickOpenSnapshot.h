#pragma once
// The whole notes index at one moment, in the order the store gave.
#include <vector>

#include "notes/QuickOpenFolder.h"
#include "notes/QuickOpenNote.h"

namespace ondrel {

struct QuickOpenSnapshot {
  std::vector<QuickOpenNote> notes;
  std::vector<QuickOpenFolder> folders;
  bool operator==(const QuickOpenSnapshot&) const = default;
};

}  // namespace ondrel
