#pragma once
#include <exception>
#include <string>

namespace ondrel {

// Why a folder the user picked was not saved as the Notes store grant. The message is the status
// text the user sees.
class NotesDatabaseGrantError : public std::exception {
 public:
  enum class Case {
    wrongFolder,     // not the Notes container folder
    bookmarkFailed,  // the grant could not be created
  };
  explicit NotesDatabaseGrantError(Case kind);
  Case kind() const { return kind_; }
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  Case kind_;
  std::string message_;
};

}  // namespace ondrel
