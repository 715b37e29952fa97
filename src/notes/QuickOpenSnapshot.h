#pragma once
// The whole notes index at one moment, in the order the store gave. Moved, never copied: a large
// library's snapshot costs more to copy than to read, and a task hands a result that can be copied
// to its awaiter as a copy.
#include <memory>
#include <mutex>
#include <vector>

#include "notes/QuickOpenFolder.h"
#include "notes/QuickOpenNote.h"
#include "notes/QuickOpenSearchTable.h"

namespace ondrel {

struct QuickOpenSnapshot {
  std::vector<QuickOpenNote> notes;
  std::vector<QuickOpenFolder> folders;

  QuickOpenSnapshot() = default;
  // The table moves with the notes (a vector's elements stay where they are); the snapshot moved
  // from is left empty, able to make a table of its own.
  QuickOpenSnapshot(QuickOpenSnapshot&& other);
  QuickOpenSnapshot& operator=(QuickOpenSnapshot&& other);
  QuickOpenSnapshot(const QuickOpenSnapshot&) = delete;
  QuickOpenSnapshot& operator=(const QuickOpenSnapshot&) = delete;
  bool operator==(const QuickOpenSnapshot& other) const {
    return notes == other.notes && folders == other.folders;
  }

  // The notes newest first with their folded titles, made at the first search that asks (from
  // any thread, once) and kept with the snapshot, which never changes once it is shared; asked for
  // before `notes` stops changing, it would describe notes that are gone.
  const QuickOpenSearchTable& searchTable() const;

 private:
  struct LazyTable {
    std::once_flag made;
    std::unique_ptr<const QuickOpenSearchTable> table;
  };
  std::unique_ptr<LazyTable> table_ = std::make_unique<LazyTable>();
};

}  // namespace ondrel
