#pragma once
// Reads notes from the Notes application by AppleScript: the selected note's identity and title,
// the selected note's body as HTML, and any note's body by its identity. The store holds only a
// compressed body; the script is the way to its HTML and the only way to learn which note is
// selected.
//
// Each operation sends one fixed script (inside a 15-second Apple-event timeout) and parses its
// one-text answer: empty for nothing, "ERR:<number>:<message>" for an error the script caught,
// otherwise fields joined by U+001E. Instances hold no state; use them from any task.
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Logger.h"
#include "platform/UserMessage.h"
#include "platform/async/Task.h"

namespace ondrel {

class NotesContentError : public platform::UserFacingError {
 public:
  enum class Case { appleScriptError, appleScriptUnavailable, lockedNote };

  static NotesContentError appleScriptError(std::string message) {
    return NotesContentError(Case::appleScriptError, std::move(message));
  }
  static NotesContentError appleScriptUnavailable() {
    return NotesContentError(Case::appleScriptUnavailable, {});
  }
  static NotesContentError lockedNote() { return NotesContentError(Case::lockedNote, {}); }

  Case kind() const { return kind_; }
  const std::string& message() const { return message_; }
  std::string errorDescription() const;
  bool operator==(const NotesContentError& other) const {
    return kind_ == other.kind_ && message_ == other.message_;
  }

 private:
  NotesContentError(Case kind, std::string message);
  Case kind_;
  std::string message_;
};

struct NotesNoteMetadata {
  std::string id;  // the note's Core Data URI as Notes reports it
  std::string title;
  bool operator==(const NotesNoteMetadata&) const = default;
};

struct NotesNoteBody {
  std::string id;
  std::string title;
  std::string html;
  bool operator==(const NotesNoteBody&) const = default;
};

class NotesContentService {
 public:
  // Runs one script and answers its text (nothing when the result has no text). Thread-safe.
  using ExecuteScript =
      std::function<platform::Task<std::optional<std::string>>(std::string script)>;

  // The runner with the label "Notes AppleScript body fetch"; its errors become
  // `appleScriptError` / `appleScriptUnavailable`.
  static ExecuteScript defaultExecuteScript();

  explicit NotesContentService(ExecuteScript executeScript = defaultExecuteScript());

  platform::Task<std::optional<NotesNoteMetadata>> selectedNoteMetadata() const;
  platform::Task<std::optional<NotesNoteBody>> selectedNoteBody() const;
  // Nothing (and no script) for an identity that is blank after trimming; nothing when Notes has
  // no such note.
  platform::Task<std::optional<NotesNoteBody>> noteBody(std::string id) const;

  // The scripts and the parsing of their answers.
  static std::string selectedNoteMetadataScript();
  static std::string selectedNoteBodyScript();
  static std::optional<std::string> noteBodyScript(std::string_view id);
  static std::optional<NotesNoteMetadata> parseMetadataAnswer(
      const std::optional<std::string>& answer);
  static std::optional<NotesNoteBody> parseBodyAnswer(const std::optional<std::string>& answer);

  static const platform::Logger& logger();

 private:
  ExecuteScript executeScript_;
};

}  // namespace ondrel
