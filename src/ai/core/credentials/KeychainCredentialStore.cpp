/*
 * Stores secrets as keychain items under one service name and changes several of them as a unit.
 * Public calls take a lock shared by the stores of that service, then go through small primitives
 * that turn keychain statuses into errors. A group change reads the old values, applies the new
 * ones in order, reads them back, and on failure undoes what was applied. The functions at the end
 * keep a process-wide configuration and build the application's store from it.
 */
#include "ai/core/credentials/KeychainCredentialStore.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/CredentialMasking.h"
#include "platform/Localization.h"
#include "platform/SecretServiceKeychain.h"
#include "platform/TextTrimming.h"
#include "platform/Utf8.h"

namespace ondrel {
namespace {

using Operation = CredentialStoreError::Operation;
using platform::kErrSecDuplicateItem;
using platform::kErrSecItemNotFound;
using platform::kErrSecNotAvailable;
using platform::kErrSecSuccess;

std::unexpected<CredentialStoreError> failed(Operation operation, platform::OSStatus status) {
  return std::unexpected(CredentialStoreError::operationFailed(operation, status));
}

struct AppConfigurationHolder {
  std::mutex mutex;  // guards configuration and configured
  AppCredentialStoreConfiguration configuration;
  bool configured = false;
};

// Created on first use, so it is ready even for a caller that runs during static initialization.
AppConfigurationHolder& appConfiguration() {
  static AppConfigurationHolder holder;
  return holder;
}

// One keychain object serves the whole process and is not built until a store needs it.
std::shared_ptr<platform::Keychain> systemKeychain() {
  static const auto keychain = std::make_shared<platform::SecretServiceKeychain>();
  return keychain;
}

}  // namespace

// Stores of one service get the same mutex, and entries are never removed, so separately made
// stores cannot interleave their transactions. The mutex is recursive because public methods call
// each other while holding it: `readString` calls `readData`, and `setString` calls `deleteItem`.
// It does not hold back other processes.
std::shared_ptr<std::recursive_mutex> KeychainTransactionLocks::lock(std::string_view service) {
  static std::mutex tableMutex;  // guards table
  static std::map<std::string, std::shared_ptr<std::recursive_mutex>, std::less<>> table;
  std::lock_guard guard(tableMutex);
  auto found = table.find(service);
  if (found != table.end()) return found->second;
  auto created = std::make_shared<std::recursive_mutex>();
  table.emplace(std::string(service), created);
  return created;
}

KeychainCredentialStore::KeychainCredentialStore(
    std::string service, bool allowsSystemAccess, std::shared_ptr<platform::Keychain> operations,
    std::shared_ptr<std::recursive_mutex> transactionLock)
    : service_(std::move(service)),
      allowsSystemAccess_(allowsSystemAccess),
      operations_(std::move(operations)),
      transactionLock_(std::move(transactionLock)),
      unavailableReason_(platform::localized("no Secret Service is reachable")) {}

// `service` is copied, not moved, into the first argument: the order in which arguments are
// evaluated is not fixed, and the lock lookup must still see the name.
KeychainCredentialStore::KeychainCredentialStore(std::string service, bool allowsSystemAccess,
                                                 std::shared_ptr<platform::Keychain> operations)
    : KeychainCredentialStore(service, allowsSystemAccess, std::move(operations),
                              KeychainTransactionLocks::lock(service)) {}

// Just the exact development identifier selects the development service; an absent or different
// one gets the regular name.
std::string KeychainCredentialStore::serviceName(
    const std::optional<std::string>& bundleIdentifier) {
  if (bundleIdentifier == kDevelopmentCredentialServiceName) {
    return std::string(kDevelopmentCredentialServiceName);
  }
  return std::string(kCredentialServiceName);
}

std::expected<std::optional<std::string>, CredentialStoreError> KeychainCredentialStore::readString(
    std::string_view account) const {
  std::lock_guard guard(*transactionLock_);
  auto data = readData(account);
  // Passes on both an error and an absent item; the checks below need actual bytes.
  if (!data || !*data) return data;
  if (!platform::isValidUTF8(**data))
    return std::unexpected(CredentialStoreError::invalidCredentialData());
  // The value is registered before the caller receives it. `readData` does not do this.
  platform::rememberCredential(**data);
  return data;
}

// An unreachable keyring reads as an absent item, not as an error; it is the writing calls that
// report `keyringUnavailable`. A success status without data counts as invalid data.
std::expected<std::optional<std::string>, CredentialStoreError> KeychainCredentialStore::readData(
    std::string_view account) const {
  if (!allowsSystemAccess_) return std::nullopt;
  std::lock_guard guard(*transactionLock_);
  auto result = operations_->copyMatching(service_, account);
  if (result.status == kErrSecSuccess) {
    if (!result.data) return std::unexpected(CredentialStoreError::invalidCredentialData());
    return std::move(result.data);
  }
  if (result.status == kErrSecItemNotFound || result.status == kErrSecNotAvailable) {
    return std::nullopt;
  }
  return failed(Operation::read, result.status);
}

// Without system access this reports success and stores nothing. A single value is not read back
// here, unlike in `saveTransaction`.
CredentialStoring::Result KeychainCredentialStore::setString(std::string_view value,
                                                             std::string_view account) const {
  if (!allowsSystemAccess_) return {};
  std::lock_guard guard(*transactionLock_);
  const auto text = platform::trimmed(value);
  if (text.empty()) return deleteItem(account);
  platform::rememberCredential(text);
  return write(text, account);
}

CredentialStoring::Result KeychainCredentialStore::deleteItem(std::string_view account) const {
  if (!allowsSystemAccess_) return {};
  std::lock_guard guard(*transactionLock_);
  return removeItem(account);
}

// Takes no lock itself; the callers hold it. A missing item counts as removed, which lets a
// rollback delete without checking first.
CredentialStoring::Result KeychainCredentialStore::removeItem(std::string_view account) const {
  const auto status = operations_->remove(service_, account);
  if (status == kErrSecSuccess || status == kErrSecItemNotFound) return {};
  if (status == kErrSecNotAvailable) return unavailable();
  return failed(Operation::deleteItem, status);
}

// Tries an update first and adds the item if none exists. The caller holds the lock and has
// already trimmed the value.
CredentialStoring::Result KeychainCredentialStore::write(std::string_view data,
                                                         std::string_view account) const {
  auto status = operations_->update(service_, account, data);
  if (status == kErrSecSuccess) return {};
  if (status == kErrSecNotAvailable) return unavailable();
  if (status != kErrSecItemNotFound) return failed(Operation::update, status);
  status = operations_->add(service_, account, data);
  if (status == kErrSecSuccess) return {};
  if (status == kErrSecNotAvailable) return unavailable();
  // A duplicate is the one add failure that leads on to another attempt.
  if (status != kErrSecDuplicateItem) return failed(Operation::add, status);
  // Another writer added the item between our update and add.
  status = operations_->update(service_, account, data);
  if (status == kErrSecSuccess) return {};
  return failed(Operation::update, status);
}

CredentialStoring::Result KeychainCredentialStore::unavailable() const {
  return std::unexpected(CredentialStoreError::keyringUnavailable(unavailableReason_));
}

// Gives one entry per account in the given order, duplicates included, because the transactions
// pair entries with their changes by index. The first read error ends it without a partial result.
std::expected<KeychainCredentialStore::Snapshot, CredentialStoreError>
KeychainCredentialStore::readAll(const std::vector<std::string>& accounts) const {
  Snapshot snapshot;
  snapshot.reserve(accounts.size());
  for (const auto& account : accounts) {
    auto data = readData(account);
    if (!data) return std::unexpected(data.error());
    snapshot.emplace_back(account, std::move(*data));
  }
  return snapshot;
}

// The accounts should be distinct: with ("a", "1") and then ("a", "2"), the item ends as "2", the
// check of the first pair fails, and everything is rolled back.
CredentialStoring::Result KeychainCredentialStore::saveTransaction(
    std::vector<std::pair<std::string, std::string>> changes) const {
  if (!allowsSystemAccess_) return {};
  std::lock_guard guard(*transactionLock_);
  if (changes.empty()) return {};
  std::vector<std::string> accounts;
  for (auto& [account, value] : changes) {
    // Trimmed in place, so writing and verification below compare the same text.
    value = platform::trimmed(value);
    platform::rememberCredential(value);
    accounts.push_back(account);
  }
  // The old values are read before the first write, so an error here needs no rollback.
  auto previous = readAll(accounts);
  if (!previous) return std::unexpected(previous.error());

  Snapshot changed;
  for (std::size_t index = 0; index < changes.size(); ++index) {
    const auto& [account, value] = changes[index];
    auto applied = value.empty() ? removeItem(account) : write(value, account);
    // `changed` holds the items applied so far, without the failing one. If the third of three
    // changes fails, the first two are put back.
    if (!applied) return std::unexpected(restore(changed, applied.error()));
    changed.push_back((*previous)[index]);
  }
  for (const auto& [account, value] : changes) {
    auto data = readData(account);
    if (!data) return std::unexpected(restore(changed, data.error()));
    // A blank value asked for deletion, so it matches when no item is left.
    const bool matches = value.empty() ? !data->has_value() : *data == value;
    if (!matches) {
      return std::unexpected(restore(changed, CredentialStoreError::verificationFailed()));
    }
  }
  return {};
}

// Follows the same steps as `saveTransaction`. An account listed twice does no harm, since
// removing a missing item succeeds.
CredentialStoring::Result KeychainCredentialStore::deleteAll(
    std::vector<std::string> accounts) const {
  if (!allowsSystemAccess_ || accounts.empty()) return {};
  std::lock_guard guard(*transactionLock_);
  auto previous = readAll(accounts);
  if (!previous) return std::unexpected(previous.error());

  Snapshot changed;
  for (std::size_t index = 0; index < accounts.size(); ++index) {
    auto removed = removeItem(accounts[index]);
    if (!removed) return std::unexpected(restore(changed, removed.error()));
    changed.push_back((*previous)[index]);
  }
  for (const auto& account : accounts) {
    auto data = readData(account);
    if (!data) return std::unexpected(restore(changed, data.error()));
    if (data->has_value()) {
      return std::unexpected(restore(changed, CredentialStoreError::verificationFailed()));
    }
  }
  return {};
}

// Puts old values back, last change first; an entry without data means the item did not exist and
// is removed again. Returns the original cause if everything is back in place, otherwise
// `rollbackFailed`, which replaces the cause.
CredentialStoreError KeychainCredentialStore::restore(const Snapshot& changed,
                                                      CredentialStoreError cause) const {
  if (changed.empty()) return cause;
  bool restoreFailed = false;
  for (auto entry = changed.rbegin(); entry != changed.rend(); ++entry) {
    const auto& [account, data] = *entry;
    auto put = data ? write(*data, account) : removeItem(account);
    // Carries on after a failure, so the remaining items still get their old values.
    if (!put) restoreFailed = true;
  }
  // Reads everything back, since a success status alone does not show that the old value is there.
  for (auto entry = changed.rbegin(); entry != changed.rend(); ++entry) {
    const auto& [account, data] = *entry;
    auto current = readData(account);
    if (!current || *current != data) restoreFailed = true;
  }
  return restoreFailed ? CredentialStoreError::rollbackFailed() : cause;
}

// Replaces the whole configuration. Stores made earlier keep what they were built with, so this
// has to run before `makeAppCredentialStore` to have an effect.
void configureAppCredentialStore(AppCredentialStoreConfiguration configuration) {
  auto& holder = appConfiguration();
  std::lock_guard guard(holder.mutex);
  holder.configuration = std::move(configuration);
  holder.configured = true;
}

// Builds a new store on each call; stores for the same service still share their lock. The
// configuration is copied under the mutex, and the store is built after it is released.
std::shared_ptr<CredentialStoring> makeAppCredentialStore() {
  AppCredentialStoreConfiguration configuration;
  {
    auto& holder = appConfiguration();
    std::lock_guard guard(holder.mutex);
    if (holder.configured) {
      configuration = holder.configuration;
    } else {
      // The test-host rule of the application shell, which this library cannot include.
      configuration.isRunningTests = std::getenv("ONDREL_TEST_HOST") != nullptr;
    }
  }
  auto keychain = configuration.keychain ? configuration.keychain : systemKeychain();
  // A test run gets a store without system access even if a keychain was configured: reads find
  // nothing, and writes succeed without storing.
  if (configuration.isRunningTests) {
    return std::make_shared<KeychainCredentialStore>(std::string(kTestCredentialServiceName), false,
                                                     std::move(keychain));
  }
  auto store = std::make_shared<KeychainCredentialStore>(
      KeychainCredentialStore::serviceName(configuration.bundleIdentifier), true,
      std::move(keychain));
  // Replaces the default reason before the store is handed out.
  if (configuration.keyringUnavailableReason) {
    store->setUnavailableReason(*configuration.keyringUnavailableReason);
  }
  return store;
}

// Reports the configured reason and does not probe the keyring. The text is the same message that
// a failed write carries for that reason.
std::optional<std::string> appKeyringUnavailableMessage() {
  auto& holder = appConfiguration();
  std::lock_guard guard(holder.mutex);
  if (!holder.configured || !holder.configuration.keyringUnavailableReason) return std::nullopt;
  return CredentialStoreError::keyringUnavailable(*holder.configuration.keyringUnavailableReason)
      .message();
}

}  // namespace ondrel
