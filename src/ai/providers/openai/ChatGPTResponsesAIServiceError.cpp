/*
 * Builds the user-facing text of a Responses error when the error is constructed: the case picks
 * an English text, which is also the translation key, and the status or payload fills its
 * placeholders.
 */
#include "ai/providers/openai/ChatGPTResponsesAIServiceError.h"

#include "platform/Localization.h"

namespace ondrel {

ChatGPTResponsesAIServiceError::ChatGPTResponsesAIServiceError(Code code, int status,
                                                               std::string payload)
    : code_(code), status_(status), payload_(std::move(payload)) {
  // Must come after the members are set, since description() reads them; the text is therefore in
  // the language preferred at construction.
  setUserText(description());
}

std::string ChatGPTResponsesAIServiceError::description() const {
  switch (code_) {
    case Code::attachmentTooLarge:
      return platform::localizedFormat(
          "\"%@\" is too large to send. Remove it or choose a smaller file.", {payload_});
    case Code::failed:
      // The values follow placeholder order: failed(429, "slow down") gives "ChatGPT returned
      // status 429: slow down".
      return platform::localizedFormat("ChatGPT returned status %lld: %@",
                                       {std::to_string(status_), payload_});
    case Code::responseFailed:
      return platform::localizedFormat("ChatGPT response failed: %@", {payload_});
    case Code::emptyPrompt:
      return platform::localized("Ask a question first.");
    case Code::missingAccountID:
      return platform::localized("Sign in with ChatGPT in Settings first.");
    case Code::invalidURL:
      return platform::localized("ChatGPT URL is invalid.");
    case Code::emptyResponse:
      return platform::localized("ChatGPT finished without returning an answer.");
  }
  return {};
}

}  // namespace ondrel
