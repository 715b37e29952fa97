/*
 * Carries a failure as a code that callers can compare, together with a text for the user that is
 * fixed at construction. The constructor is private, so new values come from the named factories,
 * and only `failed` takes a status and a message. For the other codes these two stay 0 and empty.
 */
#pragma once
// The errors of the ChatGPT sign-in and token access, with their user-facing texts.
#include <exception>
#include <string>

#include "platform/UserMessage.h"

namespace ondrel {

class ChatGPTOAuthError : public platform::UserFacingError {
 public:
  // A new enumerator also needs a factory below and a case in the function that chooses the text.
  enum class Code {
    failed,
    missingCredentials,
    invalidURL,
    invalidPKCE,
    invalidAuthorizationCallback,
    invalidTokenResponse,
    missingAccountID,
    reauthenticationRequired
  };

  static ChatGPTOAuthError failed(int status, std::string message) {
    return ChatGPTOAuthError(Code::failed, status, std::move(message));
  }
  static ChatGPTOAuthError missingCredentials() {
    return ChatGPTOAuthError(Code::missingCredentials);
  }
  static ChatGPTOAuthError invalidURL() { return ChatGPTOAuthError(Code::invalidURL); }
  static ChatGPTOAuthError invalidPKCE() { return ChatGPTOAuthError(Code::invalidPKCE); }
  static ChatGPTOAuthError invalidAuthorizationCallback() {
    return ChatGPTOAuthError(Code::invalidAuthorizationCallback);
  }
  static ChatGPTOAuthError invalidTokenResponse() {
    return ChatGPTOAuthError(Code::invalidTokenResponse);
  }
  static ChatGPTOAuthError missingAccountID() { return ChatGPTOAuthError(Code::missingAccountID); }
  static ChatGPTOAuthError reauthenticationRequired() {
    return ChatGPTOAuthError(Code::reauthenticationRequired);
  }

  Code code() const { return code_; }
  int status() const { return status_; }
  const std::string& message() const { return message_; }
  // The user-facing message.
  std::string description() const { return what(); }

  // Two `failed` values are equal when status and message are; other cases only equal themselves.
  bool operator==(const ChatGPTOAuthError& other) const {
    // For example, `failed(401, "a")` and `failed(401, "b")` differ, while two `invalidURL()`
    // values are equal.
    return code_ == other.code_ &&
           (code_ != Code::failed || (status_ == other.status_ && message_ == other.message_));
  }

 private:
  // The defaults serve the factories that pass a code alone.
  explicit ChatGPTOAuthError(Code code, int status = 0, std::string message = {});

  Code code_;
  int status_;
  std::string message_;
};

}  // namespace ondrel
