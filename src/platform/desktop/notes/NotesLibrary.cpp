/*
 * Loads the accounts, folders, notes and tables of a Notes SQLite store into memory and writes
 * edits back to stores that carry the simulated app's mark. Opening checks that mark over an
 * immutable connection and only then reopens a marked store for writing; another store is read
 * once and closed. Loading goes from accounts to folders to notes to tables, because a note may
 * need its folder's account and a table needs its note. Lookups then work on memory alone. Edits
 * change memory first or along with the database, and a read-only library takes them in memory
 * only. If no store exists, a demo library can be written and opened the same way.
 */
#include "platform/desktop/notes/NotesLibrary.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>

#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/PercentEncoding.h"
#include "platform/Utf8.h"
#include "platform/async/Runtime.h"

namespace ondrel::platform::notes {
namespace {

// Seconds between Unix time and the time the store counts in: a Unix time of 978307200 is 0.0 in
// the store.
constexpr double kReferenceDateOffset = 978307200.0;

// One prepared statement with positional binds and typed column reads.
class Statement {
 public:
  // A failed prepare leaves the statement null, which finalize accepts. Statements must be gone
  // before their connection is closed, as sqlite3_close() refuses to close while one is left; that
  // is why several of them stand in blocks of their own.
  Statement(sqlite3* db, const char* sql) {
    status_ = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr);
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Tells about the prepare only until the first step(), which overwrites the status, so it has to
  // be asked before stepping.
  bool ok() const { return status_ == SQLITE_OK; }
  // Binds fill the question marks from left to right; SQLite counts them from 1, hence the
  // increment before use. The order of a bind chain must therefore match the SQL. An empty
  // optional is bound as NULL.
  Statement& bind(std::optional<std::int64_t> value) {
    value ? sqlite3_bind_int64(statement_, ++index_, *value)
          : sqlite3_bind_null(statement_, ++index_);
    return *this;
  }
  Statement& bind(double value) {
    sqlite3_bind_double(statement_, ++index_, value);
    return *this;
  }
  Statement& bind(const std::string& value) {
    // SQLITE_TRANSIENT has SQLite copy the bytes during the call, so a temporary string may be
    // bound and be gone before step().
    sqlite3_bind_text(statement_, ++index_, value.data(), static_cast<int>(value.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind(const Bytes& value) {
    sqlite3_bind_blob(statement_, ++index_, value.data(), static_cast<int>(value.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  // False means either that the rows are finished or that an error occurred. A loop over the rows
  // needs done() afterwards to tell the two apart.
  bool step() {
    status_ = sqlite3_step(statement_);
    return status_ == SQLITE_ROW;
  }
  bool done() const { return status_ == SQLITE_DONE; }
  bool isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
  std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
  std::optional<std::int64_t> optionalInteger(int column) const {
    if (isNull(column)) return std::nullopt;
    return integer(column);
  }
  double real(int column) const { return sqlite3_column_double(statement_, column); }
  // NULL becomes an empty string. The text is fetched before its length because fetching may
  // convert the value and change its size in bytes.
  std::string text(int column) const {
    const auto* data = sqlite3_column_text(statement_, column);
    if (data == nullptr) return {};
    return decodeUTF8Lossy(
        std::string_view(reinterpret_cast<const char*>(data),
                         static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))));
  }
  std::optional<Bytes> blob(int column) const {
    if (isNull(column)) return std::nullopt;
    // An empty blob may come back as a null pointer with length 0, which makes empty Bytes; only
    // SQL NULL gives nullopt.
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
    return Bytes(data, data + sqlite3_column_bytes(statement_, column));
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
  int status_ = SQLITE_OK;
  int index_ = 0;
};

// The connection is null if SQLite could not even allocate it. The message belongs to the latest
// call on the connection, so it has to be read before any other call.
NotesLibraryError errorOf(sqlite3* db, const std::string& what) {
  return {what + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory")};
}

// A read of the store: a name the store does not have means another version of it.
NotesLibraryError readErrorOf(sqlite3* db, const std::string& what) {
  // SQLite reports both cases under its general error code, so the wording of the message is what
  // tells them apart.
  const std::string message = db != nullptr ? sqlite3_errmsg(db) : "";
  if (message.starts_with("no such column") || message.starts_with("no such table"))
    return {std::string(NotesLibraryError::kUnsupportedVersion)};
  return errorOf(db, what);
}

// Builds a demo note paragraph by paragraph.
class DemoNote {
 public:
  DemoNote& paragraph(std::u16string_view text, ParagraphAttributes paragraph = {},
                      CharacterAttributes character = {}) {
    // The line break is added when the next paragraph comes and carries the attributes of the one
    // before it, since it ends that paragraph. The last paragraph thus has no line break behind
    // it.
    if (document_.length() > 0) document_.replace({document_.length(), 0}, u"\n", last_);
    TextAttributes attributes{paragraph, character};
    document_.replace({document_.length(), 0}, text, attributes);
    last_ = attributes;
    return *this;
  }
  // Character attributes for the first occurrence of `part` in the text.
  DemoNote& format(std::u16string_view part, CharacterAttributes character) {
    // If the text does not occur, the loop does not run at all. The positions are UTF-16 units, as
    // the document counts them.
    const auto at = document_.text().find(part);
    for (std::size_t i = at; at != std::u16string::npos && i < at + part.size(); ++i)
      document_.setCharacterAttributes(i, character);
    return *this;
  }
  NoteDocument document() const { return document_; }

 private:
  NoteDocument document_;
  TextAttributes last_;
};

// `file` read-only as an unchangeable file: SQLite takes no locks and creates no file beside it.
bool openImmutable(const std::filesystem::path& file, sqlite3** db) {
  // The path becomes part of a URI, so it is made absolute and encoded; otherwise a question mark
  // in a file name would begin the parameters.
  const std::string uri =
      "file:" + percentEncoded(std::filesystem::absolute(file).string(), "/") + "?immutable=1";
  // SQLite usually hands out a connection even when opening fails, so the caller has to close it
  // in both cases.
  return sqlite3_open_v2(uri.c_str(), db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) ==
         SQLITE_OK;
}

}  // namespace

// Closing a null connection does nothing, so this also holds for a foreign library whose
// connection open() has closed already.
NotesLibrary::~NotesLibrary() { sqlite3_close(db_); }

bool NotesLibrary::isOwnLibrary(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return false;
  sqlite3* db = nullptr;
  std::int32_t applicationID = 0;
  if (openImmutable(file, &db)) {
    Statement pragma(db, "PRAGMA application_id");
    if (pragma.ok() && pragma.step()) applicationID = static_cast<std::int32_t>(pragma.integer(0));
  }
  sqlite3_close(db);
  return applicationID == NoteStoreWriter::kSimulatedNotesApplicationID;
}

std::expected<std::unique_ptr<NotesLibrary>, NotesLibraryError> NotesLibrary::open(
    const std::filesystem::path& file) {
  // The library owns the connection from here on, so each early return below closes it through the
  // destructor, after the error text has been read from it.
  std::unique_ptr<NotesLibrary> library(new NotesLibrary());
  library->file_ = file;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec))
    return std::unexpected(NotesLibraryError{"no store at " + file.string()});
  // Look at the mark on an immutable connection first, so a foreign store is never opened for
  // writing at all and nothing (no -wal, -shm or -journal) is created beside it.
  if (!openImmutable(file, &library->db_)) {
    return std::unexpected(errorOf(library->db_, "could not open the store"));
  }
  std::int32_t applicationID = 0;
  {
    // The block ends the statement before the connection is closed further down.
    Statement pragma(library->db_, "PRAGMA application_id");
    if (pragma.ok() && pragma.step()) applicationID = static_cast<std::int32_t>(pragma.integer(0));
  }
  library->readOnly_ = applicationID != NoteStoreWriter::kSimulatedNotesApplicationID;
  if (library->readOnly_) {
    // Everything is read into memory now; a foreign store is not held open.
    auto loaded = library->loadForeign();
    // Closed whether loading worked or not. With db_ null, later edits stay in memory.
    sqlite3_close(library->db_);
    library->db_ = nullptr;
    if (!loaded) return std::unexpected(loaded.error());
    return library;
  }
  // The first connection was opened read-only and immutable, so it can neither write nor notice
  // changes by others. It is replaced, not reused.
  sqlite3_close(library->db_);
  library->db_ = nullptr;
  // Without the create flag, a file that vanished since the check is reported as an error and not
  // replaced by an empty database.
  if (sqlite3_open_v2(file.c_str(), &library->db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    return std::unexpected(errorOf(library->db_, "could not open the store for writing"));
  }
  // Other processes read while Notes writes; wait for their short read locks.
  sqlite3_busy_timeout(library->db_, 5000);
  if (auto loaded = library->load(); !loaded) return std::unexpected(loaded.error());
  return library;
}

std::expected<void, NotesLibraryError> NotesLibrary::loadForeign() {
  // An immutable connection reads the store file alone. A store copied while Notes ran keeps its
  // latest changes in the -wal beside it; those are read from a private copy of both, where
  // SQLite may add its -shm, so that nothing of the user's copy is left out or written to.
  std::error_code ec;
  const std::filesystem::path wal = file_.string() + "-wal";
  // file_size sets the error code when there is no -wal. A missing or empty one holds no changes,
  // so the immutable connection already sees everything.
  if (std::filesystem::file_size(wal, ec) == 0 || ec) return load();
  auto folder = Files::makePrivateTemporaryDirectory("notes-store-");
  if (!folder) return std::unexpected(NotesLibraryError{folder.error().message});
  // Removes the copy on every way out of this function, including a failed copy or load. By then
  // load() has taken what it needs into memory.
  struct Removal {
    std::filesystem::path folder;
    ~Removal() {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  } removal{*folder};
  const std::filesystem::path copy = *folder / "NoteStore.sqlite";
  std::filesystem::copy_file(file_, copy, ec);
  // SQLite finds the log only under the database's own name with -wal added, so the copy has to
  // keep that pairing.
  if (!ec) std::filesystem::copy_file(wal, copy.string() + "-wal", ec);
  if (ec) return std::unexpected(NotesLibraryError{"could not copy the store: " + ec.message()});
  sqlite3_close(db_);
  db_ = nullptr;
  // Opened without the immutable flag, since an immutable connection would ignore the copied -wal.
  if (sqlite3_open_v2(copy.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    return std::unexpected(errorOf(db_, "could not open the store"));
  }
  return load();
}

std::expected<std::unique_ptr<NotesLibrary>, NotesLibraryError> NotesLibrary::openOrCreate(
    const std::filesystem::path& file) {
  std::error_code ec;
  // Only a missing file leads to the demo library; a file that exists is left as it is, even if
  // open() then rejects it.
  if (!std::filesystem::exists(file, ec)) {
    // writeDemoLibrary() returns nothing, so an exception is its only way to report a failure, and
    // it is turned into the error type of this interface here.
    try {
      if (file.has_parent_path()) {
        if (auto created = Files::createDirectories(file.parent_path()); !created) {
          return std::unexpected(NotesLibraryError{created.error().message});
        }
      }
      writeDemoLibrary(file);
    } catch (const std::exception& error) {
      return std::unexpected(NotesLibraryError{error.what()});
    }
  }
  return open(file);
}

std::expected<void, NotesLibraryError> NotesLibrary::load() {
  {
    Statement metadata(db_, "SELECT Z_UUID FROM Z_METADATA LIMIT 1");
    // A store without this row still loads; storeUUID_ then keeps its initial value.
    if (metadata.ok() && metadata.step()) storeUUID_ = metadata.text(0);
  }
  Statement maxKey(db_, "SELECT MAX(Z_PK) FROM ZICCLOUDSYNCINGOBJECT");
  // The first use of the central table, and so the test whether this is a Notes store at all.
  if (!maxKey.ok()) return std::unexpected(errorOf(db_, "not a Notes store"));
  // MAX over an empty table still gives one row, holding NULL, which reads as 0, so the first key
  // is 1. If the highest key is 41, the next is 42.
  if (maxKey.step()) nextKey_ = maxKey.integer(0) + 1;
  {
    Statement maxData(db_, "SELECT MAX(Z_PK) FROM ZICNOTEDATA");
    // The note bodies have keys of their own. If their table is missing, nextNoteDataKey_ keeps
    // its initial value and loading goes on.
    if (maxData.ok() && maxData.step()) nextNoteDataKey_ = maxData.integer(0) + 1;
  }
  // Stores of other Notes versions name some columns otherwise (the numbered relationship and
  // date columns move between versions): what this one has is read, what it lacks is taken as
  // unknown, and such a library is said to be of another version and never written to.
  std::set<std::string> columns;
  {
    // Names are compared in upper case, as SQLite ignores case in column names while the set does
    // not.
    Statement names(db_, "SELECT upper(name) FROM pragma_table_info('ZICCLOUDSYNCINGOBJECT')");
    while (names.step()) columns.insert(names.text(0));
  }
  for (const char* required : {"Z_PK", "ZTITLE1", "ZTITLE2", "ZFOLDER"}) {
    if (!columns.contains(required))
      return std::unexpected(
          NotesLibraryError{std::string(NotesLibraryError::kUnsupportedVersion)});
  }
  // Gives the SQL for a column or for its absence, and notes the absence as a side effect.
  // column("note.", "ZISPINNED", "0") gives "note.ZISPINNED" or "0". One missing column asked for
  // here is enough to make the whole library read-only, so a column that may rightly be absent has
  // to be tested apart, like the user record name.
  auto column = [&](std::string_view alias, const std::string& name, std::string_view absent) {
    if (columns.contains(name)) return std::string(alias) + name;
    otherVersion_ = true;
    return std::string(absent);
  };
  // A store without the user record name column (older versions) has accounts without one.
  const std::string userRecordName =
      columns.contains("ZUSERRECORDNAME") ? "ZUSERRECORDNAME" : "NULL";
  // Accounts, folders and notes share one table, and a row counts as an account if it has a name
  // and neither title. Where the name column is missing, the condition becomes NULL IS NOT NULL
  // and no row matches.
  Statement accounts(db_, ("SELECT Z_PK, " + column("", "ZNAME", "NULL") + ", COALESCE(" +
                           column("", "ZIDENTIFIER", "NULL") + ", ''), COALESCE(" + userRecordName +
                           ", '') FROM ZICCLOUDSYNCINGOBJECT WHERE " + column("", "ZNAME", "NULL") +
                           " IS NOT NULL AND ZTITLE1 IS NULL AND ZTITLE2 IS NULL ORDER BY Z_PK")
                              .c_str());
  while (accounts.step())
    accounts_.push_back(
        {accounts.integer(0), accounts.text(1), accounts.text(2), accounts.text(3)});
  // The owner is preferred as the account, with ZACCOUNT4 as the second choice. The deletion mark
  // goes through COALESCE because comparing NULL with 1 gives NULL, which would drop every row
  // without a mark.
  Statement folders(db_,
                    ("SELECT Z_PK, ZTITLE2, COALESCE(" + column("", "ZOWNER", "NULL") + ", " +
                     column("", "ZACCOUNT4", "NULL") + "), " + column("", "ZPARENT", "NULL") +
                     ", COALESCE(" + column("", "ZFOLDERTYPE", "0") +
                     ", 0) FROM ZICCLOUDSYNCINGOBJECT WHERE ZTITLE2 IS NOT NULL AND COALESCE(" +
                     column("", "ZMARKEDFORDELETION", "0") + ", 0) != 1 ORDER BY Z_PK")
                        .c_str());
  if (!folders.ok()) return std::unexpected(readErrorOf(db_, "could not read the folders"));
  while (folders.step()) {
    folders_.push_back({folders.integer(0), folders.text(1), folders.optionalInteger(2),
                        folders.optionalInteger(3), static_cast<FolderKind>(folders.integer(4))});
  }
  // Asked beforehand because naming a missing table would make the whole notes query fail. Without
  // the table the body is selected as NULL, and the notes still appear.
  const bool hasNoteData = [&] {
    Statement probe(db_,
                    "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'ZICNOTEDATA'");
    return probe.ok() && probe.step();
  }();
  const std::string noteData = column("note.", "ZNOTEDATA", "NULL");
  const std::string notesQuery =
      "SELECT note.Z_PK, " + column("note.", "ZIDENTIFIER", "NULL") + ", note.ZFOLDER, " +
      column("note.", "ZACCOUNT7", "NULL") + ", note.ZTITLE1, COALESCE(" +
      column("note.", "ZISPASSWORDPROTECTED", "0") + ", 0), COALESCE(" +
      column("note.", "ZISPINNED", "0") + ", 0), COALESCE(" +
      column("note.", "ZCREATIONDATE3", "NULL") + ", 0), COALESCE(" +
      column("note.", "ZMODIFICATIONDATE1", "NULL") + ", 0), " + noteData + ", " +
      column("note.", "ZSNIPPET", "NULL") + ", " +
      (hasNoteData ? "data.ZDATA FROM ZICCLOUDSYNCINGOBJECT AS note LEFT JOIN ZICNOTEDATA AS data "
                     "ON data.Z_PK = " +
                         noteData + " "
                   : std::string("NULL FROM ZICCLOUDSYNCINGOBJECT AS note ")) +
      "WHERE note.ZTITLE1 IS NOT NULL AND note.ZFOLDER IS NOT NULL AND COALESCE(" +
      column("note.", "ZMARKEDFORDELETION", "0") + ", 0) != 1 ORDER BY note.Z_PK";
  Statement notes(db_, notesQuery.c_str());
  if (!notes.ok()) return std::unexpected(readErrorOf(db_, "could not read the notes"));
  const bool noteAccounts = columns.contains("ZACCOUNT7");
  while (notes.step()) {
    NotesNote note;
    note.key = notes.integer(0);
    // A note without an identifier gets one made from its key.
    note.identifier =
        notes.isNull(1) ? NoteStoreWriter::generatedNoteIdentifier(note.key) : notes.text(1);
    // Not NULL here, since the query leaves out notes without a folder.
    note.folder = notes.integer(2);
    note.account = notes.optionalInteger(3);
    // Without the note's own account column, its folder's account is the note's.
    if (const auto* folder = this->folder(note.folder); !noteAccounts && folder)
      note.account = folder->account;
    note.title = notes.text(4);
    note.passwordProtected = notes.integer(5) != 0;
    note.pinned = notes.integer(6) != 0;
    note.createdAt = notes.real(7);
    note.modifiedAt = notes.real(8);
    // Stays empty if the note has no body row, and save() then inserts one.
    note.noteDataKey = notes.optionalInteger(9);
    const auto blob = notes.blob(11);
    const auto body = blob ? NoteBodyReader::decode(*blob) : std::nullopt;
    if (body) {
      note.document = NoteDocument::fromBody(*body);
    } else {
      // A body this Notes cannot read shows what the list shows: the title and the preview.
      std::string text = note.title;
      if (!notes.isNull(10)) text += "\n" + notes.text(10);
      note.document = NoteDocument(utf16FromUTF8(text));
    }
    notes_.push_back(std::move(note));
  }
  // The loop also ends on an error in the middle of the rows; without this test a partly read
  // store would pass for a complete one.
  if (!notes.done()) return std::unexpected(readErrorOf(db_, "could not read the notes"));
  // Set only now, because column() may find a missing name as late as the notes query.
  if (otherVersion_) readOnly_ = true;
  // Tables are tied to their notes by these two columns. Without them the library loads with no
  // tables, and that is not an error.
  if (!columns.contains("ZNOTE") || !columns.contains("ZIDENTIFIER")) return {};
  return loadTables(columns);
}

std::expected<void, NotesLibraryError> NotesLibrary::loadTables(
    const std::set<std::string>& columns) {
  // Finds the note of each attachment row without a search through all notes. The loop below
  // changes notes in place and adds none, so the pointers stay good.
  std::map<std::int64_t, NotesNote*> byKey;
  for (auto& note : notes_) byKey[note.key] = &note;
  // Attachment rows carry their table document in either column, as the readers take them.
  auto present = [&](const char* name) {
    return columns.contains(name) ? std::string(name) : std::string("NULL");
  };
  // If both columns are missing, this is COALESCE(NULL, NULL), so the IS NOT NULL condition below
  // rejects each row and no table is read.
  const std::string data =
      "COALESCE(" + present("ZMERGEABLEDATA1") + ", " + present("ZMERGEABLEDATA") + ")";
  Statement rows(
      db_, ("SELECT ZNOTE, ZIDENTIFIER, " + data +
            " FROM ZICCLOUDSYNCINGOBJECT WHERE ZNOTE IS NOT NULL AND ZIDENTIFIER IS "
            "NOT NULL AND COALESCE(" +
            present("ZMARKEDFORDELETION") + ", 0) != 1 AND " + data + " IS NOT NULL ORDER BY Z_PK")
               .c_str());
  if (!rows.ok()) return std::unexpected(readErrorOf(db_, "could not read the tables"));
  while (rows.step()) {
    const auto found = byKey.find(rows.integer(0));
    // The attachment belongs to a note that load() left out, such as one marked for deletion.
    if (found == byKey.end()) continue;
    NotesNote& note = *found->second;
    const std::string identifier = rows.text(1);
    const auto data = rows.blob(2);
    if (auto table = data ? NoteTableReader::decode(*data) : std::nullopt) {
      // An identifier may occur in more than one row. A readable row wins over a damaged one in
      // either order, and of two readable rows the later one stays.
      note.tables[identifier] = std::move(*table);
      note.damagedTables.erase(identifier);
    } else if (!note.tables.contains(identifier)) {
      note.damagedTables.insert(identifier);
    }
  }
  if (!rows.done()) return std::unexpected(readErrorOf(db_, "could not read the tables"));
  return {};
}

std::expected<void, NotesLibraryError> NotesLibrary::saveTables(NotesNote& note) {
  // Runs inside the transaction of save(), which rolls back on an error and clears the set only
  // after the commit. A failed save thus keeps the tables marked as changed.
  for (const auto& identifier : note.changedTables) {
    const auto table = note.tables.find(identifier);
    // An identifier without a table in memory has nothing to write.
    if (table == note.tables.end()) continue;
    const Bytes data = NoteStoreWriter::encodeTable(table->second);
    // The data goes into the column that loadTables() looks at first, so it takes precedence over
    // anything left in the other one.
    Statement update(db_,
                     "UPDATE ZICCLOUDSYNCINGOBJECT SET ZMERGEABLEDATA1 = ?, Z_OPT = Z_OPT + 1 "
                     "WHERE ZIDENTIFIER = ? "
                     "AND ZNOTE = ?");
    update.bind(data).bind(identifier).bind(note.key);
    update.step();
    if (!update.done()) return std::unexpected(errorOf(db_, "could not save the table"));
    // The count of changed rows shows whether the table had a row already. With 0 it is a new
    // table, and a row is inserted for it.
    if (sqlite3_changes(db_) > 0) continue;
    Statement insert(db_,
                     "INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, Z_ENT, Z_OPT, ZIDENTIFIER, "
                     "ZTYPEUTI, ZNOTE, ZNOTE1, ZMERGEABLEDATA1, ZMARKEDFORDELETION) "
                     "VALUES (?, 5, 1, ?, 'com.apple.notes.table', ?, ?, ?, 0)");
    insert.bind(nextKey_).bind(identifier).bind(note.key).bind(note.key).bind(data);
    insert.step();
    if (!insert.done()) return std::unexpected(errorOf(db_, "could not save the table"));
    // Counted up only after the insert worked. If the transaction is rolled back later, a key is
    // skipped but none is used twice.
    ++nextKey_;
  }
  return {};
}

std::expected<void, NotesLibraryError> NotesLibrary::execute(const std::string& sql) {
  // SQLite allocates this text, so it is copied into the result first and then given back with
  // sqlite3_free().
  char* error = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    NotesLibraryError result{error != nullptr ? error : "unknown SQLite error"};
    sqlite3_free(error);
    return std::unexpected(result);
  }
  return {};
}

std::string NotesLibrary::noteID(const NotesNote& note) const {
  return NoteStoreWriter::noteID(storeUUID_, note.key);
}

std::string NotesLibrary::folderID(const NotesFolder& folder) const {
  return NoteStoreWriter::folderID(storeUUID_, folder.key);
}

NotesNote* NotesLibrary::note(std::int64_t key) {
  for (auto& note : notes_) {
    if (note.key == key) return &note;
  }
  return nullptr;
}

const NotesNote* NotesLibrary::note(std::int64_t key) const {
  // Shares the search with the non-const version, which changes nothing; the result is const
  // again.
  return const_cast<NotesLibrary*>(this)->note(key);
}

NotesNote* NotesLibrary::noteWithID(const std::string& id) {
  for (auto& note : notes_) {
    // The ID is built from the store's UUID and the note's key for each comparison, so it needs no
    // storage and always fits the loaded store.
    if (noteID(note) == id) return &note;
  }
  return nullptr;
}

NotesNote* NotesLibrary::noteWithIdentifier(const std::string& identifier) {
  for (auto& note : notes_) {
    if (note.identifier == identifier) return &note;
  }
  return nullptr;
}

const NotesFolder* NotesLibrary::folder(std::int64_t key) const {
  for (const auto& folder : folders_) {
    if (folder.key == key) return &folder;
  }
  return nullptr;
}

const NotesAccount* NotesLibrary::accountForLinkOwner(std::string_view owner) const {
  // Accounts without a user record name or identifier hold an empty string there, so an empty
  // owner would match the first of them.
  if (owner.empty()) return nullptr;
  for (const auto& account : accounts_) {
    // An owner may be given in either form, so both are compared; the first account that fits is
    // returned.
    if (account.userRecordName == owner || account.identifier == owner) return &account;
  }
  return nullptr;
}

const NotesAccount* NotesLibrary::account(std::int64_t key) const {
  for (const auto& account : accounts_) {
    if (account.key == key) return &account;
  }
  return nullptr;
}

// The pointers lead into notes_, so the result should be built anew after notes are added.
std::vector<const NotesNote*> NotesLibrary::notesInFolder(std::int64_t folderKey) const {
  std::vector<const NotesNote*> result;
  for (const auto& note : notes_) {
    if (note.folder == folderKey) result.push_back(&note);
  }
  // Pinned notes come first, and within each group the latest change does: a pinned note from last
  // week stands above an unpinned one from today. The stable sort leaves notes with equal times in
  // their loaded order.
  std::stable_sort(result.begin(), result.end(), [](const NotesNote* a, const NotesNote* b) {
    if (a->pinned != b->pinned) return a->pinned;
    return a->modifiedAt > b->modifiedAt;
  });
  return result;
}

std::expected<void, NotesLibraryError> NotesLibrary::save(NotesNote& note, double modifiedAt) {
  // Title and time change in memory before anything is written, so they also change for a
  // read-only library, which then returns success without touching a database.
  note.title = note.document.title();
  note.modifiedAt = modifiedAt;
  if (readOnly_ || db_ == nullptr) return {};
  // Takes the write lock at once. If another process holds it, the save fails here after the busy
  // timeout and not halfway through its statements.
  if (auto begun = execute("BEGIN IMMEDIATE"); !begun) return begun;
  auto fail = [&](const std::string& what) {
    // The message must be read before the rollback, which would replace it with its own outcome.
    auto error = errorOf(db_, what);
    (void)execute("ROLLBACK");
    return std::unexpected(error);
  };
  const Bytes body = NoteStoreWriter::encodeNoteBody(note.document.toBody());
  // A note that was loaded or saved with a body has its key and updates that row; a new one
  // inserts a row.
  if (note.noteDataKey) {
    Statement update(db_, "UPDATE ZICNOTEDATA SET ZDATA = ?, Z_OPT = Z_OPT + 1 WHERE Z_PK = ?");
    update.bind(body).bind(note.noteDataKey);
    update.step();
    if (!update.done()) return fail("could not save the note body");
  } else {
    Statement insert(db_,
                     "INSERT INTO ZICNOTEDATA (Z_PK, Z_ENT, Z_OPT, ZNOTE, ZDATA) "
                     "VALUES (?, 10, 1, ?, ?)");
    insert.bind(nextNoteDataKey_).bind(note.key).bind(body);
    insert.step();
    if (!insert.done()) return fail("could not save the note body");
    // Has to be set before the update below, which stores it in the note's row. load() finds the
    // body through that link.
    note.noteDataKey = nextNoteDataKey_++;
  }
  // The title and preview repeat what is in the body, so that the list, and a reader that cannot
  // decode the body, have something to show.
  Statement row(db_,
                "UPDATE ZICCLOUDSYNCINGOBJECT SET ZTITLE1 = ?, ZSNIPPET = ?, "
                "ZMODIFICATIONDATE1 = ?, ZNOTEDATA = ?, Z_OPT = Z_OPT + 1 WHERE Z_PK = ?");
  row.bind(note.title)
      .bind(note.document.snippet())
      .bind(modifiedAt)
      .bind(note.noteDataKey)
      .bind(note.key);
  row.step();
  if (!row.done()) return fail("could not save the note");
  // This error already carries its own message, so only the rollback is left to do.
  if (auto tables = saveTables(note); !tables) {
    (void)execute("ROLLBACK");
    return std::unexpected(tables.error());
  }
  // A failed commit can leave the transaction open, so it is rolled back like any other failure.
  if (auto committed = execute("COMMIT"); !committed) return fail("could not save the note");
  // Only now are the tables certain to be in the store; cleared earlier, a failed save would lose
  // track of them.
  note.changedTables.clear();
  return {};
}

std::expected<std::int64_t, NotesLibraryError> NotesLibrary::addNote(std::int64_t folderKey,
                                                                     NoteDocument document,
                                                                     double now) {
  NotesNote note;
  // Folders and attachments draw on the same counter because their rows share one table with the
  // notes.
  note.key = nextKey_++;
  note.identifier = uuidV4String();
  note.folder = folderKey;
  // The account comes from the folder. An unknown folder leaves it empty, which is stored as NULL.
  if (const auto* f = folder(folderKey)) note.account = f->account;
  note.document = std::move(document);
  note.title = note.document.title();
  note.createdAt = now;
  note.modifiedAt = now;
  // In a read-only library the note exists in memory only, with a key that is free there.
  if (!readOnly_ && db_ != nullptr) {
    Statement insert(
        db_,
        "INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, Z_ENT, Z_OPT, ZTITLE1, ZIDENTIFIER, ZFOLDER, "
        "ZACCOUNT7, ZISPASSWORDPROTECTED, ZMARKEDFORDELETION, ZISPINNED, "
        "ZCREATIONDATE3, ZMODIFICATIONDATE1) VALUES (?, 12, 1, ?, ?, ?, ?, 0, 0, 0, ?, ?)");
    insert.bind(note.key)
        .bind(note.title)
        .bind(note.identifier)
        .bind(note.folder)
        .bind(note.account)
        .bind(now)
        .bind(now);
    insert.step();
    if (!insert.done()) return std::unexpected(errorOf(db_, "could not add the note"));
  }
  notes_.push_back(std::move(note));
  auto& added = notes_.back();
  // Writes the body. The new note has no body key yet, so save() inserts a body row and links it
  // to the row added above.
  if (auto saved = save(added, now); !saved) return std::unexpected(saved.error());
  return added.key;
}

double NotesLibrary::referenceNow() {
  const auto now = Runtime::clock().wallNow().time_since_epoch();
  // Keeps fractions of a second, so notes changed within the same second still sort in the right
  // order.
  return std::chrono::duration<double>(now).count() - kReferenceDateOffset;
}

std::expected<std::int64_t, NotesLibraryError> NotesLibrary::addFolder(std::string title,
                                                                       std::int64_t accountKey,
                                                                       double now) {
  // The key is only borrowed here and counted up once the insert has worked, so a failure leaves
  // both the counter and the folder list as they were.
  NotesFolder folder{nextKey_, std::move(title), accountKey, std::nullopt, FolderKind::regular};
  if (!readOnly_ && db_ != nullptr) {
    // The account both as owner and as ZACCOUNT4, so readers that join either find it.
    Statement insert(db_,
                     "INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, Z_ENT, Z_OPT, ZTITLE2, ZOWNER, "
                     "ZACCOUNT4, ZFOLDERTYPE, ZMARKEDFORDELETION, ZMODIFICATIONDATE1, ZIDENTIFIER) "
                     "VALUES (?, 15, 1, ?, ?, ?, 0, 0, ?, ?)");
    insert.bind(folder.key)
        .bind(folder.title)
        .bind(folder.account)
        .bind(folder.account)
        .bind(now)
        .bind("FOLDER-" + std::to_string(folder.key));
    insert.step();
    if (!insert.done()) return std::unexpected(errorOf(db_, "could not add the folder"));
  }
  ++nextKey_;
  folders_.push_back(std::move(folder));
  return folders_.back().key;
}

void NotesLibrary::writeDemoLibrary(const std::filesystem::path& file) {
  const double now = referenceNow();
  NoteStoreContents contents;
  // One counter serves the account, folders, notes and the attachment, as they share a table. The
  // account gets 1, the five folders 2 to 6, and the first note 7.
  std::int64_t key = 1;
  const std::int64_t account = key++;
  // An iCloud account's row names its user: "_" and 32 hexadecimal digits.
  std::string user = "_";
  for (const char c : uuidV4String()) {
    // tolower() is defined only for values of unsigned char and EOF, hence the inner cast.
    if (c != '-') user += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  contents.accounts.emplace_back(account, AccountRow{"iCloud", std::move(user)});
  // Returns the new key, so a folder can serve as the parent of a later one, as "Work" does for
  // "Projects".
  auto folder = [&](std::string title, std::optional<std::int64_t> parent = std::nullopt,
                    FolderKind kind = FolderKind::regular) {
    const std::int64_t k = key++;
    contents.folders.emplace_back(k, FolderRow{std::move(title), account, parent, kind, 0, now});
    return k;
  };
  const auto notesFolder = folder("Notes");
  const auto recipes = folder("Recipes");
  const auto work = folder("Work");
  const auto projects = folder("Projects", work);
  folder("Recently Deleted", std::nullopt, FolderKind::trash);

  // Shared by all notes below and counted up once for each, which gives them different times.
  int age = 0;
  auto note = [&](std::int64_t inFolder, const NoteDocument& document, bool locked = false) {
    const std::int64_t k = key++;
    NoteRow row;
    row.title = document.title();
    row.folder = inFolder;
    row.account = account;
    row.identifier = uuidV4String();
    row.snippet = document.snippet();
    row.body = NoteStoreWriter::encodeNoteBody(document.toBody());
    row.passwordProtected = locked ? 1 : 0;
    row.createdAt = now - 86400.0 * (age + 1);
    // Counts up after use, so the line above must come first. The first note was created one day
    // ago and changed just now, the second two days and one hour ago, and so on. Within a folder
    // the notes therefore list in the order they are written here.
    row.modifiedAt = now - 3600.0 * age++;
    contents.notes.emplace_back(k, std::move(row));
    return k;
  };
  using S = ParagraphStyle;
  const CharacterAttributes bold{.bold = true};
  note(notesFolder,
       DemoNote()
           .paragraph(u"Welcome to Notes", {S::title})
           .paragraph(u"Getting started", {S::heading})
           .paragraph(u"Write anything here. Select text and use the Format menu to style it.")
           .paragraph(u"Lists, checklists and tables keep things in order.")
           .paragraph(u"Good notes are short and often read.", {S::body, false, true})
           .paragraph(u"Read the guide at https://example.com/notes")
           .format(u"Format menu", bold)
           .format(u"https://example.com/notes", {.link = "https://example.com/notes"})
           .document());
  note(notesFolder, DemoNote()
                        .paragraph(u"Groceries", {S::title})
                        .paragraph(u"Milk", {S::checklist, true})
                        .paragraph(u"Eggs", {S::checklist})
                        .paragraph(u"Bread", {S::checklist})
                        .document());
  note(recipes, DemoNote()
                    .paragraph(u"Pancakes", {S::title})
                    .paragraph(u"Ingredients", {S::subheading})
                    .paragraph(u"Flour", {S::bulletedList})
                    .paragraph(u"Milk", {S::bulletedList})
                    .paragraph(u"Steps", {S::subheading})
                    .paragraph(u"Mix everything", {S::numberedList})
                    .paragraph(u"Fry in butter", {S::numberedList})
                    .document());
  // The table's character in the text and its attachment row must carry the same identifier;
  // nothing else ties the table to its place in the note.
  const std::string tableID = uuidV4String();
  DemoNote quarterly;
  quarterly.paragraph(u"Quarterly numbers", {S::title}).paragraph(u"Revenue by quarter:");
  // U+FFFC is the object replacement character, which holds the table's place in the text.
  quarterly.paragraph(u"\uFFFC", {}, {.attachment = tableID});
  // The attachment row refers to its note by key, so the note has to be added first.
  const auto quarterlyKey = note(work, quarterly.document());
  contents.attachments.emplace_back(
      key++, AttachmentRow{.note = quarterlyKey,
                           .identifier = tableID,
                           .mergeableData1 = NoteStoreWriter::encodeTable(
                               {{{"Quarter", "Revenue"}, {"Q1", "120"}, {"Q2", "135"}}})});
  note(projects, DemoNote()
                     .paragraph(u"Launch plan", {S::title})
                     .paragraph(u"Milestones", {S::heading})
                     .paragraph(u"Beta in spring, release in summer.")
                     .paragraph(u"make release VERSION=1.0", {S::monostyled})
                     .document());
  note(notesFolder,
       DemoNote().paragraph(u"Private", {S::title}).paragraph(u"The door code is 4711.").document(),
       true);

  NoteStoreLayout layout;
  layout.storeUUID = uuidV4String();
  // In this mode SQLite lets other processes read the store while Notes is writing to it.
  layout.walMode = true;
  layout.rowVersions = true;
  NoteStoreWriter::write(file, contents, layout);
}

}  // namespace ondrel::platform::notes
