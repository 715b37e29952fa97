#include "notes/NotesSearchRanking.h"

#include <algorithm>

#include "notes/NoteSource.h"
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

  // Whether `match` at `position` would be kept if offered now; a match worse than this one
  // would not be either.
  bool wouldKeep(const QuickOpenSearchMatch& match, std::size_t position) const {
    if (kept_.size() < limit_) return true;
    if (limit_ == 0) return false;
    const auto& last = kept_.front();
    if (ordered_.before(match, last.match)) return true;
    if (ordered_.before(last.match, match)) return false;
    return position < last.position;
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

// The folded texts of the notes a few places ahead (the scan goes from a chunk's end to its
// start), so that the match does not wait for memory: each note's keys and texts are allocations
// of their own, which the processor cannot guess.
void prefetchKeys(const std::vector<QuickOpenNote>& notes, std::size_t i, std::size_t begin) {
  constexpr std::size_t kKeysAhead = 32;
  constexpr std::size_t kTextsAhead = 16;
  constexpr std::size_t kTextBytes = 512;
  if (i >= begin + kKeysAhead) {
    __builtin_prefetch(notes[i - kKeysAhead].searchKeys.get());
    __builtin_prefetch(&notes[i - kKeysAhead].modifiedAt);
  }
  if (i < begin + kTextsAhead) return;
  const auto* keys = notes[i - kTextsAhead].searchKeys.get();
  if (keys == nullptr) return;
  __builtin_prefetch(keys->foldedDisplayTitle.data());
  const auto& text = keys->foldedPreviewText;
  for (std::size_t at = 0; at < std::min(text.size(), kTextBytes); at += 64)
    __builtin_prefetch(text.data() + at);
}

// The best `limit` of `match(note, position, best so far)` over every note (positions are the
// notes' indexes); a large library's chunks are matched on several threads, each keeping only its
// own best. `match` may skip a note that could not be kept. A chunk is read from its end: the
// store lists notes by key, oldest first, so the newest come first and fill the best, and the
// older ones after them are turned away by a comparison, mostly before their texts are searched
// (the order of offering does not change which are kept, since positions break every tie).
template <typename Match>
BestMatches bestOf(const std::vector<QuickOpenNote>& notes, std::size_t limit, MatchOrder before,
                   Match match) {
  const std::size_t chunks = (notes.size() + kNotesPerChunk - 1) / kNotesPerChunk;
  std::vector<BestMatches> found(chunks, BestMatches(limit, before));
  notes::internal::forEachChunk(chunks, [&](std::size_t chunk) {
    const std::size_t begin = chunk * kNotesPerChunk;
    const std::size_t end = std::min(notes.size(), begin + kNotesPerChunk);
    for (std::size_t i = end; i-- > begin;) {
      prefetchKeys(notes, i, begin);
      if (auto m = match(notes[i], i, found[chunk])) found[chunk].offer(std::move(*m), i);
    }
  });
  BestMatches best(limit, before);
  for (auto& part : found) best.offerAll(std::move(part));
  return best;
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

std::vector<QuickOpenSearchResult> rankedResults(std::string_view query,
                                                 const std::vector<QuickOpenNote>& notes,
                                                 const std::vector<QuickOpenFolder>& folders,
                                                 std::size_t limit, bool notesOnly) {
  const std::string q = unicode::trimmed(query);
  std::vector<QuickOpenSearchResult> results;
  if (q.empty()) {
    std::vector<const QuickOpenNote*> ordered;
    ordered.reserve(notes.size());
    for (const auto& note : notes) ordered.push_back(&note);
    // The notes' own order breaks ties, as a stable sort would.
    const std::size_t kept = std::min(limit, ordered.size());
    std::partial_sort(ordered.begin(), ordered.begin() + static_cast<long>(kept), ordered.end(),
                      [](const auto* a, const auto* b) {
                        if (quickOpenNoteRecencyOrder(*a, *b)) return true;
                        if (quickOpenNoteRecencyOrder(*b, *a)) return false;
                        return a < b;
                      });
    ordered.resize(kept);
    for (const auto* note : ordered) {
      results.push_back({QuickOpenSearchResult::Item::note(*note),
                         makeSnippet(note->previewText, "", kNotesSnippetLength), "",
                         MatchKind::none});
    }
    return results;
  }

  const unicode::FoldedNeedle needle(unicode::foldForSearch(q).folded);
  BestMatches best(limit, QuickOpenSearchMatch::rankOrder);
  if (!needle.text().empty()) {
    best = bestOf(notes, limit, QuickOpenSearchMatch::rankOrder,
                  [&](const QuickOpenNote& note, std::size_t position,
                      const BestMatches& kept) -> std::optional<QuickOpenSearchMatch> {
                    NoteKeys keys(note);
                    // A title hit is the best this note can be; a text hit the next best. Each
                    // text is searched only when its hit could still be kept.
                    QuickOpenSearchMatch m{&note,           nullptr,   MatchKind::title,
                                           note.modifiedAt, keys.keys, std::move(keys.owned)};
                    if (!kept.wouldKeep(m, position)) return std::nullopt;
                    if (needle.isIn(m.keys->foldedDisplayTitle)) return m;
                    m.matchKind = MatchKind::preview;
                    if (!kept.wouldKeep(m, position)) return std::nullopt;
                    if (!needle.isIn(m.keys->foldedPreviewText)) return std::nullopt;
                    return m;
                  });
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
  for (const auto& m : std::move(best).sorted()) {
    std::string snippet = m.note != nullptr
                              ? makeSnippet(m.note->previewText, q, kNotesSnippetLength)
                              : joinedPath(m.folder->pathComponents);
    results.push_back({itemOf(m), std::move(snippet), q, m.matchKind});
  }
  return results;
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
  const std::string q = unicode::trimmed(query);
  if (q.empty()) return {};
  auto match = [&](const std::vector<std::string>& terms) {
    const auto foldedTerms = foldedAll(terms);
    const auto tried = candidates ? candidates(foldedTerms) : std::nullopt;
    return matchEligible(notes, foldedTerms, eligible, tried);
  };
  std::vector<std::string> terms{q};
  auto matches = match(terms);
  if (matches.empty()) {
    terms = queryWords(q);
    if (terms.size() < 2) return {};
    matches = match(terms);
  }
  QueryToolMatches found{matches.size(), {}};
  if (limit == 0) return found;
  keepFirst(matches, limit, QuickOpenSearchMatch::kindOrder);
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
