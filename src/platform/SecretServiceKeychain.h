#pragma once
// The production keychain: items live in the desktop's Secret Service (libsecret over the D-Bus
// session bus), in its default collection, under the schema "com.ondrel.Ondrel.GenericPassword"
// with the attributes "service" and "account"; the secret is the item's bytes as given.
//
// Contract:
// - Every call blocks on D-Bus round trips: never call it on the main executor (use
//   `onBackground`). Calls from several threads are serialised inside the process.
// - It never prompts and never waits without bound: a locked collection or item is
//   kErrSecInteractionNotAllowed, and a call that has not finished within the operation timeout
//   is cancelled and returns kErrSecInteractionNotAllowed as well (the daemon waits for a user).
// - When no Secret Service is reachable (no session bus, no daemon) every call returns
//   kErrSecNotAvailable and nothing is kept anywhere else: there is no file fallback.
// - No default collection (no keyring set up) is kErrSecNoSuchKeychain; none is created, since
//   creating one asks the user for a password.
// - Only status numbers and, as private text, account names are logged; never a secret.
#include <chrono>
#include <string_view>

#include "platform/Keychain.h"

namespace ondrel::platform {

class SecretServiceKeychain final : public Keychain {
 public:
  static constexpr std::string_view kSchemaName = "com.ondrel.Ondrel.GenericPassword";
  static constexpr std::chrono::milliseconds kDefaultOperationTimeout{10'000};

  explicit SecretServiceKeychain(
      std::chrono::milliseconds operationTimeout = kDefaultOperationTimeout);

  KeychainCopyResult copyMatching(std::string_view service, std::string_view account) override;
  OSStatus add(std::string_view service, std::string_view account, std::string_view data) override;
  OSStatus update(std::string_view service, std::string_view account,
                  std::string_view data) override;
  OSStatus remove(std::string_view service, std::string_view account) override;

 private:
  std::chrono::milliseconds operationTimeout_;
};

}  // namespace ondrel::platform
