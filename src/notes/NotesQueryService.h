#pragma once
// Answers questions about the notes library for the notes query tool and the assistant's note
// mentions, over the notes index. Owns no data: every query and lookup reads the store afresh
// (and leaves that snapshot cached in the index); the mention search reuses the cached one.
//
// Main-executor work: every member moves to the main executor before it touches the index.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "notes/NoteSearchResult.h"
#include "notes/NotesQuery.h"
#include "notes/NotesQuickOpenService.h"
#include "notes/QuickOpenSearchResult.h"
#include "platform/async/Task.h"

namespace ondrel {

class NotesQueryService {
 public:
  using LocalQuery = std::function<platform::Task<NotesQueryResult>(NotesQuery)>;
  using ComposerLookupNote =
      std::function<platform::Task<std::optional<NoteSearchResult>>(std::string id)>;
  using ComposerSearchNotes = std::function<platform::Task<std::vector<QuickOpenSearchResult>>(
      std::string text, std::size_t limit)>;
  using RefreshComposerMetadata = std::function<platform::Task<void>()>;

  static constexpr std::int64_t kMaximumCandidates = 20;
  static constexpr std::size_t kComposerResultLimit = 10;

  explicit NotesQueryService(std::shared_ptr<NotesQuickOpenService> notesIndex);
  // A service over another query function; the composer members stay empty.
  explicit NotesQueryService(LocalQuery localQuery);

  const LocalQuery localQuery;
  ComposerLookupNote composerLookupNote;
  ComposerSearchNotes composerSearchNotes;
  RefreshComposerMetadata refreshComposerMetadata;

  // Errors are the index's (NotesQuickOpenError and the store's); an empty query never reads.
  platform::Task<NotesQueryResult> query(NotesQuery query) const;
  // Up to ten notes for the text typed after "@", without snippets.
  platform::Task<std::vector<NoteSearchResult>> searchComposerNotes(std::string text) const;

  static bool dateMatches(const std::optional<platform::WallTime>& date,
                          const std::optional<platform::WallTime>& after,
                          const std::optional<platform::WallTime>& before);
  static bool passesDateFilter(const QuickOpenNote& note, const NotesQuery& query);
  static std::optional<NoteSearchResult> makeNoteSearchResult(const QuickOpenSearchResult& result,
                                                              bool includeSnippet);
  // "applenotes://showNote?identifier=<uuid>"; none for a note without a Notes UUID.
  static std::optional<std::string> showNoteURL(const QuickOpenNote& note);
  // At most `limit` user-perceived characters, the last one "…" when cut.
  static std::string truncated(std::string_view text, std::size_t limit);
};

}  // namespace ondrel
