// The item rules every keychain backend must follow, run against the in-memory backend and
// against a real Secret Service daemon.
#include "platform/Keychain.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/InMemoryKeychain.h"
#include "platform/SecretServiceKeychain.h"

namespace ondrel::platform {
namespace {

using namespace std::string_literals;

// One backend the suite runs against. make builds a new keychain for each test, and
// needsSecretService makes SetUp probe it first. GoogleTest finds PrintTo by argument-dependent
// lookup and prints the name instead of raw bytes.
struct Backend {
  std::string name;
  std::function<std::shared_ptr<Keychain>()> make;
  bool needsSecretService = false;
  friend void PrintTo(const Backend& backend, std::ostream* out) { *out << backend.name; }
};

// The process id keeps parallel runs apart and the counter keeps tests within one process apart:
// in process 4242 the first two calls end in "4242.0" and "4242.1".
std::string uniqueService() {
  static std::atomic<int> counter = 0;
  return "com.ondrel.OndrelTests.Keychain." + std::to_string(::getpid()) + "." +
         std::to_string(counter++);
}

// Runs each TEST_P body once per backend, with a fresh keychain and a service name of its own.
// Items registered through account() are removed again in TearDown.
class KeychainBehaviour : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    keychain_ = GetParam().make();
    service_ = uniqueService();
    if (!GetParam().needsSecretService) return;
    // Nothing is stored under a new service name, so a working daemon answers kErrSecItemNotFound;
    // any other status, success included, counts as unusable.
    const OSStatus probe = keychain_->copyMatching(service_, "probe").status;
    if (probe == kErrSecItemNotFound) return;
    const std::string reason = "no usable Secret Service (status " + std::to_string(probe) +
                               "); run the tests through scripts/with-secret-service.sh";
    // The variable's presence counts, even with an empty value. It turns the skip into a failure,
    // so a run that must cover the daemon cannot pass without it.
    if (std::getenv("ONDREL_REQUIRE_SECRET_SERVICE") != nullptr) {
      FAIL() << reason;
    } else {
      GTEST_SKIP() << reason;
    }
  }

  void TearDown() override {
    // A real keyring keeps items across runs; leave nothing behind.
    for (const auto& [service, account] : touched_) keychain_->remove(service, account);
  }

  // Records the item for clean-up and returns the account.
  std::string account(std::string name, std::string service = {}) {
    // Called before the item is added, so that a test cut short by an ASSERT still gets its
    // clean-up. An entry whose item is gone or never existed does no harm, because TearDown
    // ignores the status of remove.
    touched_.emplace_back(service.empty() ? service_ : std::move(service), name);
    return name;
  }

  std::shared_ptr<Keychain> keychain_;
  std::string service_;
  std::vector<std::pair<std::string, std::string>> touched_;
};

TEST_P(KeychainBehaviour, AddedItemIsCopiedBack) {
  const auto key = account("openAIAPIKey");
  ASSERT_EQ(keychain_->add(service_, key, "sk-first"), kErrSecSuccess);
  EXPECT_EQ(keychain_->copyMatching(service_, key),
            (KeychainCopyResult{kErrSecSuccess, "sk-first"}));
}

TEST_P(KeychainBehaviour, AddingAnExistingItemIsDuplicateAndKeepsTheValue) {
  const auto key = account("openAIAPIKey");
  ASSERT_EQ(keychain_->add(service_, key, "old"), kErrSecSuccess);
  EXPECT_EQ(keychain_->add(service_, key, "new"), kErrSecDuplicateItem);
  EXPECT_EQ(keychain_->copyMatching(service_, key).data, "old");
}

TEST_P(KeychainBehaviour, UpdateReplacesTheValue) {
  const auto key = account("braveSearchAPIKey");
  // The second value is much shorter than the first, so bytes left over from an overwrite in place
  // would show.
  ASSERT_EQ(keychain_->add(service_, key, "a longer first value"), kErrSecSuccess);
  ASSERT_EQ(keychain_->update(service_, key, "b"), kErrSecSuccess);
  EXPECT_EQ(keychain_->copyMatching(service_, key), (KeychainCopyResult{kErrSecSuccess, "b"}));
}

TEST_P(KeychainBehaviour, MissingItemIsNotFoundForCopyUpdateAndRemoveAndIsNotCreated) {
  const auto key = account("jinaReaderAPIKey");
  EXPECT_EQ(keychain_->copyMatching(service_, key),
            (KeychainCopyResult{kErrSecItemNotFound, std::nullopt}));
  EXPECT_EQ(keychain_->update(service_, key, "value"), kErrSecItemNotFound);
  EXPECT_EQ(keychain_->remove(service_, key), kErrSecItemNotFound);
  EXPECT_EQ(keychain_->copyMatching(service_, key).status, kErrSecItemNotFound);
}

TEST_P(KeychainBehaviour, RemovedItemIsGoneAndCanBeAddedAgain) {
  const auto key = account("xai.oauth.credential");
  ASSERT_EQ(keychain_->add(service_, key, "{}"), kErrSecSuccess);
  ASSERT_EQ(keychain_->remove(service_, key), kErrSecSuccess);
  EXPECT_EQ(keychain_->copyMatching(service_, key).status, kErrSecItemNotFound);
  EXPECT_EQ(keychain_->remove(service_, key), kErrSecItemNotFound);
  EXPECT_EQ(keychain_->add(service_, key, "again"), kErrSecSuccess);
  EXPECT_EQ(keychain_->copyMatching(service_, key).data, "again");
}

TEST_P(KeychainBehaviour, ValuesAreBinarySafe) {
  std::string everyByte;
  for (int byte = 0; byte < 256; ++byte) everyByte.push_back(static_cast<char>(byte));
  std::string large(256 * 1024, '\0');
  // 7919 % 251 is 138, so the bytes start 0, 138, 25 and repeat every 251. That period does not
  // divide a power-of-two block size, so neighbouring blocks of such a size differ and a mix-up
  // between them shows.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 7919) % 251);
  // The s suffix carries the length: "before\0after\0"s has 13 bytes, while a plain literal
  // converted to std::string would stop at 6.
  const std::vector<std::pair<std::string, std::string>> values = {
      {"empty", ""},
      {"embeddedNul", "before\0after\0"s},
      {"notUtf8", "\xff\xfe\xc3("s},
      {"everyByte", everyByte},
      {"large", large},
  };
  for (const auto& [name, value] : values) {
    SCOPED_TRACE(name);
    const auto key = account(name);
    ASSERT_EQ(keychain_->add(service_, key, value), kErrSecSuccess);
    EXPECT_EQ(keychain_->copyMatching(service_, key).data, value);
    // The new value differs from the old by one trailing NUL, so a backend that strips a final NUL
    // fails here. For "empty" the stored value becomes a single zero byte.
    ASSERT_EQ(keychain_->update(service_, key, value + "\0"s), kErrSecSuccess);
    EXPECT_EQ(keychain_->copyMatching(service_, key).data, value + "\0"s);
  }
}

TEST_P(KeychainBehaviour, ServiceAndAccountTogetherNameTheItem) {
  const std::string otherService = uniqueService();
  const auto key = account("openAIAPIKey");
  account("openAIAPIKey", otherService);
  // This account extends the other by one letter, so a lookup that matched by prefix would mix the
  // two up.
  const auto otherKey = account("openAIAPIKeyX");
  ASSERT_EQ(keychain_->add(service_, key, "dev"), kErrSecSuccess);
  ASSERT_EQ(keychain_->add(otherService, key, "release"), kErrSecSuccess);
  ASSERT_EQ(keychain_->add(service_, otherKey, "prefix"), kErrSecSuccess);

  ASSERT_EQ(keychain_->update(otherService, key, "release 2"), kErrSecSuccess);
  EXPECT_EQ(keychain_->copyMatching(service_, key).data, "dev");
  EXPECT_EQ(keychain_->copyMatching(otherService, key).data, "release 2");

  ASSERT_EQ(keychain_->remove(service_, key), kErrSecSuccess);
  EXPECT_EQ(keychain_->copyMatching(otherService, key).data, "release 2");
  EXPECT_EQ(keychain_->copyMatching(service_, otherKey).data, "prefix");
}

TEST_P(KeychainBehaviour, KeysThatCannotNameAnItemAreBadParametersAndChangeNothing) {
  struct Case {
    std::string name;
    std::string service;
    std::string account;
  };
  // Service and account go through the same text rule, but only the service must not be empty, so
  // an empty account is not among the cases. \xc3 opens a two-byte sequence that never continues,
  // and \xed\xa0\x80 would encode U+D800, a surrogate, which UTF-8 does not allow.
  const std::vector<Case> cases = {
      {"emptyService", "", "openAIAPIKey"},
      {"nulInAccount", service_, "open\0AIAPIKey"s},
      {"nulInService", service_ + "\0x"s, "openAIAPIKey"},
      {"invalidUtf8Account", service_, "key\xc3"},
      {"surrogateInAccount", service_, "key\xed\xa0\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keychain_->add(c.service, c.account, "value"), kErrSecParam);
    EXPECT_EQ(keychain_->update(c.service, c.account, "value"), kErrSecParam);
    EXPECT_EQ(keychain_->remove(c.service, c.account), kErrSecParam);
    EXPECT_EQ(keychain_->copyMatching(c.service, c.account),
              (KeychainCopyResult{kErrSecParam, std::nullopt}));
  }
  // The truncated form of the NUL case must not have been written either.
  EXPECT_EQ(keychain_->copyMatching(service_, "open").status, kErrSecItemNotFound);
}

TEST_P(KeychainBehaviour, CallsFromSeveralThreadsAllComplete) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 3;
  std::vector<std::string> keys;
  // account() appends to touched_ without a lock, so all registration is done before the first
  // thread starts. keys does not grow afterwards, which keeps the references held by the threads
  // valid.
  for (int i = 0; i < kThreads; ++i) keys.push_back(account("thread" + std::to_string(i)));
  const auto shared = account("shared");
  std::atomic<int> failures = 0;
  std::atomic<int> sharedAdds = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      const std::string& key = keys[i];
      for (int round = 0; round < kRounds; ++round) {
        const std::string value = key + "/" + std::to_string(round);
        // Each thread works on a key of its own here, so a mismatch means that calls for different
        // items interfered. The remove at the end lets the next round's add succeed.
        if (keychain_->add(service_, key, value) != kErrSecSuccess) ++failures;
        if (keychain_->copyMatching(service_, key).data != value) ++failures;
        if (keychain_->update(service_, key, value + "!") != kErrSecSuccess) ++failures;
        if (keychain_->copyMatching(service_, key).data != value + "!") ++failures;
        if (keychain_->remove(service_, key) != kErrSecSuccess) ++failures;
      }
      // Only one of the racing adds of one item may win.
      const OSStatus status = keychain_->add(service_, shared, key);
      if (status == kErrSecSuccess)
        ++sharedAdds;
      else if (status != kErrSecDuplicateItem)
        ++failures;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  // Nothing removes the shared item during the race, so of the 4 adds one succeeds and 3 report
  // kErrSecDuplicateItem.
  EXPECT_EQ(sharedAdds, 1);
}

// The last argument turns the backend's name into the suffix of the test name, which GoogleTest
// restricts to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Backends, KeychainBehaviour,
    ::testing::Values(
        Backend{"InMemory", [] { return std::make_shared<InMemoryKeychain>(); }, false},
        Backend{"SecretService", [] { return std::make_shared<SecretServiceKeychain>(); }, true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ondrel::platform
