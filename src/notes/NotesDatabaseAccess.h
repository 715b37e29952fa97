#pragma once
// Read-only access to the Notes store, NoteStore.sqlite, through the user's folder grant.
//
// Every read resolves the grant, opens its own read-only connection, runs the caller's read on it,
// closes it and ends the grant's access, on every path. There is no shared connection and no lock;
// SQLite's file locking is the only coordination with the Notes application. The operations block
// their thread: call them on a background executor only, never on the main executor. The handle
// must not escape the read, and only the thread running the read may use it: the connection is
// opened without SQLite's own per-call locking, which a large read pays for on every column.
//
// Errors are thrown: `platform::FolderGrantError` when the grant cannot be resolved,
// `NotesDatabaseError` when the store cannot be opened, and whatever the read throws; a
// `NotesDatabaseError` of the read names its cause when the file is no Notes store at all (empty,
// another application's SQLite file, no database) or is damaged.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "notes/NoteBodyDecoding.h"
#include "notes/NotesDatabaseError.h"
#include "platform/FolderGrant.h"

struct sqlite3;

namespace ondrel {

using NotesBookmarkData = std::vector<std::uint8_t>;

struct NotesDatabaseAccess {
  std::filesystem::path databaseURL;
  // Ends the access resolution started; does nothing when none was started. Call once.
  std::function<void()> stopAccessing;

  static constexpr std::string_view kDatabaseFileName = "NoteStore.sqlite";
  // ~/Library/Group Containers/group.com.apple.notes, computed on first use.
  static const std::filesystem::path& notesContainerURL();
  // The store read without a grant: the container's, unless `useDatabaseURL` named another.
  static const std::filesystem::path& defaultDatabaseURL();
  // Makes `url` the store read without a grant (the executable's `--notes-store`, so that every
  // reader sees the store Notes shows); none restores the container's. Call once at start-up,
  // before any read: the setting is not guarded against concurrent reads.
  static void useDatabaseURL(std::optional<std::filesystem::path> url);

  static NotesDatabaseAccess resolve(const std::optional<NotesBookmarkData>& bookmarkData);
  // Nothing when no store file exists at the resolved location.
  template <typename F>
  static auto withDatabase(const std::optional<NotesBookmarkData>& bookmarkData, F read)
      -> std::optional<std::invoke_result_t<F&, sqlite3*>> {
    std::optional<std::invoke_result_t<F&, sqlite3*>> result;
    const bool found =
        withOpenDatabase(bookmarkData, [&](sqlite3* db) { result.emplace(read(db)); });
    if (!found) return std::nullopt;
    return result;
  }
  static bool canOpenDatabase(const std::filesystem::path& url);

  // Body decoding shared by every reader of the store.
  static NoteBodyDecodeResult decodeNoteBody(const std::optional<NotesBytes>& blob,
                                             std::string fallbackText);
  static NoteBodyText bodyText(const std::vector<NotesDatabaseBodyTextCandidate>& candidates,
                               std::string_view fallbackText, const NotesTableTexts& tableTexts);
  // A stored body's text as `bodyText(decodeNoteBody(blob, "").candidates, "", {})` gives it, at
  // a fraction of the cost for a body that inflates to a note with text: the stored bytes are
  // neither copied nor parsed, and the inflate state and buffer are this thread's own, reused.
  static std::string searchBodyText(NotesByteView blob);
  // The links and embedded objects of one stored body; nothing when it cannot be decoded or
  // inflates beyond `maximumInflatedBytes`.
  static constexpr std::size_t kMaximumBacklinksInflatedBodyBytes = 16 * 1024 * 1024;
  static std::optional<NotesDatabaseBacklinksBodyMetadata> backlinksBodyMetadata(
      NotesByteView noteData,
      std::size_t maximumInflatedBytes = kMaximumBacklinksInflatedBodyBytes);
  // One table attachment blob as a Markdown table (or a "[Table]" list of its strings).
  static std::optional<std::string> decodeTableText(NotesByteView blob);

  // The message rule for a failed statement: SQLite's message, else "unknown SQLite error".
  static std::string errorMessage(sqlite3* db);

 private:
  // False when the store file is missing; the read runs with the open handle otherwise.
  static bool withOpenDatabase(const std::optional<NotesBookmarkData>& bookmarkData,
                               const std::function<void(sqlite3*)>& read);
};

}  // namespace ondrel
