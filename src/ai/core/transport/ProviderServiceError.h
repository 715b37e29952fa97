#pragma once
// The shape of every API provider's own error: a case, an optional HTTP status and one text value
// (a server message or a file name, capped), and the localized description of the case. `Cases`
// names the provider's cases (`enum class Code`) and describes them:
//
//   struct DeepSeekErrorCases {
//     enum class Code { failed, emptyPrompt };
//     static std::string describe(Code code, int status, const std::string& payload);
//   };
//   using DeepSeekAIServiceError = ProviderServiceError<DeepSeekErrorCases>;
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/UserMessage.h"
#include "platform/Utf8.h"

namespace ondrel {

// A server's message is shown to the user in the error's description: at most this many bytes of
// it, never cutting a character.
inline constexpr std::size_t kMaximumProviderErrorTextBytes = 16384;

template <typename Cases>
class ProviderServiceError : public platform::UserFacingError {
 public:
  using Code = typename Cases::Code;
  ProviderServiceError(Code code, int status = 0, std::string payload = {})
      : code_(code),
        status_(status),
        payload_(payload.size() > kMaximumProviderErrorTextBytes
                     ? std::string(platform::utf8Prefix(payload, kMaximumProviderErrorTextBytes))
                     : std::move(payload)) {
    setUserText(Cases::describe(code_, status_, payload_));
  }
  ProviderServiceError(Code code, std::string payload)
      : ProviderServiceError(code, 0, std::move(payload)) {}

  Code code() const { return code_; }
  int status() const { return status_; }
  const std::string& payload() const { return payload_; }
  bool operator==(const ProviderServiceError& other) const {
    return code_ == other.code_ && status_ == other.status_ && payload_ == other.payload_;
  }

 private:
  Code code_;
  int status_;
  std::string payload_;
};

// Makers of a provider's error as a value for the shared readers and the notes-tool loop: the
// case for a failed HTTP status (status and server message) and one for a message alone.
template <typename Error>
std::function<std::exception_ptr(int, std::string)> statusFailure(typename Error::Code code) {
  return [code](int status, std::string message) {
    return std::make_exception_ptr(Error(code, status, std::move(message)));
  };
}
template <typename Error>
std::function<std::exception_ptr(std::string)> messageFailure(typename Error::Code code) {
  return [code](std::string message) {
    return std::make_exception_ptr(Error(code, 0, std::move(message)));
  };
}

// A successful reply whose body is not the document the API defines (a required key missing or of
// the wrong type). `detail` names what was wrong, for logs and tests.
class ProviderReplyDecodingError : public std::runtime_error {
 public:
  explicit ProviderReplyDecodingError(std::string detail)
      : std::runtime_error("The data couldn't be read because it isn't in the correct format."),
        detail_(std::move(detail)) {}
  const std::string& detail() const { return detail_; }

 private:
  std::string detail_;
};

}  // namespace ondrel
