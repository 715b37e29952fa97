#pragma once
// The error type of one outside web service: a kind, the HTTP status and the service's message
// (for `failed`), and the user-facing text that `Traits::describe` makes of them. Each service
// names its own traits, so each has its own type to catch.
#include <exception>
#include <string>

#include "platform/UserMessage.h"

namespace ondrel {

template <typename Traits>
class WebServiceError : public platform::UserFacingError {
 public:
  using Kind = typename Traits::Kind;
  explicit WebServiceError(Kind kind, int status = 0, std::string message = {})
      : kind(kind), status(status), message(std::move(message)) {
    setUserText(Traits::describe(kind, status, this->message));
  }
  bool operator==(const WebServiceError& other) const {
    return kind == other.kind && status == other.status && message == other.message;
  }

  Kind kind;
  int status;
  std::string message;
};

}  // namespace ondrel
