#include "notes/NotesQueryLibrary.h"

#include <algorithm>
#include <utility>

#include "notes/NotesQuickOpenError.h"
#include "notes/internal/ParallelChunks.h"
#include "platform/Unicode.h"
#include "platform/async/MainTimers.h"

namespace ondrel {

using platform::Task;

namespace {

// Below this many notes a search takes well under a millisecond on one thread.
constexpr std::size_t kLibraryNotesPerChunk = 4096;

std::size_t tripleBucket(unsigned char a, unsigned char b, unsigned char c) {
  const std::uint32_t key = (std::uint32_t{a} << 16) | (std::uint32_t{b} << 8) | c;
  return (key * 2654435761u) >> 12;  // the top 20 bits
}

const unsigned char* bytesOf(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::shared_ptr<NotesQueryLibrary> NotesQueryLibrary::create(
    BookmarkSource bookmarkSource, std::shared_ptr<NotesStoreWatch> storeWatch) {
  return std::shared_ptr<NotesQueryLibrary>(
      new NotesQueryLibrary(std::move(bookmarkSource), std::move(storeWatch)));
}

NotesQueryLibrary::NotesQueryLibrary(BookmarkSource bookmarkSource,
                                     std::shared_ptr<NotesStoreWatch> storeWatch)
    : bookmarkSource_(std::move(bookmarkSource)),
      storeWatch_(std::move(storeWatch)),
      executor_(std::make_shared<platform::SerialExecutor>("NotesQueryLibrary")) {}

Task<void> NotesQueryLibrary::refresh() {
  auto self = shared_from_this();
  auto bookmark = self->bookmarkSource_ ? self->bookmarkSource_() : std::nullopt;
  co_await platform::resumeOn(self->executor_);
  self->refreshNow(bookmark);
}

Task<QueryToolMatches> NotesQueryLibrary::search(std::string query, std::size_t limit,
                                                 QueryToolEligibility eligible) {
  auto self = shared_from_this();
  auto bookmark = self->bookmarkSource_ ? self->bookmarkSource_() : std::nullopt;
  co_await platform::resumeOn(self->executor_);
  self->refreshNow(bookmark);
  co_return self->searchNow(query, limit, eligible);
}

Task<NotesQueryLibrary::Statistics> NotesQueryLibrary::statistics() {
  auto self = shared_from_this();
  co_await platform::resumeOn(self->executor_);
  co_return self->statistics_;
}

void NotesQueryLibrary::follow(platform::Duration interval) {
  if (following_) return;
  const auto refreshInBackground = [](NotesQueryLibrary& library) {
    if (library.refreshWaiting_) return true;
    library.refreshWaiting_ = true;
    platform::spawnOnMain([self = library.shared_from_this()]() -> Task<void> {
      try {
        co_await self->refresh();
      } catch (...) {
        // Left for the next search, which reads again and reports it.
      }
      self->refreshWaiting_ = false;
    }).detach();
    return true;
  };
  refreshInBackground(*this);
  following_ = std::make_shared<Task<void>>(platform::repeatingOnMain(
      std::weak_ptr<NotesQueryLibrary>(weak_from_this()), interval, refreshInBackground));
}

void NotesQueryLibrary::refreshNow(const std::optional<NotesBookmarkData>& bookmark) {
  std::optional<NotesStoreWatch::Version> version;
  if (storeWatch_) {
    version = storeWatch_->current(bookmark);
    if (hasRead_ && version && version == version_) return;
  }
  std::optional<NotesQuickOpenStore::NotesReread> reread;
  try {
    reread = NotesDatabaseAccess::withDatabase(bookmark, [&](sqlite3* db) {
      return NotesQuickOpenStore::rereadNotes(db, notes_, storeNames_);
    });
  } catch (const NotesDatabaseError& error) {
    throw NotesQuickOpenError::databaseUnavailable(error.message());
  }
  if (!reread) throw NotesQuickOpenError::notesDatabaseAccessRequired();
  apply(std::move(*reread));
  // The version was taken before the read: a change that came during it is read next time.
  version_ = version;
  hasRead_ = true;
  ++statistics_.storeReads;
}

void NotesQueryLibrary::apply(NotesQuickOpenStore::NotesReread reread) {
  // The notes gone or read again give back their folded texts first, while the spans still name
  // them.
  std::vector<bool> taken(spans_.size(), false);
  for (const auto& from : reread.keptIndex) {
    if (from) taken[*from] = true;
  }
  for (std::size_t i = 0; i < spans_.size(); ++i) {
    if (taken[i]) continue;
    count(title(i), -1);
    count(text(i), -1);
    unusedBytes_ += std::size_t{spans_[i].titleSize} + spans_[i].textSize;
  }
  std::size_t added = 0;
  for (std::size_t i = 0; i < reread.notes.size(); ++i) {
    if (reread.keptIndex[i]) continue;
    const auto& keys = *reread.notes[i].note.searchKeys;
    added += keys.foldedDisplayTitle.size() + keys.foldedPreviewText.size();
  }
  folded_.reserve(folded_.size() + added);
  std::vector<Span> spans(reread.notes.size());
  for (std::size_t i = 0; i < reread.notes.size(); ++i) {
    if (const auto from = reread.keptIndex[i]) {
      spans[i] = spans_[*from];
      continue;
    }
    auto& note = reread.notes[i].note;
    const auto& keys = *note.searchKeys;
    spans[i] = {folded_.size(), static_cast<std::uint32_t>(keys.foldedDisplayTitle.size()),
                static_cast<std::uint32_t>(keys.foldedPreviewText.size())};
    folded_ += keys.foldedDisplayTitle;
    folded_ += keys.foldedPreviewText;
    count(keys.foldedDisplayTitle, 1);
    count(keys.foldedPreviewText, 1);
    auto titleOnly = std::make_shared<QuickOpenSearchKeys>();
    titleOnly->displayTitle = keys.displayTitle;
    note.searchKeys = std::move(titleOnly);
    ++statistics_.notesReadAgain;
  }
  notes_ = std::move(reread.notes);
  spans_ = std::move(spans);
  storeNames_ = std::move(reread.storeNames);
  statistics_.notes = notes_.size();
  if (unusedBytes_ > folded_.size() / 2) compact();
}

// The folded texts again in the notes' order, without the ones no note uses.
void NotesQueryLibrary::compact() {
  std::string folded;
  folded.reserve(folded_.size() - unusedBytes_);
  for (auto& span : spans_) {
    const auto from = span.offset;
    span.offset = folded.size();
    folded.append(folded_, from, std::size_t{span.titleSize} + span.textSize);
  }
  folded_ = std::move(folded);
  unusedBytes_ = 0;
}

void NotesQueryLibrary::count(std::string_view folded, int delta) {
  const auto* b = bytesOf(folded);
  const std::size_t n = folded.size();
  const auto add = [delta](auto& counter) {
    if (delta > 0) {
      ++counter;
    } else {
      --counter;
    }
  };
  for (std::size_t i = 0; i < n; ++i) {
    add(singles_[b[i]]);
    if (i + 1 < n) add(pairs_[(std::size_t{b[i]} << 8) | b[i + 1]]);
    if (i + 2 < n) add(triples_[tripleBucket(b[i], b[i + 1], b[i + 2])]);
  }
}

// False only when some byte, pair or triple of the term is in no note's folded title or text (a
// triple's bucket may be another's too, so true can be wrong, false never is).
bool NotesQueryLibrary::mayHold(std::string_view foldedTerm) const {
  const auto* b = bytesOf(foldedTerm);
  const std::size_t n = foldedTerm.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (singles_[b[i]] == 0) return false;
    if (i + 1 < n && pairs_[(std::size_t{b[i]} << 8) | b[i + 1]] == 0) return false;
    if (i + 2 < n && triples_[tripleBucket(b[i], b[i + 1], b[i + 2])] == 0) return false;
  }
  return true;
}

std::string_view NotesQueryLibrary::title(std::size_t note) const {
  const auto& span = spans_[note];
  return std::string_view(folded_).substr(span.offset, span.titleSize);
}

std::string_view NotesQueryLibrary::text(std::size_t note) const {
  const auto& span = spans_[note];
  return std::string_view(folded_).substr(span.offset + span.titleSize, span.textSize);
}

QueryToolMatches NotesQueryLibrary::searchNow(const std::string& query, std::size_t limit,
                                              const QueryToolEligibility& eligible) const {
  if (unicode::trimmedView(query).empty()) {
    std::vector<const QuickOpenNote*> chosen;
    for (const auto& kept : notes_) {
      if (!eligible || eligible(kept.note)) chosen.push_back(&kept.note);
    }
    QueryToolMatches found{chosen.size(), {}};
    if (limit > 0) found.results = newestResults(std::move(chosen), limit);
    return found;
  }
  return queryToolMatches(query, limit,
                          [&](const std::vector<std::string>& foldedTerms, std::size_t first) {
                            return find(foldedTerms, eligible, first);
                          });
}

QueryToolFound NotesQueryLibrary::find(const std::vector<std::string>& foldedTerms,
                                       const QueryToolEligibility& eligible,
                                       std::size_t limit) const {
  for (const auto& term : foldedTerms) {
    if (term.empty() || !mayHold(term)) return {};
  }
  std::vector<unicode::FoldedNeedle> needles;
  needles.reserve(foldedTerms.size());
  for (const auto& term : foldedTerms) needles.emplace_back(term);
  const std::size_t chunks = (notes_.size() + kLibraryNotesPerChunk - 1) / kLibraryNotesPerChunk;
  std::vector<std::vector<QuickOpenSearchMatch>> found(chunks);
  std::vector<std::size_t> counts(chunks, 0);
  notes::internal::forEachChunk(chunks, [&](std::size_t chunk) {
    const std::size_t end = std::min(notes_.size(), (chunk + 1) * kLibraryNotesPerChunk);
    for (std::size_t i = chunk * kLibraryNotesPerChunk; i < end; ++i) {
      const auto& note = notes_[i].note;
      if (eligible && !eligible(note)) continue;
      bool allInTitle = true;
      bool holdsAll = true;
      for (const auto& needle : needles) {
        if (needle.isIn(title(i))) continue;
        allInTitle = false;
        if (!needle.isIn(text(i))) {
          holdsAll = false;
          break;
        }
      }
      if (!holdsAll) continue;
      ++counts[chunk];
      if (limit == 0) continue;
      found[chunk].push_back({&note, nullptr,
                              allInTitle ? QuickOpenSearchResult::MatchKind::title
                                         : QuickOpenSearchResult::MatchKind::preview,
                              note.modifiedAt, note.searchKeys.get(), nullptr});
    }
    // Only a chunk's first few can be among the first of all.
    keepFirstByKind(found[chunk], limit);
  });
  QueryToolFound all;
  for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
    all.count += counts[chunk];
    for (auto& m : found[chunk]) all.matches.push_back(std::move(m));
  }
  return all;
}

}  // namespace ondrel
