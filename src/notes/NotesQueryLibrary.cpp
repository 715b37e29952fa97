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
// How far ahead a search asks for the notes' texts, and for how much of each.
constexpr std::size_t kPrefetchNotesAhead = 8;
constexpr std::size_t kPrefetchBytes = 1024;
constexpr std::size_t kCacheLine = 64;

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
      return NotesQuickOpenStore::rereadNotes(db, notes_, storeNames_, rowVersions_);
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
  // The notes changed or gone give back their folded texts first, while the spans still name them.
  for (const auto i : reread.dropped) {
    count(title(i), -1);
    count(text(i), -1);
    unusedBytes_ += std::size_t{spans_[i].titleSize} + spans_[i].textSize;
  }
  std::vector<Span> madeSpans;
  madeSpans.reserve(reread.made.size());
  for (auto& made : reread.made) {
    auto& note = made.note;
    const auto& keys = *note.searchKeys;
    madeSpans.push_back({folded_.size(), static_cast<std::uint32_t>(keys.foldedDisplayTitle.size()),
                         static_cast<std::uint32_t>(keys.foldedPreviewText.size()),
                         note.modifiedAt});
    folded_ += keys.foldedDisplayTitle;
    folded_ += keys.foldedPreviewText;
    count(keys.foldedDisplayTitle, 1);
    count(keys.foldedPreviewText, 1);
    auto titleOnly = std::make_shared<QuickOpenSearchKeys>();
    titleOnly->displayTitle = keys.displayTitle;
    note.searchKeys = std::move(titleOnly);
    ++statistics_.notesReadAgain;
  }
  const auto key = [](const NotesQuickOpenStore::KeptNote& note) {
    return std::pair(note.notePK, note.storeName);
  };
  const bool inPlace =
      reread.made.size() == reread.dropped.size() &&
      std::equal(reread.made.begin(), reread.made.end(), reread.dropped.begin(),
                 [&](const auto& made, std::size_t i) { return key(made) == key(notes_[i]); });
  if (inPlace) {
    // An edit, a move or a rename: the same notes in the same places.
    for (std::size_t j = 0; j < reread.made.size(); ++j) {
      notes_[reread.dropped[j]] = std::move(reread.made[j]);
      spans_[reread.dropped[j]] = madeSpans[j];
    }
  } else {
    // Notes came or went: the kept ones and the made ones merged by their keys.
    std::vector<NotesQuickOpenStore::KeptNote> notes;
    std::vector<Span> spans;
    const std::size_t total = notes_.size() - reread.dropped.size() + reread.made.size();
    notes.reserve(total);
    spans.reserve(total);
    std::size_t dropped = 0;
    std::size_t made = 0;
    for (std::size_t i = 0; i <= notes_.size(); ++i) {
      const bool kept = i < notes_.size();
      if (kept && dropped < reread.dropped.size() && reread.dropped[dropped] == i) {
        ++dropped;
        continue;
      }
      while (made < reread.made.size() && (!kept || key(reread.made[made]) < key(notes_[i]))) {
        notes.push_back(std::move(reread.made[made]));
        spans.push_back(madeSpans[made++]);
      }
      if (!kept) break;
      notes.push_back(std::move(notes_[i]));
      spans.push_back(spans_[i]);
    }
    notes_ = std::move(notes);
    spans_ = std::move(spans);
  }
  storeNames_ = std::move(reread.storeNames);
  rowVersions_ = std::move(reread.rowVersions);
  statistics_.notes = notes_.size();
  statistics_.rowsRead += reread.rowsRead;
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
    const std::size_t begin = chunk * kLibraryNotesPerChunk;
    const std::size_t end = std::min(notes_.size(), begin + kLibraryNotesPerChunk);
    std::vector<Hit> hits;
    for (std::size_t i = begin; i < end; ++i) {
      // The search waits on memory more than it compares: the next notes' texts are asked for
      // while this one is looked at.
      if (i + kPrefetchNotesAhead < end) prefetch(spans_[i + kPrefetchNotesAhead]);
      if (eligible && !eligible(notes_[i].note)) continue;
      const auto kind = matchKind(i, needles);
      if (!kind) continue;
      ++counts[chunk];
      if (limit > 0) hits.push_back({*kind, i});
    }
    found[chunk] = firstMatches(std::move(hits), limit);
  });
  QueryToolFound all;
  for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
    all.count += counts[chunk];
    for (auto& m : found[chunk]) all.matches.push_back(std::move(m));
  }
  return all;
}

void NotesQueryLibrary::prefetch(const Span& span) const {
  const char* from = folded_.data() + span.offset;
  const std::size_t size =
      std::min(kPrefetchBytes, std::size_t{span.titleSize} + std::size_t{span.textSize});
  for (std::size_t at = 0; at < size; at += kCacheLine) __builtin_prefetch(from + at);
}

// Title when every term is in the note's folded title, preview when every one is in its title or
// text, nothing otherwise. The title and the text lie back to back, so each term is looked for once
// in both; a hit across the seam between them is neither.
std::optional<QuickOpenSearchResult::MatchKind> NotesQueryLibrary::matchKind(
    std::size_t note, const std::vector<unicode::FoldedNeedle>& needles) const {
  const auto& span = spans_[note];
  const std::string_view both(folded_.data() + span.offset,
                              std::size_t{span.titleSize} + span.textSize);
  bool allInTitle = true;
  for (const auto& needle : needles) {
    const std::size_t n = needle.text().size();
    std::size_t from = 0;
    while (true) {
      const auto at = needle.findIn(both.substr(from));
      if (at == std::string_view::npos) return std::nullopt;
      const std::size_t start = from + at;
      if (start + n <= span.titleSize) break;
      if (start >= span.titleSize) {
        allInTitle = false;
        break;
      }
      from = start + 1;
    }
  }
  return allInTitle ? QuickOpenSearchResult::MatchKind::title
                    : QuickOpenSearchResult::MatchKind::preview;
}

// The matches of one chunk that can be among the first `limit` of all (`keepFirstByKind`). By
// kind, then newest first, then in the notes' order, which is that order for dated notes: of those
// only the first `limit` are made; undated ones (ranked by title) are all left to it.
std::vector<QuickOpenSearchMatch> NotesQueryLibrary::firstMatches(std::vector<Hit> hits,
                                                                  std::size_t limit) const {
  const auto dated = std::partition(hits.begin(), hits.end(), [&](const Hit& hit) {
    return spans_[hit.note].modifiedAt.has_value();
  });
  const auto before = [&](const Hit& a, const Hit& b) {
    if (a.kind != b.kind) return static_cast<int>(a.kind) < static_cast<int>(b.kind);
    const auto& dateA = *spans_[a.note].modifiedAt;
    const auto& dateB = *spans_[b.note].modifiedAt;
    if (dateA != dateB) return dateA > dateB;
    return a.note < b.note;
  };
  const auto keptEnd = hits.begin() + static_cast<std::ptrdiff_t>(
                                          std::min<std::size_t>(limit, dated - hits.begin()));
  std::partial_sort(hits.begin(), keptEnd, dated, before);
  hits.erase(keptEnd, dated);
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.note < b.note; });
  std::vector<QuickOpenSearchMatch> matches;
  matches.reserve(hits.size());
  for (const auto& hit : hits) {
    const auto& note = notes_[hit.note].note;
    matches.push_back({&note, nullptr, hit.kind, note.modifiedAt, note.searchKeys.get(), nullptr});
  }
  keepFirstByKind(matches, limit);
  return matches;
}

}  // namespace ondrel
