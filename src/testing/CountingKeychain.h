#pragma once
// A keychain that counts what reaches it, so a test can tell whether the credential store was
// asked (and how often). Stores in memory.
#include <atomic>
#include <string_view>

#include "platform/InMemoryKeychain.h"
#include "platform/Keychain.h"

namespace ondrel::testing {

class CountingKeychain final : public platform::Keychain {
 public:
  platform::KeychainCopyResult copyMatching(std::string_view service,
                                            std::string_view account) override {
    ++reads;
    return backend.copyMatching(service, account);
  }
  platform::OSStatus add(std::string_view service, std::string_view account,
                         std::string_view data) override {
    return backend.add(service, account, data);
  }
  platform::OSStatus update(std::string_view service, std::string_view account,
                            std::string_view data) override {
    return backend.update(service, account, data);
  }
  platform::OSStatus remove(std::string_view service, std::string_view account) override {
    return backend.remove(service, account);
  }

  platform::InMemoryKeychain backend;
  std::atomic<int> reads = 0;
};

}  // namespace ondrel::testing
