#pragma once
// The text a person is shown for a failure, from whatever was thrown.
//
// An error that carries such a text derives from `platform::UserFacingError`: its `what()` is that
// text, localized when the error was made. Any other `std::exception` shows its `what()` as it is;
// anything else, no error at all and an empty text show the caller's fallback, which the caller
// localizes. Pure; safe from any thread.
#include <exception>
#include <string>
#include <string_view>

namespace ondrel::platform {

class UserFacingError : public std::exception {
 public:
  const char* what() const noexcept override { return userText_.c_str(); }

 protected:
  explicit UserFacingError(std::string text = {}) : userText_(std::move(text)) {}
  // For an error whose text is made from members that its own constructor sets first.
  void setUserText(std::string text) { userText_ = std::move(text); }

 private:
  std::string userText_;
};

std::string userMessage(const std::exception_ptr& error, std::string_view fallback);

}  // namespace ondrel::platform
