#pragma once
// Errors of the notes index service, with their user-facing descriptions.
#include <exception>
#include <string>

#include "platform/UserMessage.h"

namespace ondrel {

class NotesQuickOpenError : public platform::UserFacingError {
 public:
  enum class Case {
    databaseUnavailable,
    notesDatabaseAccessRequired,
    noteURLUnavailable,
    noteOpenFailed,
    folderOpenFailed,
  };

  static NotesQuickOpenError databaseUnavailable(std::string message) {
    return NotesQuickOpenError(Case::databaseUnavailable, std::move(message));
  }
  static NotesQuickOpenError notesDatabaseAccessRequired() {
    return NotesQuickOpenError(Case::notesDatabaseAccessRequired, {});
  }
  static NotesQuickOpenError noteURLUnavailable() {
    return NotesQuickOpenError(Case::noteURLUnavailable, {});
  }
  static NotesQuickOpenError noteOpenFailed() {
    return NotesQuickOpenError(Case::noteOpenFailed, {});
  }
  static NotesQuickOpenError folderOpenFailed() {
    return NotesQuickOpenError(Case::folderOpenFailed, {});
  }

  Case kind() const { return kind_; }
  // The payload of `databaseUnavailable`; empty for the other cases.
  const std::string& message() const { return message_; }
  std::string errorDescription() const;
  bool operator==(const NotesQuickOpenError& other) const {
    return kind_ == other.kind_ && message_ == other.message_;
  }

 private:
  NotesQuickOpenError(Case kind, std::string message);
  Case kind_;
  std::string message_;
};

}  // namespace ondrel
