#pragma once
// The values the xAI sign-in hands out (the device code the user enters, the signed-in account)
// and the sign-in's error with its user-facing texts. Plain values, safe from any thread.
#include <cstdint>
#include <exception>
#include <string>

#include "platform/async/Clock.h"

namespace ondrel {

// The device code that the user enters on the verification page.
struct XAIDeviceCodeInfo {
  std::string userCode;
  // The checked verification page (the complete form when the server gave one).
  std::string verificationURI;
  double intervalSeconds = 5;
  platform::WallTime expiresAt{};
  // Sent with every poll; never shown.
  std::string deviceCode;
  bool operator==(const XAIDeviceCodeInfo&) const = default;
};

// The result of a completed sign-in: when the stored access token expires.
struct XAIAccountInfo {
  platform::WallTime expiresAt{};
  bool operator==(const XAIAccountInfo&) const = default;
};

class XAIOAuthError : public std::exception {
 public:
  // `cancelled`: the attempt was retired or its task cancelled; the account connection treats it
  // as a quiet end and never shows it.
  enum class Kind {
    failed,
    missingCredentials,
    invalidDeviceResponse,
    untrustedVerificationURI,
    invalidTokenResponse,
    authorizationDenied,
    deviceCodeExpired,
    deviceFlowTimedOut,
    cancelled,
    reauthenticationRequired,
  };

  static XAIOAuthError failed(std::int64_t status, std::string message) {
    return XAIOAuthError(Kind::failed, status, std::move(message));
  }
  static XAIOAuthError missingCredentials() { return XAIOAuthError(Kind::missingCredentials); }
  static XAIOAuthError invalidDeviceResponse() {
    return XAIOAuthError(Kind::invalidDeviceResponse);
  }
  static XAIOAuthError untrustedVerificationURI() {
    return XAIOAuthError(Kind::untrustedVerificationURI);
  }
  static XAIOAuthError invalidTokenResponse() { return XAIOAuthError(Kind::invalidTokenResponse); }
  static XAIOAuthError authorizationDenied() { return XAIOAuthError(Kind::authorizationDenied); }
  static XAIOAuthError deviceCodeExpired() { return XAIOAuthError(Kind::deviceCodeExpired); }
  static XAIOAuthError deviceFlowTimedOut() { return XAIOAuthError(Kind::deviceFlowTimedOut); }
  static XAIOAuthError cancelled() { return XAIOAuthError(Kind::cancelled); }
  static XAIOAuthError reauthenticationRequired() {
    return XAIOAuthError(Kind::reauthenticationRequired);
  }

  Kind kind() const { return kind_; }
  std::int64_t status() const { return status_; }
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return text_.c_str(); }
  // Cases compare by kind; `failed` also by status and message.
  bool operator==(const XAIOAuthError& other) const {
    return kind_ == other.kind_ &&
           (kind_ != Kind::failed || (status_ == other.status_ && message_ == other.message_));
  }

 private:
  explicit XAIOAuthError(Kind kind, std::int64_t status = 0, std::string message = {});
  Kind kind_;
  std::int64_t status_ = 0;
  std::string message_;
  std::string text_;
};

}  // namespace ondrel
