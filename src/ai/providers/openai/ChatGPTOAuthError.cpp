#include "ai/providers/openai/ChatGPTOAuthError.h"

namespace ondrel {
namespace {

std::string text(ChatGPTOAuthError::Code code, int status, const std::string& message) {
  using Code = ChatGPTOAuthError::Code;
  switch (code) {
    case Code::failed:
      return "ChatGPT returned status " + std::to_string(status) + ": " + message;
    case Code::missingCredentials:
      return "Sign in with ChatGPT in Settings first.";
    case Code::invalidURL:
      return "ChatGPT sign-in URL is invalid.";
    case Code::invalidPKCE:
      return "Could not prepare ChatGPT sign-in.";
    case Code::invalidAuthorizationCallback:
      return "ChatGPT sign-in did not complete.";
    case Code::invalidTokenResponse:
      return "ChatGPT returned an invalid sign-in response.";
    case Code::missingAccountID:
      return "ChatGPT sign-in did not include an account.";
    case Code::reauthenticationRequired:
      return "Sign in with ChatGPT again in Settings.";
  }
  return {};
}

}  // namespace

ChatGPTOAuthError::ChatGPTOAuthError(Code code, int status, std::string message)
    : code_(code), status_(status), message_(std::move(message)) {
  what_ = text(code_, status_, message_);
}

}  // namespace ondrel
