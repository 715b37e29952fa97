/*
 * Builds the URLs and AppleScript that show a note or folder in Notes, and runs them for the quick
 * open service. The builders return nothing when the input cannot name a target; the service
 * methods turn that, and a refused URL or failed script, into a `NotesQuickOpenError`.
 */
#include "notes/NotesOpening.h"

#include "notes/NotesQuickOpenService.h"
#include "notes/interaction/AppleScriptRunner.h"
#include "platform/PercentEncoding.h"
#include "platform/TextTrimming.h"
#include "platform/desktop/AppleScript.h"
#include "platform/desktop/Workspace.h"

namespace ondrel {

std::optional<std::string> noteURL(std::string_view identifier,
                                   const std::optional<std::string>& ownerIdentifier) {
  if (ownerIdentifier) {
    return "applenotes:note/" + platform::percentEncoded(identifier) + "?ownerIdentifier=" +
           platform::percentEncoded(*ownerIdentifier, platform::kQueryItemAllowed);
  }
  // The identifier comes from the store: encoded, it stays one query value.
  return "applenotes://showNote?identifier=" + platform::percentEncoded(identifier);
}

// The identifier is trimmed before the emptiness check, so one of spaces alone gives nothing
// instead of a URL with an empty value.
std::optional<std::string> showNoteURL(const QuickOpenNote& note) {
  if (!note.noteURLIdentifier) return std::nullopt;
  const std::string identifier = platform::trimmed(*note.noteURLIdentifier);
  if (identifier.empty()) return std::nullopt;
  return noteURL(identifier, std::nullopt);
}

// Each name goes through `appleScriptQuoted`, so quotes and backslashes in it stay inside the
// string literal.
std::optional<std::string> folderScript(const QuickOpenFolder& folder) {
  const auto& path = folder.pathComponents;
  if (path.size() < 2) return std::nullopt;
  std::string script = "tell application \"Notes\"\n    activate";
  std::size_t next = 1;
  if (!path.front().empty()) {
    script += "\n    set targetAccount to account " + platform::appleScriptQuoted(path.front());
    script += "\n    set targetFolder to folder " + platform::appleScriptQuoted(path[1]) +
              " of targetAccount";
  } else {
    // No account name: the top-level folder is looked up across the library.
    script += "\n    set targetFolder to folder " + platform::appleScriptQuoted(path[1]);
  }
  // Starts at 2 because `path[1]` is already `targetFolder`. For {"Personal", "Projects", "2024"}
  // it runs once and looks up "2024" inside "Projects".
  for (next = 2; next < path.size(); ++next) {
    script += "\n    set targetFolder to folder " + platform::appleScriptQuoted(path[next]) +
              " of targetFolder";
  }
  script += "\n    show targetFolder\nend tell";
  return script;
}

// Moves to the main thread before it touches the shared workspace. A missing URL and a refused one
// are reported as different errors.
platform::Task<void> NotesQuickOpenService::openNote(QuickOpenNote note) {
  co_await platform::onMain();
  const auto url = showNoteURL(note);
  if (!url) throw NotesQuickOpenError::noteURLUnavailable();
  if (!platform::Workspace::shared().openURL(*url)) throw NotesQuickOpenError::noteOpenFailed();
}

platform::Task<void> NotesQuickOpenService::openFolder(QuickOpenFolder folder) {
  auto script = folderScript(folder);
  if (!script) throw NotesQuickOpenError::folderOpenFailed();
  // Whatever the script run throws becomes `folderOpenFailed`, the same error as for a path too
  // short to script.
  try {
    co_await runAppleScript(std::move(*script), "open Notes folder", logger());
  } catch (...) {
    throw NotesQuickOpenError::folderOpenFailed();
  }
}

}  // namespace ondrel
