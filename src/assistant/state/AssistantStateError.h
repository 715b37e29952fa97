#pragma once
// The errors a send can meet in the assistant panel's state before any request leaves: too many
// notes, or a note that is known but whose text could not be read. Thrown (also inside tasks);
// the message is the localized text the panel shows.
#include <exception>
#include <string>

namespace ondrel {

enum class AssistantStateErrorCode {
  noteLimitExceeded,  // "Up to 8 notes per message"
  fileReadUnknown,    // a mentioned or attached note whose text is not there
};

class AssistantStateError : public std::exception {
 public:
  explicit AssistantStateError(AssistantStateErrorCode code);
  AssistantStateErrorCode code() const { return code_; }
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  AssistantStateErrorCode code_;
  std::string message_;
};

// Notes one message may carry: mentioned notes and the attached note context together.
inline constexpr std::size_t kMaximumNotesPerMessage = 8;

}  // namespace ondrel
