#include "notes/NotesQueryService.h"

#include "notes/NotesOpening.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "notes/NotesSearchRanking.h"
#include "platform/PercentEncoding.h"
#include "platform/Unicode.h"

namespace ondrel {

using platform::Task;

namespace {

constexpr std::size_t kTitleLimit = 200;
constexpr std::size_t kFolderPathLimit = 300;
constexpr std::size_t kSnippetLimit = 240;

std::int64_t clampedLimit(std::int64_t limit) {
  return std::clamp<std::int64_t>(limit, 1, NotesQueryService::kMaximumCandidates);
}

NotesQueryResult emptyResult(NotesQuery::Mode mode) {
  return mode == NotesQuery::Mode::count ? NotesQueryResult::count(0)
                                         : NotesQueryResult::candidates({});
}

NotesQueryResult makeResult(const std::vector<QuickOpenSearchResult>& results,
                            const NotesQuery& query) {
  std::vector<const QuickOpenSearchResult*> kept;
  for (const auto& result : results) {
    const auto* note = result.item.asNote();
    if (!note || note->isPasswordProtected) continue;
    if (!NotesQueryService::passesDateFilter(*note, query)) continue;
    kept.push_back(&result);
  }
  if (query.mode == NotesQuery::Mode::count)
    return NotesQueryResult::count(static_cast<std::int64_t>(kept.size()));
  const auto limit = static_cast<std::size_t>(clampedLimit(query.limit));
  if (kept.size() > limit) kept.resize(limit);
  std::vector<NoteSearchResult> candidates;
  for (const auto* result : kept) {
    if (auto converted = NotesQueryService::makeNoteSearchResult(*result, !query.text.empty()))
      candidates.push_back(std::move(*converted));
  }
  return NotesQueryResult::candidates(std::move(candidates));
}

// A fresh read, cached in the index; no store at all means access was never granted.
Task<NotesQuickOpenService::SnapshotPtr> freshSnapshot(
    std::shared_ptr<NotesQuickOpenService> notesIndex) {
  co_return co_await notesIndex->loadSnapshot(true);
}

NotesQueryResult makeResult(const QueryToolMatches& found, const NotesQuery& query) {
  if (query.mode == NotesQuery::Mode::count)
    return NotesQueryResult::count(static_cast<std::int64_t>(found.count));
  return makeResult(found.results, query);
}

Task<NotesQueryResult> performLocalQuery(NotesQuery query,
                                         std::shared_ptr<NotesQuickOpenService> notesIndex) {
  co_await platform::onMain();
  // The library holds unlocked notes only: without dates every one of them is eligible, and the
  // search need not look at a note that its texts do not match.
  QueryToolEligibility eligible;
  if (query.hasDateFilter()) {
    eligible = [query](const QuickOpenNote& note) {
      return !note.isPasswordProtected && NotesQueryService::passesDateFilter(note, query);
    };
  }
  // A count makes no snippets: it asks for no results.
  const std::size_t limit = query.mode == NotesQuery::Mode::count
                                ? 0
                                : static_cast<std::size_t>(clampedLimit(query.limit));
  // The store as it is now, of which the library reads again only what changed.
  const auto found =
      co_await notesIndex->searchQueryLibrary(query.text, limit, std::move(eligible));
  co_return makeResult(found, query);
}

NoteSearchResult referenceOf(const QuickOpenNote& note) {
  return {note.id,
          note.displayTitle(),
          note.folderPath,
          note.createdAt,
          note.modifiedAt,
          "",
          NotesQueryService::showNoteURL(note)};
}

Task<std::optional<NoteSearchResult>> lookupComposerNote(
    std::string id, std::shared_ptr<NotesQuickOpenService> notesIndex) {
  co_await platform::onMain();
  const auto snapshot = co_await freshSnapshot(notesIndex);
  for (const auto& note : snapshot->notes) {
    if (note.id == id && !note.isPasswordProtected) co_return referenceOf(note);
  }
  co_return std::nullopt;
}

Task<void> refreshComposerNotes(std::shared_ptr<NotesQuickOpenService> notesIndex) {
  co_await platform::onMain();
  co_await freshSnapshot(notesIndex);
}

Task<std::vector<QuickOpenSearchResult>> searchComposerIndex(
    std::string text, std::size_t limit, std::shared_ptr<NotesQuickOpenService> notesIndex) {
  co_await platform::onMain();
  const auto snapshot = co_await notesIndex->loadSnapshot(false);
  NoteIDSet unlocked;
  for (const auto& note : snapshot->notes) {
    if (!note.isPasswordProtected) unlocked.insert(note.id);
  }
  co_return co_await notesIndex->search(std::move(text), limit, false, true, std::move(unlocked));
}

Task<NotesQueryResult> runQuery(NotesQueryService::LocalQuery localQuery, NotesQuery query) {
  co_await platform::onMain();
  query.text = unicode::trimmed(query.text);
  if (query.text.empty() && !query.hasDateFilter()) co_return emptyResult(query.mode);
  query.limit = clampedLimit(query.limit);
  co_return co_await localQuery(std::move(query));
}

Task<std::vector<NoteSearchResult>> composerCandidates(
    NotesQueryService::ComposerSearchNotes search, NotesQueryService::LocalQuery localQuery,
    std::string text) {
  co_await platform::onMain();
  std::vector<NoteSearchResult> notes;
  if (search) {
    for (const auto& result :
         co_await search(std::move(text), NotesQueryService::kComposerResultLimit)) {
      const auto* note = result.item.asNote();
      if (!note || note->isPasswordProtected) continue;
      if (auto converted = NotesQueryService::makeNoteSearchResult(result, false))
        notes.push_back(std::move(*converted));
    }
    co_return notes;
  }
  NotesQuery query{.text = std::move(text),
                   .mode = NotesQuery::Mode::candidates,
                   .limit = static_cast<std::int64_t>(NotesQueryService::kComposerResultLimit)};
  auto result = co_await runQuery(std::move(localQuery), std::move(query));
  if (const auto* candidates = result.asCandidates()) co_return candidates->results;
  co_return notes;
}

}  // namespace

std::optional<NotesQuery::Mode> NotesQuery::makeMode(std::string_view rawValue) {
  if (rawValue == "count") return Mode::count;
  if (rawValue == "candidates") return Mode::candidates;
  return std::nullopt;
}

std::string_view NotesQuery::rawValue(Mode mode) {
  return mode == Mode::count ? "count" : "candidates";
}

NotesQueryService::NotesQueryService(std::shared_ptr<NotesQuickOpenService> notesIndex)
    : localQuery([notesIndex](NotesQuery query) {
        return performLocalQuery(std::move(query), notesIndex);
      }),
      composerLookupNote(
          [notesIndex](std::string id) { return lookupComposerNote(std::move(id), notesIndex); }),
      composerSearchNotes([notesIndex](std::string text, std::size_t limit) {
        return searchComposerIndex(std::move(text), limit, notesIndex);
      }),
      refreshComposerMetadata([notesIndex] { return refreshComposerNotes(notesIndex); }) {}

NotesQueryService::NotesQueryService(LocalQuery localQuery) : localQuery(std::move(localQuery)) {}

Task<NotesQueryResult> NotesQueryService::query(NotesQuery query) const {
  return runQuery(localQuery, std::move(query));
}

Task<std::vector<NoteSearchResult>> NotesQueryService::searchComposerNotes(std::string text) const {
  return composerCandidates(composerSearchNotes, localQuery, std::move(text));
}

bool NotesQueryService::dateMatches(const std::optional<platform::WallTime>& date,
                                    const std::optional<platform::WallTime>& after,
                                    const std::optional<platform::WallTime>& before) {
  if (!after && !before) return true;
  if (!date) return false;
  if (after && *date < *after) return false;
  if (before && *date >= *before) return false;
  return true;
}

bool NotesQueryService::passesDateFilter(const QuickOpenNote& note, const NotesQuery& query) {
  return dateMatches(note.createdAt, query.createdAfter, query.createdBefore) &&
         dateMatches(note.modifiedAt, query.modifiedAfter, query.modifiedBefore);
}

std::string NotesQueryService::truncated(std::string_view text, std::size_t limit) {
  const auto bounds = unicode::graphemeBoundaries(text);
  if (bounds.size() - 1 <= limit) return std::string(text);
  return std::string(text.substr(0, bounds[limit - 1])) + "\u2026";
}

std::optional<std::string> NotesQueryService::showNoteURL(const QuickOpenNote& note) {
  return ondrel::showNoteURL(note);
}

std::optional<NoteSearchResult> NotesQueryService::makeNoteSearchResult(
    const QuickOpenSearchResult& result, bool includeSnippet) {
  const auto* note = result.item.asNote();
  if (!note) return std::nullopt;
  return NoteSearchResult{note->id,
                          truncated(note->displayTitle(), kTitleLimit),
                          truncated(note->folderPath, kFolderPathLimit),
                          note->createdAt,
                          note->modifiedAt,
                          includeSnippet ? truncated(result.snippet, kSnippetLimit) : "",
                          showNoteURL(*note)};
}

}  // namespace ondrel
