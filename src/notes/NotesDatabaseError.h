#pragma once
// The one error of the Notes store readers: the store could not be opened or read.
#include <exception>
#include <string>
#include <string_view>

#include "platform/UserMessage.h"

namespace ondrel {

// What a person reads when the store could not be read, `message` being the store's own words or
// the cause the store access named. The readers name the tables and columns of the current store;
// one that a store holding the notes table does not have ("no such column", "no such table")
// means a store of another Notes version, which is said as such rather than in SQLite's words:
// "This Apple Notes database version is not supported." Otherwise "Ondrel could not read the
// Apple Notes database: " followed by the message: the file is not a Notes database at all (an
// empty file, another application's SQLite file, a file that is no database), the database is
// damaged, or SQLite's own words.
std::string notesDatabaseReadFailureText(const std::string& message);

class NotesDatabaseError : public platform::UserFacingError {
 public:
  enum class Case { databaseUnavailable };

  // The messages the store access gives a read that failed for one of these causes.
  static constexpr std::string_view kEmptyFile = "the file is empty, not a Notes database";
  static constexpr std::string_view kNotNotesDatabase = "the file is not a Notes database";
  static constexpr std::string_view kDamaged = "the database is damaged";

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
