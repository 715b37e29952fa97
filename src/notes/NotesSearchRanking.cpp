#include "notes/NotesSearchRanking.h"

#include <algorithm>

#include "notes/NoteSource.h"
#include "notes/QuickOpenSearchTable.h"
#include "notes/internal/ParallelChunks.h"
#include "platform/Unicode.h"

namespace ondrel {
namespace {

using MatchKind = QuickOpenSearchResult::MatchKind;

// Folded forms of a note: its prepared keys, else folded now and owned here.
struct NoteKeys {
  std::shared_ptr<const QuickOpenSearchKeys> owned;
  const QuickOpenSearchKeys* keys;
  explicit NoteKeys(const QuickOpenNote& note) : keys(note.searchKeys.get()) {
    if (keys == nullptr) {
      QuickOpenNote copy;
      copy.title = note.title;
      copy.previewText = note.previewText;
      copy.prepareSearchKeys();
      owned = copy.searchKeys;
      keys = owned.get();
    }
  }
};

bool contains(std::string_view folded, const std::string& foldedTerm) {
  return unicode::findFolded(folded, foldedTerm) != std::string_view::npos;
}

int rank(const QuickOpenSearchMatch& m) {
  switch (m.matchKind) {
    case MatchKind::title:
      return m.note != nullptr ? 0 : 1;
    case MatchKind::preview:
      return m.note != nullptr ? 2 : 3;
    case MatchKind::none:
      return 4;
  }
  return 4;
}

bool recencyRule(const std::optional<platform::WallTime>& a,
                 const std::optional<platform::WallTime>& b, std::string_view titleA,
                 std::string_view titleB) {
  if (a && b) return *a > *b;
  if (a) return true;
  if (b) return false;
  return unicode::localizedCaseInsensitiveCompare(titleA, titleB) < 0;
}

std::string joinedPath(const std::vector<std::string>& components) {
  std::string path;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) path += kNotesPathSeparator;
    path += components[i];
  }
  return path;
}

// The first `limit` matches of a stable sort by `before`, without sorting the rest: the input
// position breaks ties, which is what stability means.
void keepFirst(std::vector<QuickOpenSearchMatch>& matches, std::size_t limit,
               bool (*before)(const QuickOpenSearchMatch&, const QuickOpenSearchMatch&)) {
  std::vector<std::size_t> order(matches.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const std::size_t kept = std::min(limit, order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<long>(kept), order.end(),
                    [&](std::size_t a, std::size_t b) {
                      if (before(matches[a], matches[b])) return true;
                      if (before(matches[b], matches[a])) return false;
                      return a < b;
                    });
  std::vector<QuickOpenSearchMatch> first;
  first.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) first.push_back(std::move(matches[order[i]]));
  matches = std::move(first);
}

using MatchOrder = bool (*)(const QuickOpenSearchMatch&, const QuickOpenSearchMatch&);

// The first `limit` matches offered, by `before` and then by the position each was offered with
// (so the order is total and the same as a stable sort's), without keeping the rest: a heap whose
// top is the last one kept.
class BestMatches {
  struct Entry {
    QuickOpenSearchMatch match;
    std::size_t position;
  };
  struct Ordered {
    MatchOrder before;
    bool operator()(const Entry& a, const Entry& b) const {
      if (before(a.match, b.match)) return true;
      if (before(b.match, a.match)) return false;
      return a.position < b.position;
    }
  };

 public:
  BestMatches(std::size_t limit, MatchOrder before) : limit_(limit), ordered_{before} {
    kept_.reserve(std::min<std::size_t>(limit, 1024));
  }

  void offer(QuickOpenSearchMatch match, std::size_t position) {
    if (limit_ == 0) return;
    Entry entry{std::move(match), position};
    if (kept_.size() < limit_) {
      kept_.push_back(std::move(entry));
      std::push_heap(kept_.begin(), kept_.end(), ordered_);
      return;
    }
    if (!ordered_(entry, kept_.front())) return;
    std::pop_heap(kept_.begin(), kept_.end(), ordered_);
    kept_.back() = std::move(entry);
    std::push_heap(kept_.begin(), kept_.end(), ordered_);
  }

  void offerAll(BestMatches&& other) {
    for (auto& entry : other.kept_) offer(std::move(entry.match), entry.position);
    other.kept_.clear();
  }

  std::vector<QuickOpenSearchMatch> sorted() && {
    std::sort_heap(kept_.begin(), kept_.end(), ordered_);
    std::vector<QuickOpenSearchMatch> matches;
    matches.reserve(kept_.size());
    for (auto& entry : kept_) matches.push_back(std::move(entry.match));
    return matches;
  }

 private:
  std::size_t limit_;
  Ordered ordered_;
  std::vector<Entry> kept_;
};

// Below this many notes a keystroke's matching takes well under a millisecond on one thread.
constexpr std::size_t kNotesPerChunk = 8192;
// A keystroke's hits are mostly among the newest notes: that many are searched on this thread
// first, and the rest, when their hits are still wanted, in chunks of that many on several.
constexpr std::size_t kNewestNotesFirst = 2048;

// Ranks (in the table's newest-first order) of title hits and of text hits of notes whose title
// holds no hit.
struct Hits {
  std::vector<std::size_t> titles;
  std::vector<std::size_t> texts;
};

// The hits among ranks [from, to) that could be among the best `limit`, after `before` hits of
// the ranks above: a title hit is passed over once `limit` title hits come before it, a text only
// searched while fewer than `limit` hits of either kind do, since hits of one kind rank newest
// first and every title hit above every text hit.
Hits hitsIn(const QuickOpenSearchTable& table, const unicode::FoldedNeedle& needle,
            std::size_t from, std::size_t to, std::size_t limit, const Hits& before) {
  Hits hits;
  const auto find = [&needle](std::string_view text) { return needle.findIn(text); };
  const auto titles = [&] { return before.titles.size() + hits.titles.size(); };
  const auto texts = [&] { return before.texts.size() + hits.texts.size(); };
  for (std::size_t rank = from; rank < to && titles() < limit;) {
    const std::size_t title = table.firstTitleHit(rank, to, needle.text().size(), find);
    while (rank < title && titles() + texts() < limit) {
      rank = table.firstTextHit(rank, title, needle.text().size(), find);
      if (rank == title) break;
      hits.texts.push_back(rank++);
    }
    if (title == to) break;
    hits.titles.push_back(title);
    rank = title + 1;
  }
  return hits;
}

// `hitsIn` over the whole table for a needle whose notes are all among `ranks` (ascending).
Hits hitsAmong(const QuickOpenSearchTable& table, const unicode::FoldedNeedle& needle,
               const std::vector<std::uint32_t>& ranks, std::size_t limit) {
  Hits hits;
  for (const std::uint32_t rank : ranks) {
    if (hits.titles.size() >= limit) break;
    const auto& keys = table.keys(rank);
    if (needle.isIn(keys.foldedDisplayTitle)) {
      hits.titles.push_back(rank);
    } else if (hits.titles.size() + hits.texts.size() < limit &&
               needle.isIn(keys.foldedPreviewText)) {
      hits.texts.push_back(rank);
    }
  }
  return hits;
}

Hits searchedHits(const QuickOpenSearchTable& table, const unicode::FoldedNeedle& needle,
                  std::size_t limit);

// Every hit that could be among the best `limit`. Fewer hits than that means every note was
// read: they are remembered, and a key whose needle holds this one searches only them.
Hits noteHits(const QuickOpenSearchTable& table, const unicode::FoldedNeedle& needle,
              std::size_t limit) {
  const auto known = table.notesHoldingPartOf(needle.text());
  Hits hits =
      known ? hitsAmong(table, needle, known->ranks, limit) : searchedHits(table, needle, limit);
  if (hits.titles.size() + hits.texts.size() < limit) {
    std::vector<std::uint32_t> ranks(hits.titles.size() + hits.texts.size());
    std::merge(hits.titles.begin(), hits.titles.end(), hits.texts.begin(), hits.texts.end(),
               ranks.begin());
    table.rememberNotesHolding(needle.text(), std::move(ranks));
  }
  return hits;
}

// The newest notes first, on this thread, as their hits mostly fill the best; the rest, when
// they do not, in chunks on several threads.
Hits searchedHits(const QuickOpenSearchTable& table, const unicode::FoldedNeedle& needle,
                  std::size_t limit) {
  const std::size_t first = std::min(table.size(), kNewestNotesFirst);
  Hits hits = hitsIn(table, needle, 0, first, limit, {});
  if (hits.titles.size() >= limit || first == table.size()) return hits;
  const std::size_t chunks = (table.size() - first + kNewestNotesFirst - 1) / kNewestNotesFirst;
  std::vector<Hits> found(chunks);
  notes::internal::forEachChunk(chunks, [&](std::size_t chunk) {
    const std::size_t from = first + chunk * kNewestNotesFirst;
    found[chunk] =
        hitsIn(table, needle, from, std::min(table.size(), from + kNewestNotesFirst), limit, hits);
  });
  for (const auto& part : found) {
    hits.titles.insert(hits.titles.end(), part.titles.begin(), part.titles.end());
    hits.texts.insert(hits.texts.end(), part.texts.begin(), part.texts.end());
  }
  return hits;
}

QuickOpenSearchResult::Item itemOf(const QuickOpenSearchMatch& m) {
  if (m.note != nullptr) return QuickOpenSearchResult::Item::note(*m.note);
  return QuickOpenSearchResult::Item::folder(*m.folder);
}

}  // namespace

bool QuickOpenSearchMatch::recencyThenTitle(const QuickOpenSearchMatch& a,
                                            const QuickOpenSearchMatch& b) {
  return recencyRule(a.modifiedAt, b.modifiedAt, a.displayTitle(), b.displayTitle());
}

bool QuickOpenSearchMatch::rankOrder(const QuickOpenSearchMatch& a, const QuickOpenSearchMatch& b) {
  const int ra = rank(a);
  const int rb = rank(b);
  if (ra != rb) return ra < rb;
  return recencyThenTitle(a, b);
}

bool QuickOpenSearchMatch::kindOrder(const QuickOpenSearchMatch& a, const QuickOpenSearchMatch& b) {
  if (a.matchKind != b.matchKind)
    return static_cast<int>(a.matchKind) < static_cast<int>(b.matchKind);
  return recencyThenTitle(a, b);
}

bool quickOpenNoteRecencyOrder(const QuickOpenNote& a, const QuickOpenNote& b) {
  if (a.modifiedAt && b.modifiedAt) return *a.modifiedAt > *b.modifiedAt;
  if (a.modifiedAt || b.modifiedAt) return a.modifiedAt.has_value();
  return unicode::localizedCaseInsensitiveCompare(a.displayTitle(), b.displayTitle()) < 0;
}

namespace {

std::vector<QuickOpenSearchResult> recentResults(const std::vector<const QuickOpenNote*>& notes) {
  std::vector<QuickOpenSearchResult> results;
  results.reserve(notes.size());
  for (const auto* note : notes) {
    results.push_back({QuickOpenSearchResult::Item::note(*note),
                       makeSnippet(note->previewText, "", kNotesSnippetLength), "",
                       MatchKind::none});
  }
  return results;
}

// The best `limit` notes (by `table`, made for `notes`) and folders holding the trimmed query `q`.
std::vector<QuickOpenSearchResult> matchedResults(const std::string& q,
                                                  const std::vector<QuickOpenNote>& notes,
                                                  const QuickOpenSearchTable& table,
                                                  const std::vector<QuickOpenFolder>& folders,
                                                  std::size_t limit, bool notesOnly) {
  const unicode::FoldedNeedle needle(unicode::foldForSearch(q).folded);
  BestMatches best(limit, QuickOpenSearchMatch::rankOrder);
  if (!needle.text().empty()) {
    const Hits hits = noteHits(table, needle, limit);
    const auto offer = [&](std::size_t rank, MatchKind kind) {
      const auto& note = notes[table.noteIndex(rank)];
      best.offer({&note, nullptr, kind, note.modifiedAt, &table.keys(rank), nullptr},
                 table.noteIndex(rank));
    };
    for (const std::size_t rank : hits.titles) offer(rank, MatchKind::title);
    for (const std::size_t rank : hits.texts) offer(rank, MatchKind::preview);
    if (!notesOnly) {
      for (std::size_t f = 0; f < folders.size(); ++f) {
        const auto& folder = folders[f];
        auto name = folder.displayTitle();
        if (!needle.isIn(unicode::foldForSearch(name).folded)) continue;
        auto keys = std::make_shared<QuickOpenSearchKeys>();
        keys->displayTitle = std::move(name);
        const auto* folded = keys.get();
        best.offer({nullptr, &folder, MatchKind::title, folder.modifiedAt, folded, std::move(keys)},
                   notes.size() + f);
      }
    }
  }
  std::vector<QuickOpenSearchResult> results;
  for (const auto& m : std::move(best).sorted()) {
    std::string snippet = m.note != nullptr
                              ? makeSnippet(m.note->previewText, q, kNotesSnippetLength)
                              : joinedPath(m.folder->pathComponents);
    results.push_back({itemOf(m), std::move(snippet), q, m.matchKind});
  }
  return results;
}

}  // namespace

std::vector<QuickOpenSearchResult> rankedResults(std::string_view query,
                                                 const std::vector<QuickOpenNote>& notes,
                                                 const std::vector<QuickOpenFolder>& folders,
                                                 std::size_t limit, bool notesOnly) {
  const std::string q = unicode::trimmed(query);
  if (!q.empty()) {
    return matchedResults(q, notes, QuickOpenSearchTable(notes), folders, limit, notesOnly);
  }
  std::vector<const QuickOpenNote*> ordered;
  ordered.reserve(notes.size());
  for (const auto& note : notes) ordered.push_back(&note);
  return newestResults(std::move(ordered), limit);
}

std::vector<QuickOpenSearchResult> newestResults(std::vector<const QuickOpenNote*> ordered,
                                                 std::size_t limit) {
  // The notes' own order breaks ties, as a stable sort would.
  const std::size_t kept = std::min(limit, ordered.size());
  std::partial_sort(ordered.begin(), ordered.begin() + static_cast<long>(kept), ordered.end(),
                    [](const auto* a, const auto* b) {
                      if (quickOpenNoteRecencyOrder(*a, *b)) return true;
                      if (quickOpenNoteRecencyOrder(*b, *a)) return false;
                      return a < b;
                    });
  ordered.resize(kept);
  return recentResults(ordered);
}

std::vector<QuickOpenSearchResult> rankedResults(std::string_view query,
                                                 const QuickOpenSnapshot& snapshot,
                                                 std::size_t limit, bool notesOnly) {
  const std::string q = unicode::trimmed(query);
  const auto& table = snapshot.searchTable();
  if (!q.empty())
    return matchedResults(q, snapshot.notes, table, snapshot.folders, limit, notesOnly);
  std::vector<const QuickOpenNote*> newest;
  for (std::size_t rank = 0; rank < std::min(limit, table.size()); ++rank)
    newest.push_back(&snapshot.notes[table.noteIndex(rank)]);
  return recentResults(newest);
}

namespace {

// Whether every folded term is in the note, and whether all are in its title.
std::optional<QuickOpenSearchMatch> matchOf(const QuickOpenNote& note,
                                            const std::vector<std::string>& foldedTerms) {
  if (foldedTerms.empty()) return std::nullopt;
  NoteKeys keys(note);
  bool allInTitle = true;
  for (const auto& term : foldedTerms) {
    if (term.empty()) return std::nullopt;
    const bool inTitle = contains(keys.keys->foldedDisplayTitle, term);
    if (!inTitle) allInTitle = false;
    if (!inTitle && !contains(keys.keys->foldedPreviewText, term)) return std::nullopt;
  }
  return QuickOpenSearchMatch{
      &note,           nullptr,   allInTitle ? MatchKind::title : MatchKind::preview,
      note.modifiedAt, keys.keys, std::move(keys.owned)};
}

// The eligible notes among `tried` (all notes when none) that hold every term, in the notes'
// order; a large library is matched in chunks on several threads.
std::vector<QuickOpenSearchMatch> matchEligible(
    const std::vector<QuickOpenNote>& notes, const std::vector<std::string>& foldedTerms,
    const QueryToolEligibility& eligible, const std::optional<std::vector<std::size_t>>& tried) {
  const std::size_t total = tried ? tried->size() : notes.size();
  const std::size_t chunks = (total + kNotesPerChunk - 1) / kNotesPerChunk;
  std::vector<std::vector<QuickOpenSearchMatch>> found(chunks);
  notes::internal::forEachChunk(chunks, [&](std::size_t chunk) {
    const std::size_t end = std::min(total, (chunk + 1) * kNotesPerChunk);
    for (std::size_t i = chunk * kNotesPerChunk; i < end; ++i) {
      const auto& note = notes[tried ? (*tried)[i] : i];
      if (eligible && !eligible(note)) continue;
      if (auto m = matchOf(note, foldedTerms)) found[chunk].push_back(std::move(*m));
    }
  });
  std::vector<QuickOpenSearchMatch> matches;
  for (auto& part : found) {
    for (auto& m : part) matches.push_back(std::move(m));
  }
  return matches;
}

std::vector<std::string> foldedAll(const std::vector<std::string>& terms) {
  std::vector<std::string> folded;
  for (const auto& term : terms) folded.push_back(unicode::foldForSearch(term).folded);
  return folded;
}

// The query's alphanumeric runs, for the second try when the whole query is in no note.
std::vector<std::string> queryWords(std::string_view query) {
  std::vector<std::string> terms;
  std::u32string piece;
  for (char32_t c : unicode::scalars(query)) {
    if (unicode::isAlphanumeric(c)) {
      piece.push_back(c);
    } else if (!piece.empty()) {
      terms.push_back(unicode::toUtf8(piece));
      piece.clear();
    }
  }
  if (!piece.empty()) terms.push_back(unicode::toUtf8(piece));
  return terms;
}

}  // namespace

std::vector<QuickOpenSearchMatch> matchNotes(const std::vector<QuickOpenNote>& notes,
                                             const std::vector<std::string>& terms) {
  std::vector<QuickOpenSearchMatch> matches;
  const auto foldedTerms = foldedAll(terms);
  for (const auto& note : notes) {
    if (auto m = matchOf(note, foldedTerms)) matches.push_back(std::move(*m));
  }
  return matches;
}

QueryToolMatches queryToolMatches(std::string_view query, const std::vector<QuickOpenNote>& notes,
                                  std::size_t limit, const QueryToolEligibility& eligible,
                                  const QueryToolCandidates& candidates) {
  return queryToolMatches(query, limit,
                          [&](const std::vector<std::string>& foldedTerms, std::size_t) {
                            const auto tried = candidates ? candidates(foldedTerms) : std::nullopt;
                            auto matches = matchEligible(notes, foldedTerms, eligible, tried);
                            return QueryToolFound{matches.size(), std::move(matches)};
                          });
}

QueryToolMatches queryToolMatches(std::string_view query, std::size_t limit,
                                  const QueryToolFinder& find) {
  const std::string q = unicode::trimmed(query);
  if (q.empty()) return {};
  std::vector<std::string> terms{q};
  auto hits = find(foldedAll(terms), limit);
  if (hits.count == 0) {
    terms = queryWords(q);
    if (terms.size() < 2) return {};
    hits = find(foldedAll(terms), limit);
  }
  QueryToolMatches found{hits.count, {}};
  if (limit == 0) return found;
  auto& matches = hits.matches;
  keepFirstByKind(matches, limit);
  for (const auto& m : matches) {
    std::string snippet;
    std::string matched;
    for (const auto& term : terms) {
      if (unicode::containsIgnoringCaseAndDiacritics(m.note->previewText, term)) {
        snippet = makeSnippet(m.note->previewText, term, kNotesSnippetLength);
        matched = term;
        break;
      }
    }
    found.results.push_back({itemOf(m), std::move(snippet), std::move(matched), m.matchKind});
  }
  return found;
}

void keepFirstByKind(std::vector<QuickOpenSearchMatch>& matches, std::size_t limit) {
  keepFirst(matches, limit, QuickOpenSearchMatch::kindOrder);
}

std::vector<QuickOpenSearchResult> queryToolResults(std::string_view query,
                                                    const std::vector<QuickOpenNote>& notes,
                                                    std::size_t limit) {
  return queryToolMatches(query, notes, limit, {}, {}).results;
}

std::string makeSnippet(std::string_view text, std::string_view query, std::size_t limit) {
  std::string joined;
  {
    std::string word;
    std::size_t i = 0;
    while (i < text.size()) {
      const std::size_t start = i;
      // ASCII, most of a note, without a call per character.
      const auto byte = static_cast<unsigned char>(text[i]);
      const char32_t c = byte < 0x80 ? text[i++] : unicode::nextScalar(text, i);
      const bool space = c < 0x80 ? c == ' ' || (c >= 0x09 && c <= 0x0D)
                                  : unicode::isWhitespaceOrNewline(c) || unicode::isLineBreak(c);
      if (space) {
        if (!word.empty()) {
          if (!joined.empty()) joined.push_back(' ');
          joined += word;
          word.clear();
        }
        continue;
      }
      word.append(text.substr(start, i - start));
    }
    if (!word.empty()) {
      if (!joined.empty()) joined.push_back(' ');
      joined += word;
    }
  }
  joined = unicode::trimmed(joined);
  if (joined.empty()) return "";
  if (limit < 1) return joined;
  // Only the characters up to the end of the snippet are counted, not the whole text's.
  auto bounds = unicode::graphemeBoundaries(joined, limit + 1, 0);
  const bool ends = bounds.back() == joined.size();
  if (ends && bounds.size() - 1 <= limit) return joined;

  std::size_t anchorByte = 0;
  const auto trimmedQuery = unicode::trimmedView(query);
  if (!trimmedQuery.empty()) {
    const auto foldedQuery = unicode::foldForSearch(trimmedQuery).folded;
    const auto folded = unicode::foldForSearch(joined, true);
    const auto hit = unicode::findFolded(folded.folded, foldedQuery);
    if (hit != std::string_view::npos) anchorByte = folded.origins[hit];
  }
  if (anchorByte >= bounds.back() && !ends)
    bounds = unicode::graphemeBoundaries(joined, limit + 1, anchorByte);
  // The character index whose cluster holds the anchor byte.
  const auto anchorIt = std::upper_bound(bounds.begin(), bounds.end(), anchorByte);
  const std::size_t anchor = static_cast<std::size_t>(anchorIt - bounds.begin()) - 1;
  std::size_t start;
  if (anchor < 33) {
    start = anchor;
  } else {
    start = anchor >= 36 ? anchor - 36 : 0;
  }
  // One boundary past the snippet's end tells whether the text goes on.
  if (bounds.size() < start + limit + 2 && bounds.back() != joined.size())
    bounds = unicode::graphemeBoundaries(joined, start + limit + 1, anchorByte);
  const std::size_t known = bounds.size() - 1;
  const bool textEnds = bounds.back() == joined.size();
  const std::size_t end = std::min(start + limit, known);
  std::string snippet =
      unicode::trimmed(std::string_view(joined).substr(bounds[start], bounds[end] - bounds[start]));
  if (start > 0) snippet = "..." + snippet;
  if (end < known || !textEnds) snippet += "...";
  return snippet;
}

}  // namespace ondrel
