#pragma once
// The notes query tool's own copy of the notes library: every unlocked note of the Notes store
// with its whole text, read once (ahead of the first call when the coordinator asks at start-up)
// and then kept as the store changes by reading again only the notes whose rows changed; a body is
// decoded again only when its note's modification date moved. The folded titles and texts of all
// notes lie back to back in one buffer, so that a search streams through memory instead of
// visiting each note where it lives, and counts of the bytes, byte pairs and (hashed) byte triples
// the folded texts hold answer at once a term that no note can hold.
//
// State on one serial executor: every member is a task that moves there, so refreshes and searches
// never overlap; the store reads and the searches block that executor's thread (a search of a
// large library also takes background threads for its chunks). A search first brings the library
// to the store as it is, which costs nothing while the store watch sees no change. A read that
// fails leaves the library as it was. In a store whose rows carry versions, as Notes writes them, a
// read looks at every row's version and reads only the rows that moved. `follow` keeps the library
// current between calls, so that the first call after an edit finds the edited note already read.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "notes/NotesDatabaseAccess.h"
#include "notes/NotesQuickOpenStore.h"
#include "notes/NotesSearchRanking.h"
#include "notes/NotesStoreWatch.h"
#include "platform/Unicode.h"
#include "platform/async/Clock.h"
#include "platform/async/Executor.h"
#include "platform/async/Task.h"

namespace ondrel {

class NotesQueryLibrary : public std::enable_shared_from_this<NotesQueryLibrary> {
 public:
  using BookmarkSource = std::function<std::optional<NotesBookmarkData>()>;

  // Without a watch every search reads the store's rows again (the unchanged ones are compared,
  // not made again).
  static std::shared_ptr<NotesQueryLibrary> create(BookmarkSource bookmarkSource,
                                                   std::shared_ptr<NotesStoreWatch> storeWatch);
  NotesQueryLibrary(const NotesQueryLibrary&) = delete;
  NotesQueryLibrary& operator=(const NotesQueryLibrary&) = delete;

  // Brings the library to the store as it is now. Throws NotesQuickOpenError:
  // notesDatabaseAccessRequired without a store, databaseUnavailable when it cannot be read.
  platform::Task<void> refresh();
  // The query tool's search (`queryToolMatches`) of the eligible notes (every note without
  // `eligible`), after a refresh. An empty query counts every eligible note and lists the first
  // `limit` newest first.
  platform::Task<QueryToolMatches> search(std::string query, std::size_t limit,
                                          QueryToolEligibility eligible);
  // From now on, a refresh on the background whenever `interval` has passed (on the runtime clock)
  // and none is waiting; its failures are left to the next search to report. Call on the main
  // executor; a second call does nothing. Ends with the library.
  void follow(platform::Duration interval);

  struct Statistics {
    std::size_t storeReads = 0;      // reads of the store's rows
    std::size_t rowsRead = 0;        // note rows stepped through, over every read
    std::size_t notesReadAgain = 0;  // notes made from their rows, over every read
    std::size_t notes = 0;           // notes held now
  };
  platform::Task<Statistics> statistics();

 private:
  // Where a note's folded title and then its folded text lie in the buffer, with its date, so that
  // a search ranks its matches without visiting the notes.
  struct Span {
    std::size_t offset = 0;
    std::uint32_t titleSize = 0;
    std::uint32_t textSize = 0;
    std::optional<platform::WallTime> modifiedAt;
  };
  // A note that matched a search, and how.
  struct Hit {
    QuickOpenSearchResult::MatchKind kind;
    std::size_t note;
  };
  static constexpr std::size_t kTripleBuckets = std::size_t{1} << 20;

  NotesQueryLibrary(BookmarkSource bookmarkSource, std::shared_ptr<NotesStoreWatch> storeWatch);
  void refreshNow(const std::optional<NotesBookmarkData>& bookmark);
  void apply(NotesQuickOpenStore::NotesReread reread);
  void compact();
  void count(std::string_view folded, int delta);
  bool mayHold(std::string_view foldedTerm) const;
  std::string_view title(std::size_t note) const;
  std::string_view text(std::size_t note) const;
  QueryToolMatches searchNow(const std::string& query, std::size_t limit,
                             const QueryToolEligibility& eligible) const;
  QueryToolFound find(const std::vector<std::string>& foldedTerms,
                      const QueryToolEligibility& eligible, std::size_t limit) const;
  void prefetch(const Span& span) const;
  std::optional<QuickOpenSearchResult::MatchKind> matchKind(
      std::size_t note, const std::vector<unicode::FoldedNeedle>& needles) const;
  std::vector<QuickOpenSearchMatch> firstMatches(std::vector<Hit> hits, std::size_t limit) const;

  const BookmarkSource bookmarkSource_;
  const std::shared_ptr<NotesStoreWatch> storeWatch_;
  const std::shared_ptr<platform::SerialExecutor> executor_;
  std::shared_ptr<platform::Task<void>> following_;  // main executor only
  bool refreshWaiting_ = false;                      // main executor only

  // On `executor_`:
  bool hasRead_ = false;
  std::optional<NotesStoreWatch::Version> version_;
  std::vector<std::string> storeNames_;
  std::vector<NotesQuickOpenStore::RowVersion> rowVersions_;
  // Each note's search keys hold only its display title: the folded forms are in `folded_`.
  std::vector<NotesQuickOpenStore::KeptNote> notes_;
  std::vector<Span> spans_;
  std::string folded_;
  std::size_t unusedBytes_ = 0;  // bytes of `folded_` that no note's span covers
  std::array<std::uint64_t, 256> singles_{};
  std::vector<std::uint32_t> pairs_ = std::vector<std::uint32_t>(std::size_t{1} << 16);
  std::vector<std::uint32_t> triples_ = std::vector<std::uint32_t>(kTripleBuckets);
  Statistics statistics_;
};

}  // namespace ondrel
