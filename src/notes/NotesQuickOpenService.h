#pragma once
// The notes index: a snapshot of every note and folder of the Notes library, searched by quick
// open, note mentions and the notes query tool, plus one note's preview read and the store access
// check.
//
// Main-executor only: create it, call it and await it on the main executor. The snapshot is read
// off the main thread (each read opens its own read-only connection) and kept until an explicit
// refresh, or until a search needs note bodies that a note of the snapshot lacks. Overlapping reads
// are not merged; the last one to finish stays cached. A body that decoded to nothing is remembered
// for its modification date, so that it does not make every later keystroke read the store again.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "notes/NotesDatabaseAccess.h"
#include "notes/NotesQuickOpenError.h"
#include "notes/NotesQuickOpenStore.h"
#include "notes/NotesSearchRanking.h"
#include "notes/NotesStoreWatch.h"
#include "notes/QuickOpenNoteText.h"
#include "notes/QuickOpenSearchResult.h"
#include "notes/QuickOpenSnapshot.h"
#include "platform/Logger.h"
#include "platform/async/Task.h"

namespace ondrel {

class NotesQueryLibrary;

class NotesQuickOpenService : public std::enable_shared_from_this<NotesQuickOpenService> {
 public:
  // Reads a fresh snapshot; nothing when no store file was found. Safe to call from any executor.
  using ReadDatabase = std::function<platform::Task<std::optional<QuickOpenSnapshot>>(
      QuickOpenSearchTextCache cache, bool includeBodies, std::optional<NoteIDSet> noteIDs)>;
  // The stored folder grant (the `notesDatabaseAccessBookmark` setting), read on each store read.
  using BookmarkSource = std::function<std::optional<NotesBookmarkData>()>;
  using SnapshotPtr = std::shared_ptr<const QuickOpenSnapshot>;

  // The watch lets the notes query tool's library skip the store read while the store is
  // unchanged.
  static std::shared_ptr<NotesQuickOpenService> create(
      ReadDatabase readDatabase, BookmarkSource bookmarkSource,
      std::shared_ptr<NotesStoreWatch> storeWatch = nullptr);
  // The store read: notes, then folders, on one read-only connection through the grant.
  static ReadDatabase defaultReadDatabase(BookmarkSource bookmarkSource);

  NotesQuickOpenService(const NotesQuickOpenService&) = delete;
  NotesQuickOpenService& operator=(const NotesQuickOpenService&) = delete;

  platform::Task<SnapshotPtr> loadSnapshot(bool refresh);
  // A fresh read that is not stored.
  platform::Task<std::optional<QuickOpenSnapshot>> readSnapshot(bool includeBodies,
                                                                std::optional<NoteIDSet> noteIDs);
  platform::Task<SnapshotPtr> snapshotForSearch(bool refresh, bool includeBodies,
                                                std::optional<NoteIDSet> noteIDs);
  SnapshotPtr cachedSnapshot() const { return cachedSnapshot_; }

  platform::Task<std::vector<QuickOpenSearchResult>> search(std::string query, std::size_t limit,
                                                            bool refresh, bool notesOnly,
                                                            std::optional<NoteIDSet> noteIDs);
  platform::Task<std::vector<QuickOpenSearchResult>> searchForQueryTool(std::string query,
                                                                        std::size_t limit,
                                                                        NoteIDSet noteIDs);
  // The notes query tool's search of the eligible notes of the store as it is now, over the
  // tool's own library (`NotesQueryLibrary`, through the grant and the watch), which reads only
  // the notes that changed since its last read; an empty query counts and lists them newest first.
  // Read failures are logged and thrown as `snapshotForSearch` throws them.
  platform::Task<QueryToolMatches> searchQueryLibrary(std::string query, std::size_t limit,
                                                      QueryToolEligibility eligible);
  // Reads the query tool's library now in the background, and keeps it following the store, so
  // that the tool's first call, and its first call after an edit, find it ready.
  void prepareQueryLibrary();
  // The query tool's library, made on first use.
  std::shared_ptr<NotesQueryLibrary> queryLibrary();
  // Brings the query tool's library to the store now (after any read already under way).
  platform::Task<void> refreshQueryLibrary();
  static constexpr std::chrono::seconds kQueryLibraryFollowInterval{2};

  // One note's text for the preview pane; nothing for an id without a key, a deleted or missing
  // note, or a note without text. Cancelling the caller cancels the read.
  platform::Task<std::optional<QuickOpenNoteText>> runDetachedDatabaseRead(std::string noteID);
  static platform::Task<std::optional<QuickOpenNoteText>> loadNotePreview(
      std::string noteID, std::optional<NotesBookmarkData> bookmarkData);
  // True when the store opens read-only through the grant (or at the default location without
  // one). Never fails.
  static platform::Task<bool> verifyDatabaseAccess(std::optional<NotesBookmarkData> bookmarkData);
  static const std::filesystem::path& notesContainerURL();

  static const platform::Logger& logger();

  // Opens the note in Notes through its show URL (main executor). Throws `noteURLUnavailable`
  // or `noteOpenFailed`.
  platform::Task<void> openNote(QuickOpenNote note);
  // Shows the folder in Notes by script; any failure is `folderOpenFailed`.
  platform::Task<void> openFolder(QuickOpenFolder folder);

 private:
  NotesQuickOpenService(ReadDatabase readDatabase, BookmarkSource bookmarkSource,
                        std::shared_ptr<NotesStoreWatch> storeWatch);
  bool needsBodyRead(const QuickOpenSnapshot& snapshot,
                     const std::optional<NoteIDSet>& noteIDs) const;
  void store(QuickOpenSnapshot snapshot, bool includeBodies,
             const std::optional<NoteIDSet>& noteIDs);

  const ReadDatabase readDatabase_;
  const BookmarkSource bookmarkSource_;
  const std::shared_ptr<NotesStoreWatch> storeWatch_;
  SnapshotPtr cachedSnapshot_;
  std::shared_ptr<NotesQueryLibrary> queryLibrary_;
  // Notes whose body yielded no text, by id, with the modification date it was read at.
  std::unordered_map<std::string, platform::WallTime> emptyBodyDecodes_;
};

}  // namespace ondrel
