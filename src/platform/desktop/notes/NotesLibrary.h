#pragma once
// The library of the simulated Notes (accounts, folders, notes) and the NoteStore.sqlite it lives
// in.
//
// `open` loads a store. A store that the simulated Notes created (marked by the writer) is kept
// open read-write and every saved note is written back at once, with its new title, preview and
// modification date, so other processes see it through their own read-only opens. Any other
// store (one copied from a Mac) is read once and never written: `isReadOnly`, and saves only
// change the library in memory; nothing is created beside it either (it is read as an immutable
// file, or, when its -wal holds changes, from a private temporary copy). A store of another Notes
// version is read as far as its columns go and is read-only too. `openOrCreate` makes the demo
// library when no store exists.
//
// Not synchronised: the application holds its lock around every call. Store failures are
// returned as `NotesLibraryError`; a failed save leaves the note changed in memory.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop/notes/NoteDocument.h"
#include "platform/desktop/notes/NoteHTML.h"
#include "platform/desktop/notes/NoteStoreFormat.h"

struct sqlite3;

namespace ondrel::platform::notes {

struct NotesLibraryError {
  // A store of another Notes version: a table or column of this one is missing.
  static constexpr std::string_view kUnsupportedVersion =
      "This Apple Notes database version is not supported.";
  std::string message;
  bool operator==(const NotesLibraryError&) const = default;
};

struct NotesAccount {
  std::int64_t key = 0;
  std::string name;
  std::string identifier;  // ZIDENTIFIER, the owner links of earlier versions name
  // ZUSERRECORDNAME: the iCloud user the account belongs to, the owner a note link names. Empty
  // for an account without one (a local account).
  std::string userRecordName;
  // The owner a new note link names: the user record name, else the account identifier.
  const std::string& linkOwner() const {
    return userRecordName.empty() ? identifier : userRecordName;
  }
};

struct NotesFolder {
  std::int64_t key = 0;
  std::string title;
  std::optional<std::int64_t> account;
  std::optional<std::int64_t> parent;
  FolderKind kind = FolderKind::regular;
};

struct NotesNote {
  std::int64_t key = 0;
  std::string identifier;  // the ZIDENTIFIER UUID, as "applenotes://showNote" names the note
  std::int64_t folder = 0;
  std::optional<std::int64_t> account;
  std::string title;
  NoteDocument document;
  // The note's tables by attachment id, read from the store or added in this run; a table
  // attachment whose data reads as no table is in `damagedTables` instead (never written back).
  std::map<std::string, NoteTable> tables;
  std::set<std::string> damagedTables;
  std::set<std::string> changedTables;                // tables to write with the next save
  std::map<std::string, NoteImageAttachment> images;  // images added in this run, by attachment id
  bool passwordProtected = false;
  bool pinned = false;
  double createdAt = 0;   // seconds since 2001-01-01
  double modifiedAt = 0;  // seconds since 2001-01-01
  std::optional<std::int64_t> noteDataKey;
};

class NotesLibrary {
 public:
  ~NotesLibrary();
  NotesLibrary(const NotesLibrary&) = delete;
  NotesLibrary& operator=(const NotesLibrary&) = delete;

  static std::expected<std::unique_ptr<NotesLibrary>, NotesLibraryError> open(
      const std::filesystem::path& file);
  // Opens the store, first writing the demo library when there is no file.
  static std::expected<std::unique_ptr<NotesLibrary>, NotesLibraryError> openOrCreate(
      const std::filesystem::path& file);
  static void writeDemoLibrary(const std::filesystem::path& file);
  // Whether `file` is a library the simulated Notes made and writes (it carries the writer's
  // mark); read without creating anything beside it. False for any other or unreadable file.
  static bool isOwnLibrary(const std::filesystem::path& file);
  // Now on the runtime's clock, in seconds since 2001-01-01 as the store keeps dates.
  static double referenceNow();

  const std::filesystem::path& file() const { return file_; }
  bool isReadOnly() const { return readOnly_; }
  // A store of another Notes version (columns of this one missing): read as far as its columns
  // go, and never written (`isReadOnly`).
  bool isOtherVersion() const { return otherVersion_; }
  const std::string& storeUUID() const { return storeUUID_; }
  // "x-coredata://<store UUID>/ICNote/p<key>", the id scripts answer with.
  std::string noteID(const NotesNote& note) const;
  std::string folderID(const NotesFolder& folder) const;

  const std::vector<NotesAccount>& accounts() const { return accounts_; }
  const std::vector<NotesFolder>& folders() const { return folders_; }
  const std::vector<NotesNote>& notes() const { return notes_; }
  NotesNote* note(std::int64_t key);
  const NotesNote* note(std::int64_t key) const;
  NotesNote* noteWithID(const std::string& id);
  NotesNote* noteWithIdentifier(const std::string& identifier);
  // The account a note link's owner names: by its user record name, or by its identifier as
  // links written by earlier versions name it.
  const NotesAccount* accountForLinkOwner(std::string_view owner) const;
  const NotesFolder* folder(std::int64_t key) const;
  const NotesAccount* account(std::int64_t key) const;
  // Notes of a folder, newest first (pinned ones on top), as the note list shows them.
  std::vector<const NotesNote*> notesInFolder(std::int64_t folderKey) const;

  // Writes the note's document, title, preview and `modifiedAt` to the store (memory only for a
  // read-only store).
  std::expected<void, NotesLibraryError> save(NotesNote& note, double modifiedAt);
  std::expected<std::int64_t, NotesLibraryError> addNote(std::int64_t folderKey,
                                                         NoteDocument document, double now);
  // A new top-level folder of `accountKey`, written to the store at once (memory only for a
  // read-only store).
  std::expected<std::int64_t, NotesLibraryError> addFolder(std::string title,
                                                           std::int64_t accountKey, double now);

 private:
  NotesLibrary() = default;
  std::expected<void, NotesLibraryError> load();
  // `load` for a store the simulated Notes did not create; writes nothing beside it.
  std::expected<void, NotesLibraryError> loadForeign();
  std::expected<void, NotesLibraryError> execute(const std::string& sql);
  // The table attachments of the notes loaded: each note's tables or damaged tables, read from
  // the columns of the object table the store has.
  std::expected<void, NotesLibraryError> loadTables(const std::set<std::string>& columns);
  // Writes the note's changed tables inside the save's transaction.
  std::expected<void, NotesLibraryError> saveTables(NotesNote& note);

  std::filesystem::path file_;
  sqlite3* db_ = nullptr;
  bool readOnly_ = false;
  bool otherVersion_ = false;
  std::string storeUUID_;
  std::vector<NotesAccount> accounts_;
  std::vector<NotesFolder> folders_;
  std::vector<NotesNote> notes_;
  std::int64_t nextKey_ = 1;
  std::int64_t nextNoteDataKey_ = 1;
};

}  // namespace ondrel::platform::notes
