/*
 * Supplies the default ways to reach Notes: a source for the saved folder grant, and a script
 * operation that turns the runner's failures into errors chosen by the caller.
 */
#include "skills/NotesFolderAccess.h"

#include "platform/UserDefaults.h"
#include "preferences/FeatureSettings.h"
#include "skills/ScriptText.h"

namespace ondrel {

namespace {

using Translation = std::function<std::exception_ptr(const AppleScriptExecutionError&)>;

// A coroutine of its own, so that the operation's state lives in the task, never in the closure.
platform::Task<std::optional<std::string>> runTranslated(std::string source, std::string label,
                                                         platform::Logger logger,
                                                         Translation translated) {
  // The await has to stay inside the try, since the failure surfaces there. Other exceptions pass
  // through unchanged, and the translation must return a non-null exception.
  try {
    co_return co_await runDetachedScript(std::move(source), std::move(label), logger);
  } catch (const AppleScriptExecutionError& error) {
    std::rethrow_exception(translated(error));
  }
}

}  // namespace

NotesBookmarkSource standardNotesBookmark(NotesBookmarkSource bookmark) {
  if (bookmark) return bookmark;
  // The settings are read at each call, so a grant saved later is picked up.
  return [] { return loadNotesDatabaseAccessBookmark(*platform::UserDefaults::standard()); };
}

NotesScriptOperation notesScriptOperation(std::string label, platform::Logger logger,
                                          Translation translated) {
  return [label = std::move(label), logger = std::move(logger),
          translated = std::move(translated)](std::string source) {
    return runTranslated(std::move(source), label, logger, translated);
  };
}

}  // namespace ondrel
