/*
 * Answers whether a store file changed by pairing its identity with SQLite's data version, read
 * over a connection kept between calls. Each call resolves the grant, stats the file, reopens if
 * path, device or inode moved, then reads the version. Failures along that path close the
 * connection, so the next call starts with a new opening.
 */
#include "notes/NotesStoreWatch.h"

#include <sqlite3.h>
#include <sys/stat.h>

namespace ondrel {

NotesStoreWatch::~NotesStoreWatch() { close(); }

void NotesStoreWatch::close() {
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = nullptr;
}

std::optional<NotesStoreWatch::Version> NotesStoreWatch::current(
    const std::optional<NotesBookmarkData>& bookmarkData) {
  std::lock_guard lock(mutex_);
  NotesDatabaseAccess access;
  try {
    access = NotesDatabaseAccess::resolve(bookmarkData);
  } catch (...) {
    close();
    return std::nullopt;
  }
  struct AccessEnd {
    NotesDatabaseAccess& access;
    ~AccessEnd() {
      if (access.stopAccessing) access.stopAccessing();
    }
  } accessEnd{access};
  struct stat status {};
  if (::stat(access.databaseURL.c_str(), &status) != 0) {
    close();
    return std::nullopt;
  }
  const auto device = static_cast<std::uint64_t>(status.st_dev);
  const auto inode = static_cast<std::uint64_t>(status.st_ino);
  // While the connection is open its file cannot be freed, so a replacing file never has the
  // same identity as the one watched.
  if (db_ == nullptr || file_ != access.databaseURL || device != device_ || inode != inode_) {
    close();
    // A failed open can still hand back a handle, which is why that branch closes too.
    if (sqlite3_open_v2(access.databaseURL.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
      close();
      return std::nullopt;
    }
    file_ = access.databaseURL;
    device_ = device;
    inode_ = inode;
    // Data versions compare only within one connection, so the opening count keeps equal numbers
    // from two openings apart.
    ++openings_;
  }
  sqlite3_stmt* statement = nullptr;
  std::optional<std::int64_t> dataVersion;
  if (sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    dataVersion = sqlite3_column_int64(statement, 0);
  }
  // An unfinalized statement would make sqlite3_close refuse.
  sqlite3_finalize(statement);
  if (!dataVersion) {
    close();
    return std::nullopt;
  }
  return Version{file_, device_, inode_, openings_, *dataVersion};
}

}  // namespace ondrel
