#pragma once
// A keychain held in memory, for tests: the same item rules as the production backend, plus
// failure injection so that callers' error and rollback paths can be driven.
//
// An injected failure replaces the operation it hits: the operation returns the chosen status and
// changes nothing. Injecting kErrSecSuccess for copyMatching gives a success without data.
// Rules are matched in the order they were added; each one lasts for its count of hits. Safe from
// any thread; nothing blocks.
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Keychain.h"

namespace ondrel::platform {

enum class KeychainOperation { copyMatching, add, update, remove };

class InMemoryKeychain final : public Keychain {
 public:
  InMemoryKeychain() = default;

  KeychainCopyResult copyMatching(std::string_view service, std::string_view account) override;
  OSStatus add(std::string_view service, std::string_view account, std::string_view data) override;
  OSStatus update(std::string_view service, std::string_view account,
                  std::string_view data) override;
  OSStatus remove(std::string_view service, std::string_view account) override;

  // The next `count` calls of `operation` (only those for `account`, when given) return `status`.
  void failNext(KeychainOperation operation, OSStatus status, std::size_t count = 1,
                std::optional<std::string> account = std::nullopt);
  void clearInjectedFailures();

 private:
  struct InjectedFailure {
    KeychainOperation operation;
    std::optional<std::string> account;
    OSStatus status;
    std::size_t remaining;
  };

  std::optional<OSStatus> takeInjectedFailure(KeychainOperation operation,
                                              std::string_view account);

  std::mutex mutex_;  // guards items_ and failures_
  std::map<std::pair<std::string, std::string>, std::string, std::less<>> items_;
  std::vector<InjectedFailure> failures_;
};

}  // namespace ondrel::platform
