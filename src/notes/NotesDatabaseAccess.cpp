/*
 * Opens the Notes store read-only for one read at a time and turns failures into errors a user can
 * be told. A read resolves the folder grant, checks that the file exists, opens a connection, runs
 * the caller's function and unwinds in reverse. A NotesDatabaseError from that function is
 * examined while the connection is still open, to tell an unsupported store from an empty, foreign
 * or damaged file. The location used without a grant is process-wide state.
 */
#include "notes/NotesDatabaseAccess.h"

#include <sqlite3.h>

#include <fstream>
#include <system_error>

#include "platform/Files.h"
#include "platform/Localization.h"

namespace ondrel {

NotesDatabaseError::NotesDatabaseError(Case kind, std::string message)
    : kind_(kind), message_(std::move(message)) {
  setUserText(errorDescription());
}

// SQLite's own wording selects the text: a missing table or column is reported as an unsupported
// version, and other messages are appended as they are.
std::string notesDatabaseReadFailureText(const std::string& message) {
  if (message.starts_with("no such column") || message.starts_with("no such table"))
    return platform::localized("This Apple Notes database version is not supported.");
  return platform::localized("Ondrel could not read the Apple Notes database: ") + message;
}

std::string NotesDatabaseError::errorDescription() const {
  return notesDatabaseReadFailureText(message_);
}

const std::filesystem::path& NotesDatabaseAccess::notesContainerURL() {
  static const std::filesystem::path url =
      platform::Files::homeDirectory() / "Library/Group Containers/group.com.apple.notes";
  return url;
}

namespace {
std::optional<std::filesystem::path>& databaseURLOverride() {
  static std::optional<std::filesystem::path> url;
  return url;
}
}  // namespace

const std::filesystem::path& NotesDatabaseAccess::defaultDatabaseURL() {
  // The override is looked up on each call, while the container's path is computed once. The
  // returned reference may point into the override, so it must not be kept across
  // `useDatabaseURL`.
  if (const auto& chosen = databaseURLOverride()) return *chosen;
  static const std::filesystem::path url = notesContainerURL() / kDatabaseFileName;
  return url;
}

void NotesDatabaseAccess::useDatabaseURL(std::optional<std::filesystem::path> url) {
  databaseURLOverride() = std::move(url);
}

NotesDatabaseAccess NotesDatabaseAccess::resolve(
    const std::optional<NotesBookmarkData>& bookmarkData) {
  if (!bookmarkData) return {defaultDatabaseURL(), [] {}};
  auto resolved = platform::FolderGrant::resolveBookmarkData(*bookmarkData);
  if (!resolved) throw resolved.error();
  // A stale grant is used unchanged: `isStale` is read and ignored.
  const std::filesystem::path url = resolved->url;
  const bool started = platform::FolderGrant::startAccessing(url);
  NotesDatabaseAccess access;
  // The grant may name the store file itself or its folder; the file name is appended only when
  // the path does not already end in it.
  access.databaseURL =
      url.filename() == kDatabaseFileName ? url : url / std::string(kDatabaseFileName);
  // Ends access on the granted URL, not on the store path, and only if the start succeeded, so
  // that starts and stops stay balanced.
  access.stopAccessing = [started, url] {
    if (started) platform::FolderGrant::stopAccessing(url);
  };
  return access;
}

namespace {

bool fileExists(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload does not throw: a path that cannot be examined counts as missing.
  return std::filesystem::exists(path, ec);
}

// Ends the grant's access when the read leaves by any path.
struct AccessScope {
  NotesDatabaseAccess access;
  ~AccessScope() {
    if (access.stopAccessing) access.stopAccessing();
  }
};

struct HandleScope {
  sqlite3* db = nullptr;
  // SQLite can hand back a handle even when opening fails, and that one needs closing too.
  ~HandleScope() {
    if (db != nullptr) sqlite3_close(db);
  }
};

}  // namespace

namespace {

bool hasNotesTable(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT 1 FROM sqlite_master WHERE type = 'table' AND "
                         "name = 'ZICCLOUDSYNCINGOBJECT' COLLATE NOCASE LIMIT 1",
                         -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return true;  // the schema cannot be read: nothing more is known than the first error
  }
  const bool found = sqlite3_step(statement) == SQLITE_ROW;
  sqlite3_finalize(statement);
  return found;
}

bool hasSQLiteHeader(const std::filesystem::path& file) {
  // The length is given because the header ends in a NUL byte, which would otherwise be left out.
  constexpr std::string_view kHeader("SQLite format 3\0", 16);
  std::string start(kHeader.size(), '\0');
  std::ifstream in(file, std::ios::binary);
  in.read(start.data(), static_cast<std::streamsize>(start.size()));
  return in.gcount() == static_cast<std::streamsize>(kHeader.size()) && start == kHeader;
}

// A read's failure with its cause named: SQLite says "no such table" of any file without the
// notes table and "file is not a database" of any file that is no SQLite database, neither of
// which is a store of another Notes version.
NotesDatabaseError classifiedFailure(const NotesDatabaseError& error, sqlite3* db,
                                     const std::filesystem::path& file) {
  const std::string& message = error.message();
  std::error_code ec;
  // On failure file_size returns the largest value and sets `ec`, so an unreadable file is not
  // called empty.
  const bool empty = std::filesystem::file_size(file, ec) == 0 && !ec;
  if (message.starts_with("no such table") || message.starts_with("no such column")) {
    // With the table present the original error stands, and its text reports an unsupported
    // version. An empty file gets here because SQLite opens it as a database without tables.
    if (hasNotesTable(db)) return error;
    return NotesDatabaseError::databaseUnavailable(std::string(
        empty ? NotesDatabaseError::kEmptyFile : NotesDatabaseError::kNotNotesDatabase));
  }
  if (message == "file is not a database") {
    return NotesDatabaseError::databaseUnavailable(
        std::string(hasSQLiteHeader(file) ? NotesDatabaseError::kDamaged
                                          : NotesDatabaseError::kNotNotesDatabase));
  }
  if (message.starts_with("database disk image is malformed"))
    return NotesDatabaseError::databaseUnavailable(std::string(NotesDatabaseError::kDamaged));
  return error;
}

}  // namespace

std::string NotesDatabaseAccess::errorMessage(sqlite3* db) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : nullptr;
  if (message == nullptr || *message == '\0') return "unknown SQLite error";
  return message;
}

bool NotesDatabaseAccess::withOpenDatabase(const std::optional<NotesBookmarkData>& bookmarkData,
                                           const std::function<void(sqlite3*)>& read) {
  AccessScope scope{resolve(bookmarkData)};
  if (!fileExists(scope.access.databaseURL)) return false;
  HandleScope handle;
  const int status = sqlite3_open_v2(scope.access.databaseURL.c_str(), &handle.db,
                                     SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (status != SQLITE_OK || handle.db == nullptr) {
    std::string message = "authorization denied";
    if (handle.db != nullptr) message = errorMessage(handle.db);
    throw NotesDatabaseError::databaseUnavailable(std::move(message));
  }
  // The handle closes before access ends: HandleScope is destroyed first.
  try {
    // Only NotesDatabaseError is reclassified; other exceptions pass through, and both scopes
    // still unwind.
    read(handle.db);
  } catch (const NotesDatabaseError& error) {
    throw classifiedFailure(error, handle.db, scope.access.databaseURL);
  }
  return true;
}

// SQLite puts off reading the content until a statement needs it, so true means that the file
// could be opened, not that it is a database. No grant is resolved here.
bool NotesDatabaseAccess::canOpenDatabase(const std::filesystem::path& url) {
  if (!fileExists(url)) return false;
  sqlite3* db = nullptr;
  const int status = sqlite3_open_v2(url.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  if (db != nullptr) sqlite3_close(db);
  return status == SQLITE_OK;
}

}  // namespace ondrel
