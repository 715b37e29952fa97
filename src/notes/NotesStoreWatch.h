#pragma once
// Whether the Notes store changed since it was last looked at, without reading it: one read-only
// connection stays open on the store file, and SQLite's data version on it (which moves whenever
// another connection, in any process, commits to the file) together with the file's identity (a
// store replaced by another file is another store) name one state of the store.
//
// Thread-safe (one lock); blocking: call it off the main executor.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

#include "notes/NotesDatabaseAccess.h"

struct sqlite3;

namespace ondrel {

class NotesStoreWatch {
 public:
  struct Version {
    std::filesystem::path file;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t opening = 0;  // which opening of the watch's connection read `dataVersion`
    std::int64_t dataVersion = 0;
    bool operator==(const Version&) const = default;
  };

  NotesStoreWatch() = default;
  ~NotesStoreWatch();
  NotesStoreWatch(const NotesStoreWatch&) = delete;
  NotesStoreWatch& operator=(const NotesStoreWatch&) = delete;

  // The store's version now, through the grant; nothing when the grant does not resolve, no store
  // file is there or it does not open (a caller then reads the store every time). Never throws.
  std::optional<Version> current(const std::optional<NotesBookmarkData>& bookmarkData);

 private:
  void close();

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  std::filesystem::path file_;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  std::uint64_t openings_ = 0;
};

}  // namespace ondrel
