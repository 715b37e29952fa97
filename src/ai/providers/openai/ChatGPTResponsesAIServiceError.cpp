#include "ai/providers/openai/ChatGPTResponsesAIServiceError.h"

namespace ondrel {

ChatGPTResponsesAIServiceError::ChatGPTResponsesAIServiceError(Code code, int status,
                                                               std::string payload)
    : code_(code), status_(status), payload_(std::move(payload)) {
  description_ = description();
}

std::string ChatGPTResponsesAIServiceError::description() const {
  switch (code_) {
    case Code::attachmentTooLarge:
      return "\"" + payload_ + "\" is too large to send. Remove it or choose a smaller file.";
    case Code::failed:
      return "ChatGPT returned status " + std::to_string(status_) + ": " + payload_;
    case Code::responseFailed:
      return "ChatGPT response failed: " + payload_;
    case Code::emptyPrompt:
      return "Ask a question first.";
    case Code::missingAccountID:
      return "Sign in with ChatGPT in Settings first.";
    case Code::invalidURL:
      return "ChatGPT URL is invalid.";
    case Code::emptyResponse:
      return "ChatGPT finished without returning an answer.";
  }
  return {};
}

}  // namespace ondrel
