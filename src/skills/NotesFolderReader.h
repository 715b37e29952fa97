#pragma once
// The one read of the Notes store behind skills and templates: the notes of the top-level,
// undeleted folders with one of a few names (compared ignoring ASCII case, as the scripts to Notes
// compare them), in every account, with (or, for the revision, without) their bodies. Both
// services make the same statements and the same revision entries from them, so a change in Notes
// is seen the same way by both caches.
//
// Synchronous on the connection it is given (a read-only one opened by NotesDatabaseAccess); call
// it from a background task. Failures throw NotesDatabaseError.databaseUnavailable.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "notes/NoteBodyDecoding.h"
#include "platform/async/AsyncRefreshCache.h"

struct sqlite3;

namespace ondrel {

struct NotesFolderRow {
  // "x-coredata://<store UUID>/ICFolder/p<key>", the id scripts to Notes give (the key alone in
  // a store without a UUID)
  std::string folderID;
  std::string folderName;   // as stored
  std::string accountName;  // as stored; empty when the folder has none
  std::string notePK;       // empty for the row of a folder without notes
  std::string noteID;       // "x-coredata://<store UUID>/ICNote/p<key>", empty without a note
  std::string title;
  std::optional<double> modifiedAt;  // seconds since 2001-01-01, as stored
  std::string preview;
  std::optional<NotesBytes> bodyData;  // only in the body read
};

enum class NotesFolderRead {
  withBodies,  // newest note first, then by title ignoring ASCII case
  revision,    // by folder and note id; no body columns
};

// `folderNames` are fixed names of the caller, written into the statement as SQL literals.
void readNotesFolderRows(sqlite3* db, const std::vector<std::string>& folderNames,
                         NotesFolderRead read,
                         const std::function<void(const NotesFolderRow&)>& row);

// The revision entries of the rows: one collection entry per folder and one item entry per note,
// each the first time its identifier is seen, texts trimmed, sorted by kind then identifier.
class NotesFolderRevisionBuilder {
 public:
  void add(const std::string& folderID, const std::string& folderName,
           const std::string& accountName, const std::string& noteID, const std::string& title,
           std::optional<double> modifiedAt);
  AsyncRefreshRevision revision() const;

 private:
  std::vector<AsyncRefreshRevision::Entry> entries_;
  std::set<std::string> folders_;
  std::set<std::string> notes_;
};

// The folders' revision alone, from the revision read: the entries the body read gives as well.
AsyncRefreshRevision readNotesFolderRevision(sqlite3* db,
                                             const std::vector<std::string>& folderNames);

// The note's text: its decoded body, else its preview when that passes as body text.
NoteBodyText notesFolderNoteText(const NotesFolderRow& row);
// 2001-01-01 based store seconds as a time; a NULL date stays absent (never the reference date).
std::optional<platform::WallTime> notesStoreDate(std::optional<double> seconds);
// The lower-cased form used to keep one note per title in a read.
std::string lowercasedTitleKey(std::string_view title);

// Keeps one note per id and per title ignoring case; the first one offered wins.
class NoteTitleTaker {
 public:
  bool take(const std::string& id, const std::string& title);

 private:
  std::set<std::string> ids_;
  std::set<std::string> titles_;
};

}  // namespace ondrel
