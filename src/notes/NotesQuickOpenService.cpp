#include "notes/NotesQuickOpenService.h"

#include <utility>

#include "notes/NotesReadCancellation.h"
#include "notes/NotesSearchIndex.h"
#include "notes/NotesSearchRanking.h"
#include "platform/Localization.h"
#include "platform/Unicode.h"
#include "platform/UserMessage.h"
#include "platform/async/Runtime.h"

namespace ondrel {

using platform::Task;

NotesQuickOpenService::NotesQuickOpenService(ReadDatabase readDatabase,
                                             BookmarkSource bookmarkSource,
                                             std::shared_ptr<NotesStoreWatch> storeWatch)
    : readDatabase_(std::move(readDatabase)),
      bookmarkSource_(std::move(bookmarkSource)),
      storeWatch_(std::move(storeWatch)) {}

std::shared_ptr<NotesQuickOpenService> NotesQuickOpenService::create(
    ReadDatabase readDatabase, BookmarkSource bookmarkSource,
    std::shared_ptr<NotesStoreWatch> storeWatch) {
  return std::shared_ptr<NotesQuickOpenService>(new NotesQuickOpenService(
      std::move(readDatabase), std::move(bookmarkSource), std::move(storeWatch)));
}

const platform::Logger& NotesQuickOpenService::logger() {
  static const platform::Logger instance("NotesQuickOpenService");
  return instance;
}

const std::filesystem::path& NotesQuickOpenService::notesContainerURL() {
  static const std::filesystem::path url = NotesDatabaseAccess::notesContainerURL();
  return url;
}

namespace {

Task<std::optional<QuickOpenSnapshot>> readStore(
    NotesQuickOpenService::BookmarkSource bookmarkSource, QuickOpenSearchTextCache cache,
    bool includeBodies, std::optional<NoteIDSet> noteIDs) {
  co_await platform::checkCancellation();
  const auto cancellation = co_await NotesReadCancellation::current();
  std::optional<NotesBookmarkData> bookmark = bookmarkSource ? bookmarkSource() : std::nullopt;
  try {
    co_return co_await platform::onBackground([bookmark = std::move(bookmark),
                                               cache = std::move(cache), includeBodies,
                                               noteIDs = std::move(noteIDs), cancellation] {
      return NotesDatabaseAccess::withDatabase(bookmark, [&](sqlite3* db) {
        return NotesQuickOpenStore::readSnapshot(db, cache, includeBodies, noteIDs, cancellation);
      });
    });
  } catch (const NotesDatabaseError& error) {
    throw NotesQuickOpenError::databaseUnavailable(error.message());
  }
}

}  // namespace

NotesQuickOpenService::ReadDatabase NotesQuickOpenService::defaultReadDatabase(
    BookmarkSource bookmarkSource) {
  return [bookmarkSource = std::move(bookmarkSource)](
             QuickOpenSearchTextCache cache, bool includeBodies, std::optional<NoteIDSet> noteIDs) {
    return readStore(bookmarkSource, std::move(cache), includeBodies, std::move(noteIDs));
  };
}

namespace {

Task<std::optional<QuickOpenSnapshot>> readSnapshotTask(std::shared_ptr<NotesQuickOpenService> self,
                                                        NotesQuickOpenService::ReadDatabase read,
                                                        bool includeBodies,
                                                        std::optional<NoteIDSet> noteIDs) {
  const auto cached = self->cachedSnapshot();
  auto cache =
      cached ? NotesQuickOpenStore::searchTextCache(cached->notes) : QuickOpenSearchTextCache();
  std::exception_ptr failure;
  try {
    co_return co_await read(std::move(cache), includeBodies, std::move(noteIDs));
  } catch (...) {
    failure = std::current_exception();
  }
  NotesQuickOpenService::logger().error("Could not read Notes database for Quick Open:",
                                        {platform::Logger::pub(platform::userMessage(
                                            failure, platform::localized("Unknown error")))});
  std::rethrow_exception(failure);
}

}  // namespace

Task<std::optional<QuickOpenSnapshot>> NotesQuickOpenService::readSnapshot(
    bool includeBodies, std::optional<NoteIDSet> noteIDs) {
  co_return co_await readSnapshotTask(shared_from_this(), readDatabase_, includeBodies,
                                      std::move(noteIDs));
}

bool NotesQuickOpenService::needsBodyRead(const QuickOpenSnapshot& snapshot,
                                          const std::optional<NoteIDSet>& noteIDs) const {
  for (const auto& note : snapshot.notes) {
    if (noteIDs && !noteIDs->contains(note.id)) continue;
    if (note.isPasswordProtected || note.searchTextIsComplete) continue;
    const auto empty = emptyBodyDecodes_.find(note.id);
    if (empty != emptyBodyDecodes_.end() && note.modifiedAt == empty->second) continue;
    return true;
  }
  return false;
}

void NotesQuickOpenService::store(QuickOpenSnapshot snapshot, bool includeBodies,
                                  const std::optional<NoteIDSet>& noteIDs) {
  if (includeBodies) {
    // Every unlocked note in scope had its body read; the ones still incomplete yield no text
    // until they change.
    for (const auto& note : snapshot.notes) {
      if (noteIDs && !noteIDs->contains(note.id)) continue;
      if (note.isPasswordProtected || note.searchTextIsComplete || !note.modifiedAt) continue;
      emptyBodyDecodes_.insert_or_assign(note.id, *note.modifiedAt);
    }
  }
  completeVersion_.reset();
  auto previous = std::exchange(cachedSnapshot_,
                                std::make_shared<const QuickOpenSnapshot>(std::move(snapshot)));
  // Freeing a large library's notes takes a good part of a frame; it is done off the main thread.
  if (previous) {
    platform::Runtime::background()->post(
        [previous = std::move(previous)]() mutable { previous.reset(); });
  }
}

Task<NotesQuickOpenService::SnapshotPtr> NotesQuickOpenService::snapshotForSearch(
    bool refresh, bool includeBodies, std::optional<NoteIDSet> noteIDs) {
  auto self = shared_from_this();
  if (!refresh && self->cachedSnapshot_ &&
      !(includeBodies && self->needsBodyRead(*self->cachedSnapshot_, noteIDs))) {
    co_return self->cachedSnapshot_;
  }
  auto fresh = co_await readSnapshotTask(self, self->readDatabase_, includeBodies, noteIDs);
  if (!fresh) throw NotesQuickOpenError::notesDatabaseAccessRequired();
  self->store(std::move(*fresh), includeBodies, noteIDs);
  co_return self->cachedSnapshot_;
}

Task<NotesQuickOpenService::SnapshotPtr> NotesQuickOpenService::currentSnapshot() {
  auto self = shared_from_this();
  std::optional<NotesStoreWatch::Version> version;
  if (self->storeWatch_) {
    auto bookmark = self->bookmarkSource_ ? self->bookmarkSource_() : std::nullopt;
    version = co_await platform::onBackground(
        [watch = self->storeWatch_, bookmark = std::move(bookmark)] {
          return watch->current(bookmark);
        });
  }
  if (version && self->cachedSnapshot_ && self->completeVersion_ == version) {
    co_return self->cachedSnapshot_;
  }
  auto fresh = co_await readSnapshotTask(self, self->readDatabase_, true, std::nullopt);
  if (!fresh) throw NotesQuickOpenError::notesDatabaseAccessRequired();
  self->store(std::move(*fresh), true, std::nullopt);
  // The version was taken before the read: a change that came during it is read next time.
  self->completeVersion_ = version;
  co_return self->cachedSnapshot_;
}

Task<NotesQuickOpenService::SnapshotPtr> NotesQuickOpenService::loadSnapshot(bool refresh) {
  return snapshotForSearch(refresh, false, std::nullopt);
}

namespace {

Task<std::vector<QuickOpenSearchResult>> searchTask(std::shared_ptr<NotesQuickOpenService> self,
                                                    std::string query, std::size_t limit,
                                                    bool refresh, bool notesOnly,
                                                    std::optional<NoteIDSet> noteIDs) {
  const bool includeBodies = !unicode::trimmedView(query).empty();
  auto snapshot = co_await self->snapshotForSearch(refresh, includeBodies, noteIDs);
  co_return co_await platform::onBackground(
      [snapshot, query = std::move(query), limit, notesOnly, noteIDs = std::move(noteIDs)] {
        if (!noteIDs) return rankedResults(query, *snapshot, limit, notesOnly);
        std::vector<QuickOpenNote> notes;
        for (const auto& note : snapshot->notes) {
          if (noteIDs->contains(note.id)) notes.push_back(note);
        }
        return rankedResults(query, notes, snapshot->folders, limit, notesOnly);
      });
}

Task<QueryToolMatches> queryToolMatchesTask(std::shared_ptr<NotesSearchIndex> index,
                                            NotesQuickOpenService::SnapshotPtr snapshot,
                                            std::string query, std::size_t limit,
                                            QueryToolEligibility eligible) {
  co_return co_await platform::onBackground([index = std::move(index),
                                             snapshot = std::move(snapshot),
                                             query = std::move(query), limit,
                                             eligible = std::move(eligible)] {
    QueryToolCandidates candidates;
    if (index) {
      candidates =
          [&](const std::vector<std::string>& terms) -> std::optional<std::vector<std::size_t>> {
        try {
          return index->candidates(snapshot, terms);
        } catch (const NotesDatabaseError& error) {
          // Every note is tried instead; the index starts again on the next search.
          NotesQuickOpenService::logger().error("Could not search the notes search index:",
                                                {platform::Logger::pub(error.message())});
          return std::nullopt;
        }
      };
    }
    return queryToolMatches(query, snapshot->notes, limit, eligible, candidates);
  });
}

Task<std::vector<QuickOpenSearchResult>> queryToolTask(std::shared_ptr<NotesQuickOpenService> self,
                                                       std::string query, std::size_t limit,
                                                       NoteIDSet noteIDs) {
  auto snapshot = co_await self->snapshotForSearch(false, true, noteIDs);
  auto found =
      co_await self->searchForQueryTool(std::move(snapshot), std::move(query), limit,
                                        [noteIDs = std::move(noteIDs)](const QuickOpenNote& note) {
                                          return noteIDs.contains(note.id);
                                        });
  co_return std::move(found.results);
}

}  // namespace

Task<std::vector<QuickOpenSearchResult>> NotesQuickOpenService::search(
    std::string query, std::size_t limit, bool refresh, bool notesOnly,
    std::optional<NoteIDSet> noteIDs) {
  return searchTask(shared_from_this(), std::move(query), limit, refresh, notesOnly,
                    std::move(noteIDs));
}

Task<std::vector<QuickOpenSearchResult>> NotesQuickOpenService::searchForQueryTool(
    std::string query, std::size_t limit, NoteIDSet noteIDs) {
  return queryToolTask(shared_from_this(), std::move(query), limit, std::move(noteIDs));
}

std::shared_ptr<NotesSearchIndex> NotesQuickOpenService::searchIndex() {
  if (!searchIndex_ && !searchIndexFailed_) {
    try {
      searchIndex_ = std::make_shared<NotesSearchIndex>();
    } catch (const NotesDatabaseError& error) {
      // The search still answers, by trying every note.
      searchIndexFailed_ = true;
      logger().error("Could not make the notes search index:",
                     {platform::Logger::pub(error.message())});
    }
  }
  return searchIndex_;
}

Task<QueryToolMatches> NotesQuickOpenService::searchForQueryTool(SnapshotPtr snapshot,
                                                                 std::string query,
                                                                 std::size_t limit,
                                                                 QueryToolEligibility eligible) {
  return queryToolMatchesTask(searchIndex(), std::move(snapshot), std::move(query), limit,
                              std::move(eligible));
}

Task<std::optional<QuickOpenNoteText>> NotesQuickOpenService::loadNotePreview(
    std::string noteID, std::optional<NotesBookmarkData> bookmarkData) {
  const auto key = NotesQuickOpenStore::notePrimaryKey(noteID);
  if (!key) co_return std::nullopt;
  const auto cancellation = co_await NotesReadCancellation::current();
  try {
    auto result = co_await platform::onBackground(
        [bookmarkData = std::move(bookmarkData), key = *key, cancellation] {
          return NotesDatabaseAccess::withDatabase(bookmarkData, [&](sqlite3* db) {
            return NotesQuickOpenStore::readNotePreviewRow(db, key, cancellation);
          });
        });
    if (!result) co_return std::nullopt;
    co_return std::move(*result);
  } catch (const NotesDatabaseError& error) {
    throw NotesQuickOpenError::databaseUnavailable(error.message());
  }
}

Task<std::optional<QuickOpenNoteText>> NotesQuickOpenService::runDetachedDatabaseRead(
    std::string noteID) {
  auto bookmark = bookmarkSource_ ? bookmarkSource_() : std::nullopt;
  return loadNotePreview(std::move(noteID), std::move(bookmark));
}

Task<bool> NotesQuickOpenService::verifyDatabaseAccess(
    std::optional<NotesBookmarkData> bookmarkData) {
  co_return co_await platform::onBackground([bookmarkData = std::move(bookmarkData)] {
    if (!bookmarkData)
      return NotesDatabaseAccess::canOpenDatabase(NotesDatabaseAccess::defaultDatabaseURL());
    NotesDatabaseAccess access;
    try {
      access = NotesDatabaseAccess::resolve(bookmarkData);
    } catch (const platform::FolderGrantError&) {
      return false;
    }
    const bool canOpen = NotesDatabaseAccess::canOpenDatabase(access.databaseURL);
    access.stopAccessing();
    return canOpen;
  });
}

}  // namespace ondrel
