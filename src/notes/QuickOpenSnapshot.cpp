/*
 * Moves a snapshot together with its lazily built search table, and builds that table on first
 * use.
 */
#include "notes/QuickOpenSnapshot.h"

#include <utility>

namespace ondrel {

QuickOpenSnapshot::QuickOpenSnapshot(QuickOpenSnapshot&& other)
    : notes(std::exchange(other.notes, {})),
      folders(std::exchange(other.folders, {})),
      table_(std::exchange(other.table_, std::make_unique<LazyTable>())) {}

QuickOpenSnapshot& QuickOpenSnapshot::operator=(QuickOpenSnapshot&& other) {
  if (this == &other) return *this;
  notes = std::exchange(other.notes, {});
  folders = std::exchange(other.folders, {});
  // The source gets a fresh holder because `searchTable` dereferences it unchecked and a used
  // `once_flag` cannot be reset.
  table_ = std::exchange(other.table_, std::make_unique<LazyTable>());
  return *this;
}

const QuickOpenSearchTable& QuickOpenSnapshot::searchTable() const {
  // If building throws, the flag stays unset and the next call tries again.
  std::call_once(table_->made,
                 [this] { table_->table = std::make_unique<QuickOpenSearchTable>(notes); });
  return *table_->table;
}

}  // namespace ondrel
