#pragma once
// The one error of the Notes store readers: the store could not be opened or read.
#include <exception>
#include <string>

#include "platform/UserMessage.h"

namespace ondrel {

// What a person reads when the store could not be read, `message` being the store's own words.
// The readers name the tables and columns of the current store; one the store does not have
// ("no such column", "no such table") means a store of another Notes version, which is said as
// such rather than in SQLite's words: "This Apple Notes database version is not supported."
// Otherwise "Ondrel could not read the Apple Notes database: " followed by the message.
std::string notesDatabaseReadFailureText(const std::string& message);

class NotesDatabaseError : public platform::UserFacingError {
 public:
  enum class Case { databaseUnavailable };

  static NotesDatabaseError databaseUnavailable(std::string message) {
    return NotesDatabaseError(Case::databaseUnavailable, std::move(message));
  }

  Case kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // `notesDatabaseReadFailureText` of the message.
  std::string errorDescription() const;
  bool operator==(const NotesDatabaseError& other) const {
    return kind_ == other.kind_ && message_ == other.message_;
  }

 private:
  NotesDatabaseError(Case kind, std::string message);
  Case kind_;
  std::string message_;
};

}  // namespace ondrel
