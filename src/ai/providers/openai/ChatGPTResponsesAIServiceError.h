#pragma once
// The errors of the Responses pipeline, with their user-facing texts. The other Responses
// providers translate them into their own errors.
#include <exception>
#include <string>

#include "platform/UserMessage.h"

namespace ondrel {

class ChatGPTResponsesAIServiceError : public platform::UserFacingError {
 public:
  enum class Code {
    attachmentTooLarge,
    failed,
    responseFailed,
    emptyPrompt,
    missingAccountID,
    invalidURL,
    emptyResponse
  };

  static ChatGPTResponsesAIServiceError attachmentTooLarge(std::string filename) {
    return {Code::attachmentTooLarge, 0, std::move(filename)};
  }
  static ChatGPTResponsesAIServiceError failed(int status, std::string message) {
    return {Code::failed, status, std::move(message)};
  }
  static ChatGPTResponsesAIServiceError responseFailed(std::string message) {
    return {Code::responseFailed, 0, std::move(message)};
  }
  static ChatGPTResponsesAIServiceError emptyPrompt() { return {Code::emptyPrompt}; }
  static ChatGPTResponsesAIServiceError missingAccountID() { return {Code::missingAccountID}; }
  static ChatGPTResponsesAIServiceError invalidURL() { return {Code::invalidURL}; }
  static ChatGPTResponsesAIServiceError emptyResponse() { return {Code::emptyResponse}; }

  Code code() const { return code_; }
  int status() const { return status_; }
  // The file name, or the message of failed and responseFailed.
  const std::string& payload() const { return payload_; }

  std::string description() const;

  bool operator==(const ChatGPTResponsesAIServiceError& other) const {
    return code_ == other.code_ && status_ == other.status_ && payload_ == other.payload_;
  }

 private:
  ChatGPTResponsesAIServiceError(Code code, int status = 0, std::string payload = {});
  Code code_;
  int status_ = 0;
  std::string payload_;
};

// `error` as the provider's `Error` of the case of the same name; a missing account becomes
// `missingAccount` (the provider's own missing key or sign-in).
template <typename Error>
Error sameNamedProviderError(const ChatGPTResponsesAIServiceError& error,
                             typename Error::Code missingAccount) {
  using From = ChatGPTResponsesAIServiceError::Code;
  using To = typename Error::Code;
  switch (error.code()) {
    case From::attachmentTooLarge:
      return {To::attachmentTooLarge, 0, error.payload()};
    case From::failed:
      return {To::failed, error.status(), error.payload()};
    case From::responseFailed:
      return {To::responseFailed, 0, error.payload()};
    case From::emptyPrompt:
      return {To::emptyPrompt};
    case From::missingAccountID:
      return {missingAccount};
    case From::invalidURL:
      return {To::invalidURL};
    case From::emptyResponse:
      return {To::emptyResponse};
  }
  return {To::emptyResponse};
}

}  // namespace ondrel
