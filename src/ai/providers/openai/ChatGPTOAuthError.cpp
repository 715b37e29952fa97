/*
 * Picks the localized text for an error code while the error is being constructed and hands it to
 * the base class, so the finished sentence is what `description()` returns later.
 */
#include "ai/providers/openai/ChatGPTOAuthError.h"

#include "platform/Localization.h"

namespace ondrel {
namespace {

// Only `failed` puts `status` and `message` into its text; the other codes have fixed sentences.
std::string text(ChatGPTOAuthError::Code code, int status, const std::string& message) {
  using Code = ChatGPTOAuthError::Code;
  switch (code) {
    case Code::failed:
      return platform::localizedFormat("ChatGPT returned status %lld: %@",
                                       {std::to_string(status), message});
    case Code::missingCredentials:
      return platform::localized("Sign in with ChatGPT in Settings first.");
    case Code::invalidURL:
      return platform::localized("ChatGPT sign-in URL is invalid.");
    case Code::invalidPKCE:
      return platform::localized("Could not prepare ChatGPT sign-in.");
    case Code::invalidAuthorizationCallback:
      return platform::localized("ChatGPT sign-in did not complete.");
    case Code::invalidTokenResponse:
      return platform::localized("ChatGPT returned an invalid sign-in response.");
    case Code::missingAccountID:
      return platform::localized("ChatGPT sign-in did not include an account.");
    case Code::reauthenticationRequired:
      return platform::localized("Sign in with ChatGPT again in Settings.");
  }
  // Each enumerator returns above, so a new code needs its own case or its text would be empty.
  return {};
}

}  // namespace

ChatGPTOAuthError::ChatGPTOAuthError(Code code, int status, std::string message)
    : code_(code), status_(status), message_(std::move(message)) {
  // Reads the members because the `message` parameter has already been moved from.
  setUserText(text(code_, status_, message_));
}

}  // namespace ondrel
