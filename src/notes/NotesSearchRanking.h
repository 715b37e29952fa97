#pragma once
// Matching and ranking over the notes index: the quick-open search (title hits before text hits,
// then newer first) and the query-tool search (the whole query, else every word of it). Matching
// is substring search ignoring case and diacritics. Pure; safe from any thread.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notes/QuickOpenFolder.h"
#include "notes/QuickOpenNote.h"
#include "notes/QuickOpenSearchResult.h"
#include "notes/QuickOpenSnapshot.h"

namespace ondrel {

inline constexpr std::size_t kNotesSnippetLength = 170;

// One candidate before ranking; it points into the notes and folders it was matched against and
// must not outlive them.
struct QuickOpenSearchMatch {
  const QuickOpenNote* note = nullptr;
  const QuickOpenFolder* folder = nullptr;
  QuickOpenSearchResult::MatchKind matchKind = QuickOpenSearchResult::MatchKind::none;
  std::optional<platform::WallTime> modifiedAt;
  // The display title used for matching and the last tie-break, with the note's folded forms:
  // the note's own prepared keys, else `ownKeys`, folded for this match.
  const QuickOpenSearchKeys* keys = nullptr;
  std::shared_ptr<const QuickOpenSearchKeys> ownKeys;
  std::string_view displayTitle() const { return keys->displayTitle; }

  static bool rankOrder(const QuickOpenSearchMatch& a, const QuickOpenSearchMatch& b);
  static bool kindOrder(const QuickOpenSearchMatch& a, const QuickOpenSearchMatch& b);
  static bool recencyThenTitle(const QuickOpenSearchMatch& a, const QuickOpenSearchMatch& b);
};

// Newer first, dated before undated, undated by title.
bool quickOpenNoteRecencyOrder(const QuickOpenNote& a, const QuickOpenNote& b);

std::vector<QuickOpenSearchResult> rankedResults(std::string_view query,
                                                 const std::vector<QuickOpenNote>& notes,
                                                 const std::vector<QuickOpenFolder>& folders,
                                                 std::size_t limit, bool notesOnly);
// The same over a snapshot, with the table it keeps: a large library's keystroke reads only the
// newest notes' hits and the other notes' titles.
std::vector<QuickOpenSearchResult> rankedResults(std::string_view query,
                                                 const QuickOpenSnapshot& snapshot,
                                                 std::size_t limit, bool notesOnly);
std::vector<QuickOpenSearchResult> queryToolResults(std::string_view query,
                                                    const std::vector<QuickOpenNote>& notes,
                                                    std::size_t limit);

// The query tool's search over chosen notes: how many match, and the first `limit` of them with
// their snippets (none asked for, none made: a count costs only the matching).
struct QueryToolMatches {
  std::size_t count = 0;
  std::vector<QuickOpenSearchResult> results;
};
using QueryToolEligibility = std::function<bool(const QuickOpenNote&)>;
// The indexes (ascending) of the notes that may hold every one of the folded terms, a superset of
// those that do; nothing when the index cannot narrow the search, so that every note is tried.
using QueryToolCandidates =
    std::function<std::optional<std::vector<std::size_t>>(const std::vector<std::string>& terms)>;
// `queryToolResults` over the eligible notes, trying only the candidates when there are any.
QueryToolMatches queryToolMatches(std::string_view query, const std::vector<QuickOpenNote>& notes,
                                  std::size_t limit, const QueryToolEligibility& eligible,
                                  const QueryToolCandidates& candidates);
// How many notes hold every one of the folded terms and, unless `limit` is 0 (only the count is
// asked for), their matches in the notes' order, each with whether all of them are in its title
// (kind `title`, else `preview`); a finder may leave out any match that is not among the first
// `limit` of them (`keepFirstByKind`).
struct QueryToolFound {
  std::size_t count = 0;
  std::vector<QuickOpenSearchMatch> matches;
};
using QueryToolFinder =
    std::function<QueryToolFound(const std::vector<std::string>& foldedTerms, std::size_t limit)>;
// Keeps the first `limit` matches by kind, then recency, then their order in `matches`. Applied to
// each part of the notes in turn and then to the parts' results joined in order, it keeps what it
// keeps applied once to all.
void keepFirstByKind(std::vector<QuickOpenSearchMatch>& matches, std::size_t limit);
// The same search through a finder: the whole query, else (when it has two or more) every word of
// it; the first `limit` by kind and recency, with their snippets.
QueryToolMatches queryToolMatches(std::string_view query, std::size_t limit,
                                  const QueryToolFinder& find);
// The first `limit` of the notes newest first (ties in the order given), each with a snippet from
// the start of its text, as an empty quick-open query lists them.
std::vector<QuickOpenSearchResult> newestResults(std::vector<const QuickOpenNote*> notes,
                                                 std::size_t limit);
std::vector<QuickOpenSearchMatch> matchNotes(const std::vector<QuickOpenNote>& notes,
                                             const std::vector<std::string>& terms);
std::string makeSnippet(std::string_view text, std::string_view query, std::size_t limit);

}  // namespace ondrel
