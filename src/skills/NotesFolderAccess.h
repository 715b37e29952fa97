#pragma once
// How the skills and templates services reach their Notes folders by default: the saved grant of
// the Notes store, a read of the store on the background pool, and a script to Notes through the
// AppleScript runner, its failures given as the service's own errors. Both services are set up
// from these, so their defaults cannot drift apart. Internal to the two services.
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "notes/NotesDatabaseAccess.h"
#include "notes/NotesDatabaseError.h"
#include "notes/interaction/AppleScriptRunner.h"
#include "platform/Logger.h"
#include "platform/UserMessage.h"
#include "platform/async/Task.h"

struct sqlite3;

namespace ondrel {

// The saved folder grant of the Notes store (`settings::kNotesDatabaseAccessBookmark`).
using NotesBookmarkSource = std::function<std::optional<NotesBookmarkData>()>;
// Runs one script in Notes and answers its text (nothing for no value).
using NotesScriptOperation = std::function<platform::Task<std::optional<std::string>>(std::string)>;

// `bookmark`, or when it is empty the grant saved in the standard settings.
NotesBookmarkSource standardNotesBookmark(NotesBookmarkSource bookmark);

// After a cancellation check, takes the grant from `bookmark` and runs `read` on the background
// pool on a read-only connection to the store it opens; nothing when there is no store file.
// Errors of opening the store and of `read` reach the caller as they were thrown.
template <typename Read>
platform::Task<std::optional<std::invoke_result_t<Read&, sqlite3*>>> readNotesStore(
    NotesBookmarkSource bookmark, Read read) {
  using Result = std::optional<std::invoke_result_t<Read&, sqlite3*>>;
  co_await platform::checkCancellation();
  auto grant = bookmark();
  co_return co_await platform::onBackground(
      [grant = std::move(grant), read = std::move(read)]() -> Result {
        return NotesDatabaseAccess::withDatabase(grant, read);
      });
}

// Runs each script in a background task of its own through the AppleScript runner, `label` naming
// it in `logger`'s lines; a failure of the runner is thrown as the error `translated` makes of it.
NotesScriptOperation notesScriptOperation(
    std::string label, platform::Logger logger,
    std::function<std::exception_ptr(const AppleScriptExecutionError&)> translated);

}  // namespace ondrel
