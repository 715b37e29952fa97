#pragma once
// The credential store on the platform keychain: generic-password items whose service is the
// store's `service` and whose account is the role name.
//
// A small value, copied freely. Copies for one service share one recursive lock, held for the
// whole of every operation, so the read-apply-verify-restore sequence of a transaction never
// interleaves with another operation on the same service. With `allowsSystemAccess` false the
// store never touches the keychain: reads give nothing, writes and deletes do nothing. Calls block
// on the keychain; nothing is logged.
//
// A keychain that cannot be reached at all (kErrSecNotAvailable: no Secret Service) reads as "no
// item stored", so that a provider that needs no key still works; a write or delete there fails
// with `keyringUnavailable` and the store's reason, so that nothing is reported saved.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ai/core/credentials/CredentialStoring.h"
#include "platform/Keychain.h"

namespace ondrel {

inline constexpr std::string_view kCredentialServiceName = "com.ondrel.Ondrel";
inline constexpr std::string_view kDevelopmentCredentialServiceName = "com.ondrel.Ondrel.Dev";
inline constexpr std::string_view kTestCredentialServiceName = "com.ondrel.OndrelTests";

// One recursive lock per keychain service, for the whole run.
class KeychainTransactionLocks {
 public:
  static std::shared_ptr<std::recursive_mutex> lock(std::string_view service);
};

class KeychainCredentialStore final : public CredentialStoring {
 public:
  KeychainCredentialStore(std::string service, bool allowsSystemAccess,
                          std::shared_ptr<platform::Keychain> operations,
                          std::shared_ptr<std::recursive_mutex> transactionLock);
  // The lock is the service's shared one.
  KeychainCredentialStore(std::string service, bool allowsSystemAccess,
                          std::shared_ptr<platform::Keychain> operations);

  std::expected<std::optional<std::string>, CredentialStoreError> readString(
      std::string_view account) const override;
  std::expected<std::optional<std::string>, CredentialStoreError> readData(
      std::string_view account) const override;
  Result setString(std::string_view value, std::string_view account) const override;
  Result deleteItem(std::string_view account) const override;
  Result saveTransaction(std::vector<std::pair<std::string, std::string>> changes) const override;
  Result deleteAll(std::vector<std::string> accounts) const override;

  // "com.ondrel.Ondrel.Dev" for exactly that bundle identifier, else "com.ondrel.Ondrel".
  static std::string serviceName(const std::optional<std::string>& bundleIdentifier);

  // Why no keyring can be reached, for `keyringUnavailable` (a general reason until set).
  void setUnavailableReason(std::string reason) { unavailableReason_ = std::move(reason); }

  const std::string& service() const { return service_; }
  bool allowsSystemAccess() const { return allowsSystemAccess_; }

 private:
  using Snapshot = std::vector<std::pair<std::string, std::optional<std::string>>>;

  Result write(std::string_view data, std::string_view account) const;
  Result removeItem(std::string_view account) const;
  Result unavailable() const;
  std::expected<Snapshot, CredentialStoreError> readAll(
      const std::vector<std::string>& accounts) const;
  // Puts the remembered previous data back and returns the error to report.
  CredentialStoreError restore(const Snapshot& changed, CredentialStoreError cause) const;

  std::string service_;
  bool allowsSystemAccess_;
  std::shared_ptr<platform::Keychain> operations_;
  std::shared_ptr<std::recursive_mutex> transactionLock_;
  std::string unavailableReason_;
};

// How the application's store is made. Set once at start-up by the application; until then the
// store uses the release service, the Secret Service keychain, and no keychain at all when the
// process runs as a test host.
struct AppCredentialStoreConfiguration {
  std::optional<std::string> bundleIdentifier;
  bool isRunningTests = false;
  std::shared_ptr<platform::Keychain> keychain;  // null: the Secret Service keychain
  // Set when start-up found no keyring at all: why (shown where keys are entered and saved).
  std::optional<std::string> keyringUnavailableReason;
};
void configureAppCredentialStore(AppCredentialStoreConfiguration configuration);

// The application's store: the test service without keychain access under tests, else the
// service of the bundle identifier.
std::shared_ptr<CredentialStoring> makeAppCredentialStore();

// "No keyring is available, so API keys cannot be saved: …" when start-up found no keyring, for
// the places where keys are entered to show up front; none otherwise.
std::optional<std::string> appKeyringUnavailableMessage();

}  // namespace ondrel
