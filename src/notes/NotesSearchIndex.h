#pragma once
// The notes query tool's full-text index: the folded title and text of every unlocked note of the
// notes index, in a trigram index of a private temporary SQLite database (never the Notes store),
// so that a query tries only the notes that hold every three-character piece of its terms instead
// of scanning the whole library. It follows the notes index's snapshots: a new snapshot re-indexes
// only the notes whose folded texts changed, and forgets the notes that are gone.
//
// Thread-safe (one lock); blocking: call it off the main executor.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "notes/QuickOpenSnapshot.h"

struct sqlite3;

namespace ondrel {

class NotesSearchIndex {
 public:
  // Throws NotesDatabaseError.databaseUnavailable when the private database cannot be made.
  NotesSearchIndex();
  ~NotesSearchIndex();
  NotesSearchIndex(const NotesSearchIndex&) = delete;
  NotesSearchIndex& operator=(const NotesSearchIndex&) = delete;

  // The indexes (ascending) of the snapshot's unlocked notes that may hold every folded term (a
  // superset of those that do), after bringing the index to the snapshot; nothing when no term is
  // three characters long, which a trigram cannot narrow.
  std::optional<std::vector<std::size_t>> candidates(
      const std::shared_ptr<const QuickOpenSnapshot>& snapshot,
      const std::vector<std::string>& foldedTerms);

  // The index's query for the terms: every distinct trigram of every term of three characters or
  // more, each quoted; empty when there is none.
  static std::string matchExpression(const std::vector<std::string>& foldedTerms);

 private:
  struct Entry {
    std::int64_t row = 0;
    std::shared_ptr<const QuickOpenSearchKeys> keys;  // the texts the row was indexed with
    std::uint64_t generation = 0;
  };
  void sync(const std::shared_ptr<const QuickOpenSnapshot>& snapshot);

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, Entry> byID_;
  std::int64_t nextRow_ = 1;
  std::uint64_t generation_ = 0;
  // The snapshot last brought in, and the note index of each row in it.
  std::weak_ptr<const QuickOpenSnapshot> synced_;
  std::vector<std::uint32_t> noteOfRow_;
};

}  // namespace ondrel
