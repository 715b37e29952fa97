#pragma once
// The notes index's reads of the Notes store, on an open read-only handle: every note, every
// folder, the bodies of chosen notes, and one note's preview with its tables. Blocking: run them
// on a background executor inside `NotesDatabaseAccess::withDatabase`. Failures of a statement
// throw NotesDatabaseError.databaseUnavailable; a cancelled read throws CancellationError.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "notes/NoteBodyContent.h"
#include "notes/NoteBodyDecoding.h"
#include "notes/NotesReadCancellation.h"
#include "notes/QuickOpenFolder.h"
#include "notes/QuickOpenNote.h"
#include "notes/QuickOpenNoteText.h"
#include "notes/QuickOpenSnapshot.h"

struct sqlite3;

namespace ondrel {

// The complete search text of one note, valid while its modification date is `modifiedAt`, and
// the folded forms made from it (reused when the note's display title is still theirs).
struct QuickOpenSearchTextCacheEntry {
  platform::WallTime modifiedAt;
  std::string text;
  std::shared_ptr<const QuickOpenSearchKeys> keys;
  bool operator==(const QuickOpenSearchTextCacheEntry&) const = default;
};
using QuickOpenSearchTextCache = std::unordered_map<std::string, QuickOpenSearchTextCacheEntry>;
using NoteIDSet = std::unordered_set<std::string>;

namespace NotesQuickOpenStore {

// An unlocked note of a reader that keeps the notes between reads (the notes query tool's
// library), with the row's columns that the note does not hold as read, so that the next read can
// tell an unchanged row without making its note again.
struct KeptNote {
  QuickOpenNote note;
  std::int64_t notePK = 0;
  std::int64_t folderPK = 0;
  std::size_t storeName = 0;  // which of the store's names made the ids
  std::string snippet;        // the store's summary, as read
  std::optional<std::int64_t> noteDataPK;
};

// The version of one row of the store's object table (Z_OPT, which Notes moves at every save of
// the row).
struct RowVersion {
  std::int64_t key = 0;
  std::int64_t version = 0;
  bool operator==(const RowVersion&) const = default;
};

// What a reread of the store found against the notes kept before. Both the kept notes and the
// store's are in the order of their row keys and then store names, so the notes of the store now
// are the kept ones without `dropped`, merged by that order with `made`.
struct NotesReread {
  // The notes made from their rows (changed or new), in store order, each body decoded again only
  // when its modification date moved.
  std::vector<KeptNote> made;
  // The indexes (ascending) of the kept notes whose rows changed or are gone.
  std::vector<std::size_t> dropped;
  std::vector<std::string> storeNames;
  // Every row's version in key order; empty when some row has none.
  std::vector<RowVersion> rowVersions;
  std::size_t rowsRead = 0;  // the note rows the read stepped through
};

// Store dates are seconds since 2001-01-01 UTC; one that no time holds (not finite, or past the
// years 1677 to 2262) reads as a missing one, 0.
platform::WallTime dateFromStore(double seconds);

// Notes, then folders, in one read transaction, so that both (and the bodies) are of one moment
// of the store even while Notes writes to it.
QuickOpenSnapshot readSnapshot(sqlite3* db, const QuickOpenSearchTextCache& cache,
                               bool includeBodies, const std::optional<NoteIDSet>& noteIDs,
                               const NotesReadCancellation& cancellation = {});
std::vector<QuickOpenNote> readNotes(sqlite3* db, const QuickOpenSearchTextCache& cache,
                                     bool includeBodies, const std::optional<NoteIDSet>& noteIDs,
                                     const NotesReadCancellation& cancellation = {});
std::vector<QuickOpenFolder> readFolders(sqlite3* db,
                                         const NotesReadCancellation& cancellation = {});
// The notes query of `readNotes` compared row by row with `kept` (the notes a reread gave before,
// in the order it gave them, with the store names and row versions it saw): a row whose columns,
// folder path and store names are all as before is left to its kept note. When every row has a
// version, as in a store Notes writes, only the rows whose versions moved, that came or that went
// are read; every row is read instead when a row has none, when the store names changed, when
// more than a few rows moved, or when one of them is a row that another row names as its folder,
// owner or account (a folder path may have changed). A store whose rows have versions is trusted to
// move a row's version whenever the row changes, as Notes does. `kept` is only read.
NotesReread rereadNotes(sqlite3* db, const std::vector<KeptNote>& kept,
                        const std::vector<std::string>& keptStoreNames,
                        const std::vector<RowVersion>& keptVersions,
                        const NotesReadCancellation& cancellation = {});
// Body text by body key; an empty text when the body yields nothing.
std::unordered_map<std::int64_t, std::string> loadBodyTexts(
    const std::set<std::int64_t>& keys, sqlite3* db,
    const NotesReadCancellation& cancellation = {});
// Length-prefixed components ("8:Personal4:Work"); nothing when malformed or empty.
std::optional<std::vector<std::string>> parseComponentPath(const std::optional<std::string>& path);
QuickOpenSearchTextCache searchTextCache(const std::vector<QuickOpenNote>& notes);

// The primary key at the end of a note id ("…/ICNote/p42"); nothing when there is none.
std::optional<std::int64_t> notePrimaryKey(std::string_view noteID);
std::optional<QuickOpenNoteText> readNotePreviewRow(sqlite3* db, std::int64_t key,
                                                    const NotesReadCancellation& cancellation = {});
// The note's table attachments among `identifiers`: grids, and the ones that read as no table.
NoteBodyTables readTableGrids(sqlite3* db, std::int64_t key,
                              const std::set<std::string>& identifiers,
                              const NotesReadCancellation& cancellation = {});
NotesTableTexts readTableTexts(sqlite3* db, std::int64_t key,
                               const std::set<std::string>& identifiers,
                               const NotesReadCancellation& cancellation = {});

}  // namespace NotesQuickOpenStore
}  // namespace ondrel
