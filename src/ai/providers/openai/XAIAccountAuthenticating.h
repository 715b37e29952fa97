#pragma once
// What the account connection needs of the xAI device-code sign-in (XAIOAuthService, in the xAI
// library), which adopts this interface. Its values and error live with the xAI account.
#include <functional>
#include <mutex>
#include <string>

#include "ai/providers/xai/account/XAIOAuthTypes.h"
#include "platform/async/Task.h"

namespace ondrel {

// Calls marked "blocks" wait on the keychain; callers on the main executor run them in the
// background.
class XAIAccountAuthenticating {
 public:
  virtual ~XAIAccountAuthenticating() = default;

  // Whether this build can sign in at all: false while its build settings (the client
  // identifier) are empty, and then no sign-in request is ever made.
  virtual bool isSignInAvailable() const { return true; }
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
