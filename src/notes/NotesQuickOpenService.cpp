#include "notes/NotesQuickOpenService.h"

#include <utility>

#include "notes/NotesQueryLibrary.h"
#include "notes/NotesReadCancellation.h"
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

// Every failed read of the store is logged once, as the one who asked for it sees it.
[[noreturn]] void throwLoggedReadFailure(const std::exception_ptr& failure) {
  NotesQuickOpenService::logger().error("Could not read Notes database for Quick Open:",
                                        {platform::Logger::pub(platform::userMessage(
                                            failure, platform::localized("Unknown error")))});
  std::rethrow_exception(failure);
}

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
  throwLoggedReadFailure(failure);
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

Task<std::vector<QuickOpenSearchResult>> queryToolTask(std::shared_ptr<NotesQuickOpenService> self,
                                                       std::string query, std::size_t limit,
                                                       NoteIDSet noteIDs) {
  auto snapshot = co_await self->snapshotForSearch(false, true, noteIDs);
  co_return co_await platform::onBackground([snapshot, query = std::move(query), limit,
                                             noteIDs = std::move(noteIDs)] {
    return queryToolMatches(query, snapshot->notes, limit,
                            [&](const QuickOpenNote& note) { return noteIDs.contains(note.id); },
                            {})
        .results;
  });
}

Task<QueryToolMatches> queryLibraryTask(std::shared_ptr<NotesQueryLibrary> library,
                                        std::string query, std::size_t limit,
                                        QueryToolEligibility eligible) {
  std::exception_ptr failure;
  try {
    co_return co_await library->search(std::move(query), limit, std::move(eligible));
  } catch (const platform::CancellationError&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  throwLoggedReadFailure(failure);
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

std::shared_ptr<NotesQueryLibrary> NotesQuickOpenService::queryLibrary() {
  if (!queryLibrary_) queryLibrary_ = NotesQueryLibrary::create(bookmarkSource_, storeWatch_);
  return queryLibrary_;
}

Task<QueryToolMatches> NotesQuickOpenService::searchQueryLibrary(std::string query,
                                                                 std::size_t limit,
                                                                 QueryToolEligibility eligible) {
  // Once the tool is used, its library follows the store between calls.
  prepareQueryLibrary();
  return queryLibraryTask(queryLibrary(), std::move(query), limit, std::move(eligible));
}

void NotesQuickOpenService::prepareQueryLibrary() {
  queryLibrary()->follow(kQueryLibraryFollowInterval);
}

Task<void> NotesQuickOpenService::refreshQueryLibrary() { return queryLibrary()->refresh(); }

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
