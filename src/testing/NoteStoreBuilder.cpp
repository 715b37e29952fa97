/*
 * Keeps rows in memory under keys it hands out and leaves the file format to the writer. The add
 * methods append to one contents object, which write passes on together with the layout options,
 * so a row has to be added before write to reach the file. The ID methods combine the same
 * options' store UUID with a key.
 */
#include "testing/NoteStoreBuilder.h"

#include <sqlite3.h>

#include <stdexcept>

namespace ondrel::testing {

NoteStoreBuilder::NoteStoreBuilder() : NoteStoreBuilder(Options{}) {}
NoteStoreBuilder::NoteStoreBuilder(Options options) : options_(std::move(options)) {}

std::int64_t NoteStoreBuilder::addAccount(AccountRow account) {
  // The counter is shared by the four kinds of row: an account, a folder and a note added in that
  // order get 1, 2 and 3.
  const std::int64_t key = nextKey_++;
  contents_.accounts.emplace_back(key, std::move(account));
  return key;
}

std::int64_t NoteStoreBuilder::addFolder(FolderRow folder) {
  const std::int64_t key = nextKey_++;
  contents_.folders.emplace_back(key, std::move(folder));
  return key;
}

std::int64_t NoteStoreBuilder::addNote(NoteRow note) {
  const std::int64_t key = nextKey_++;
  // An identifier set by the caller is kept. With generateIdentifier off, a missing one stays
  // missing.
  if (!note.identifier && note.generateIdentifier) {
    note.identifier = Writer::generatedNoteIdentifier(key);
  }
  contents_.notes.emplace_back(key, std::move(note));
  return key;
}

std::int64_t NoteStoreBuilder::addAttachment(AttachmentRow attachment) {
  const std::int64_t key = nextKey_++;
  contents_.attachments.emplace_back(key, std::move(attachment));
  return key;
}

std::string NoteStoreBuilder::noteID(std::int64_t notePK) const {
  return Writer::noteID(options_.storeUUID, notePK);
}

std::string NoteStoreBuilder::folderID(std::int64_t folderPK) const {
  return Writer::folderID(options_.storeUUID, folderPK);
}

void NoteStoreBuilder::write(const std::filesystem::path& file) const {
  Writer::write(file, contents_, options_);
}

std::shared_ptr<void> NoteStoreBuilder::commitWithoutCheckpoint(const std::filesystem::path& file,
                                                                const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // SQLite can return a handle even when opening fails, so the message is copied out before the
    // handle is closed.
    const std::string message = db != nullptr ? sqlite3_errmsg(db) : "open failed";
    sqlite3_close(db);
    throw std::runtime_error(message);
  }
  std::shared_ptr<sqlite3> connection(db, [](sqlite3* handle) { sqlite3_close(handle); });
  // Without this, closing the last connection would move the -wal content into the main file.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  char* error = nullptr;
  for (const std::string& statement : {std::string("PRAGMA wal_autocheckpoint = 0"), sql}) {
    if (sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string message = error != nullptr ? error : "unknown";
      sqlite3_free(error);
      throw std::runtime_error("SQL failed: " + message + " in " + statement);
    }
  }
  return connection;
}

}  // namespace ondrel::testing
