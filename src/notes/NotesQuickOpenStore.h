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

// Store dates are seconds since 2001-01-01 UTC.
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
NotesTableTexts readTableTexts(sqlite3* db, std::int64_t key,
                               const std::set<std::string>& identifiers,
                               const NotesReadCancellation& cancellation = {});

}  // namespace NotesQuickOpenStore
}  // namespace ondrel
