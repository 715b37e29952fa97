#pragma once
// What the account connection needs of the xAI device-code sign-in, which lives in a library of
// its own and adopts this interface. The value types and the error are the least forms the
// connection reads; the sign-in extends them.
#include <exception>
#include <functional>
#include <mutex>
#include <string>

#include "platform/async/Clock.h"
#include "platform/async/Task.h"

namespace ondrel {

// The device code that the user enters on the verification page.
struct XAIDeviceCodeInfo {
  std::string userCode;
  std::string verificationURI;
  double intervalSeconds = 0;
  platform::WallTime expiresAt{};
  std::string deviceCode;
  bool operator==(const XAIDeviceCodeInfo&) const = default;
};

// The result of a completed sign-in.
struct XAIAccountInfo {
  platform::WallTime expiresAt{};
  bool operator==(const XAIAccountInfo&) const = default;
};

class XAIOAuthError : public std::exception {
 public:
  // `cancelled`: the attempt was retired; treated like a cancellation, never shown.
  enum class Kind { cancelled };
  static XAIOAuthError cancelled() { return XAIOAuthError(Kind::cancelled); }
  Kind kind() const { return kind_; }
  const char* what() const noexcept override { return "The xAI sign-in was cancelled."; }
  bool operator==(const XAIOAuthError& other) const { return kind_ == other.kind_; }

 private:
  explicit XAIOAuthError(Kind kind) : kind_(kind) {}
  Kind kind_;
};

// Calls marked "blocks" wait on the keychain; callers on the main executor run them in the
// background.
class XAIAccountAuthenticating {
 public:
  virtual ~XAIAccountAuthenticating() = default;

  // Blocks. Throws when the keychain cannot be read.
  virtual bool hasStoredCredential() = 0;
  // A new attempt, registered as the active one; every earlier attempt becomes stale.
  virtual std::string beginSignInAttempt() = 0;
  // `onDeviceCode` is called once, from any thread, when the device authorization answers.
  // Throws XAIOAuthError (`cancelled` for a retired attempt) or CancellationError.
  virtual platform::Task<XAIAccountInfo> signIn(
      std::string attemptID, std::function<void(XAIDeviceCodeInfo)> onDeviceCode) = 0;
  // Blocks. Retires the attempt; throws when it cannot.
  virtual void cancelSignIn(const std::string& attemptID) = 0;
  // Blocks. Throws when the stored credential cannot be deleted.
  virtual void signOut() = 0;
  // The caller holds `refreshLock()`.
  virtual void clearSignInCredentialOwner(const std::string& attemptID) = 0;
  // Serialises the service's sign-in and refresh bookkeeping.
  virtual std::mutex& refreshLock() = 0;
};

}  // namespace ondrel
