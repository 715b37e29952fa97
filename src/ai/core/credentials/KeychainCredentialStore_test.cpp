/*
 * Runs the credential store, the application's store factory and the OAuth coordinator against
 * in-memory keychains. In the fixture the store and the helpers share one keychain, so a test can
 * plant items beneath the store, act through it, and look at what is really stored. Failures are
 * queued with failNext before the call that should meet them, or come from small Keychain wrappers
 * that alter one answer or act between two calls. The transaction tests depend on which keychain
 * call comes when: snapshot reads, then writes, then verifying reads, then a restore if something
 * failed.
 */
#include "ai/core/credentials/KeychainCredentialStore.h"

#include <gtest/gtest.h>

#include "ai/core/credentials/OAuthCredentialCoordinator.h"
#include "platform/InMemoryKeychain.h"

namespace ondrel {
namespace {

using platform::InMemoryKeychain;
using platform::KeychainOperation;
using Error = CredentialStoreError;
using Operation = CredentialStoreError::Operation;

// The fixture's store and its helpers must name the same service; otherwise stored() would look
// where the store never writes.
constexpr std::string_view kService = "com.ondrel.Ondrel";

// Adds the item itself on the first add, as another process would between our update and add.
class RacingKeychain final : public platform::Keychain {
 public:
  explicit RacingKeychain(std::shared_ptr<InMemoryKeychain> base) : base_(std::move(base)) {}
  platform::KeychainCopyResult copyMatching(std::string_view s, std::string_view a) override {
    return base_->copyMatching(s, a);
  }
  platform::OSStatus add(std::string_view s, std::string_view a, std::string_view d) override {
    // The foreign item goes in ahead of the first add only, so that add meets an account that
    // already exists. The flag then lets later adds pass straight through.
    if (!raced_) {
      raced_ = true;
      base_->add(s, a, "other writer");
    }
    return base_->add(s, a, d);
  }
  platform::OSStatus update(std::string_view s, std::string_view a, std::string_view d) override {
    return base_->update(s, a, d);
  }
  platform::OSStatus remove(std::string_view s, std::string_view a) override {
    return base_->remove(s, a);
  }

 private:
  std::shared_ptr<InMemoryKeychain> base_;
  bool raced_ = false;
};

// A keychain with no Secret Service behind it: every call is kErrSecNotAvailable, as the Secret
// Service keychain answers without a session bus.
class UnreachableKeychain final : public platform::Keychain {
 public:
  platform::KeychainCopyResult copyMatching(std::string_view, std::string_view) override {
    return {platform::kErrSecNotAvailable, std::nullopt};
  }
  platform::OSStatus add(std::string_view, std::string_view, std::string_view) override {
    return platform::kErrSecNotAvailable;
  }
  platform::OSStatus update(std::string_view, std::string_view, std::string_view) override {
    return platform::kErrSecNotAvailable;
  }
  platform::OSStatus remove(std::string_view, std::string_view) override {
    return platform::kErrSecNotAvailable;
  }
};

// GoogleTest builds a new fixture object for each test, so every test starts with an empty
// keychain and leaves no items or queued failures to the next.
class KeychainCredentialStoreTest : public ::testing::Test {
 protected:
  // Reads beneath the store, so the bytes come back unchecked. The status is dropped: a failed
  // read looks like a missing item, and the read can also meet a failure queued for copyMatching.
  std::optional<std::string> stored(std::string_view account) {
    return keychain->copyMatching(kService, account).data;
  }
  // ASSERT_EQ leaves only this helper: when the add fails the test is marked failed, but its
  // following lines still run.
  void put(std::string_view account, std::string_view value) {
    ASSERT_EQ(keychain->add(kService, account, value), platform::kErrSecSuccess);
  }

  // Must stay declared before `store`: members are initialised in declaration order, and the
  // store's initialiser passes this pointer on.
  std::shared_ptr<InMemoryKeychain> keychain = std::make_shared<InMemoryKeychain>();
  KeychainCredentialStore store{std::string(kService), true, keychain};
};

TEST_F(KeychainCredentialStoreTest, SetStringStoresTheTrimmedValueAndBlankDeletes) {
  ASSERT_TRUE(store.setString("  sk-123 \n", "openAIAPIKey"));
  EXPECT_EQ(stored("openAIAPIKey"), "sk-123");
  EXPECT_EQ(*store.readString("openAIAPIKey"), "sk-123");
  ASSERT_TRUE(store.setString("  sk-456", "openAIAPIKey"));  // update of an existing item
  EXPECT_EQ(stored("openAIAPIKey"), "sk-456");
  // A value of nothing but whitespace trims to empty, and setString then removes the item instead
  // of storing an empty string.
  ASSERT_TRUE(store.setString("   ", "openAIAPIKey"));
  EXPECT_EQ(stored("openAIAPIKey"), std::nullopt);
  EXPECT_TRUE(store.deleteItem("openAIAPIKey"));  // absent already
  EXPECT_EQ(*store.readString("openAIAPIKey"), std::nullopt);
}

TEST_F(KeychainCredentialStoreTest, StoreWithoutSystemAccessNeverTouchesTheKeychain) {
  put("openAIAPIKey", "kept");
  // With this many failures queued, a read, update or removal that reached the keychain would come
  // back as an error. Add needs none of its own, because a write tries update first.
  keychain->failNext(KeychainOperation::copyMatching, platform::kErrSecIO, 100);
  keychain->failNext(KeychainOperation::update, platform::kErrSecIO, 100);
  keychain->failNext(KeychainOperation::remove, platform::kErrSecIO, 100);
  KeychainCredentialStore offline{std::string(kTestCredentialServiceName), false, keychain};
  EXPECT_EQ(*offline.readString("openAIAPIKey"), std::nullopt);
  EXPECT_TRUE(offline.setString("new", "openAIAPIKey"));
  EXPECT_TRUE(offline.deleteItem("openAIAPIKey"));
  EXPECT_TRUE(offline.saveTransaction({{"openAIAPIKey", "x"}}));
  EXPECT_TRUE(offline.deleteAll({"openAIAPIKey"}));
  // stored() reads through the same copyMatching, so a failure still queued would make the kept
  // item look missing.
  keychain->clearInjectedFailures();
  EXPECT_EQ(stored("openAIAPIKey"), "kept");
}

TEST_F(KeychainCredentialStoreTest, ReadErrorsCarryTheirStatusAndNonUTF8DataIsInvalid) {
  // The byte 0xff never occurs in UTF-8, so readString has to refuse the value, while readData
  // hands the same two bytes back unchanged.
  put("jinaReaderAPIKey", std::string("\xff\xfe", 2));
  EXPECT_EQ(store.readString("jinaReaderAPIKey").error(), Error::invalidCredentialData());
  EXPECT_EQ(store.readString("jinaReaderAPIKey").error().message(),
            "The credential stored in Keychain could not be read.");
  EXPECT_EQ(*store.readData("jinaReaderAPIKey"), std::string("\xff\xfe", 2));

  // Success without data must count as invalid data. Taking it for "no item" would give an empty
  // optional and hide the broken answer.
  keychain->failNext(KeychainOperation::copyMatching, platform::kErrSecSuccess);  // no data
  EXPECT_EQ(store.readData("jinaReaderAPIKey").error(), Error::invalidCredentialData());
  keychain->failNext(KeychainOperation::copyMatching, platform::kErrSecInteractionNotAllowed);
  auto error = store.readData("jinaReaderAPIKey").error();
  EXPECT_EQ(error, Error::operationFailed(Operation::read, -25308));
  EXPECT_EQ(error.message(), "Could not read the credential from Keychain (status -25308).");
}

TEST_F(KeychainCredentialStoreTest, WriteAndDeleteFailuresNameTheirOperation) {
  // Each row steers setString to one keychain call. Update is met when the item exists, add only
  // once update has found no item, and remove when the value is blank. The status -36 in the
  // expected errors is the injected kErrSecIO.
  struct Case {
    KeychainOperation injected;
    bool existing;
    std::string value;
    Error expected;
    std::string message;
  } cases[] = {
      {KeychainOperation::update, true, "v", Error::operationFailed(Operation::update, -36),
       "Could not update the credential in Keychain (status -36)."},
      {KeychainOperation::add, false, "v", Error::operationFailed(Operation::add, -36),
       "Could not add the credential in Keychain (status -36)."},
      {KeychainOperation::remove, true, " ", Error::operationFailed(Operation::deleteItem, -36),
       "Could not delete the credential in Keychain (status -36)."},
  };
  for (const auto& c : cases) {
    // A fresh keychain for each row keeps an item "a" of an earlier row from turning the add case
    // into an update.
    auto fresh = std::make_shared<InMemoryKeychain>();
    if (c.existing) fresh->add(kService, "a", "old");
    fresh->failNext(c.injected, platform::kErrSecIO);
    KeychainCredentialStore s{std::string(kService), true, fresh};
    auto result = s.setString(c.value, "a");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.expected);
    EXPECT_EQ(result.error().message(), c.message);
  }
}

TEST(KeychainCredentialStoreUnreachableTest, ReadsAsNoKeyAndEveryChangeSaysThereIsNoKeyring) {
  KeychainCredentialStore store{std::string(kService), true,
                                std::make_shared<UnreachableKeychain>()};
  store.setUnavailableReason("no Secret Service is running");
  auto read = store.readString("customOpenAIAPIKey.loopback");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, std::nullopt);
  // The reason is set without a full stop; the message supplies it, along with the text in front.
  const std::string message =
      "No keyring is available, so API keys cannot be saved: no Secret Service is running.";
  // All four changes run while the array is built, before the first check. The transaction and
  // deleteAll must also report the missing keyring itself, not a failed rollback.
  const CredentialStoring::Result changes[] = {
      store.setString("sk-1", "openAIAPIKey"),
      store.deleteItem("openAIAPIKey"),
      store.saveTransaction({{"openAIAPIKey", "sk-1"}, {"googleAIAPIKey", "g"}}),
      store.deleteAll({"openAIAPIKey"}),
  };
  for (const auto& change : changes) {
    ASSERT_FALSE(change.has_value());
    EXPECT_EQ(change.error(), Error::keyringUnavailable("no Secret Service is running"));
    EXPECT_EQ(change.error().message(), message);
  }
}

TEST_F(KeychainCredentialStoreTest, ItemAddedByAnotherWriterBetweenUpdateAndAddIsUpdated) {
  KeychainCredentialStore racing{std::string(kService), true,
                                 std::make_shared<RacingKeychain>(keychain)};
  // Update finds no item, the wrapper stores "other writer" just ahead of the store's add, and
  // that add is refused as a duplicate. The store has to go back to update, which leaves "mine" in
  // place.
  EXPECT_TRUE(racing.setString("mine", "braveSearchAPIKey"));
  EXPECT_EQ(stored("braveSearchAPIKey"), "mine");
}

TEST_F(KeychainCredentialStoreTest, TransactionAppliesAndVerifiesEveryChange) {
  put("b", "old-b");
  put("c", "old-c");
  // One transaction covers an add, an update and a deletion. The read-back has to be compared with
  // the trimmed "new-a"; compared with " new-a " it would fail and undo everything.
  ASSERT_TRUE(store.saveTransaction({{"a", " new-a "}, {"b", "new-b"}, {"c", ""}}));
  EXPECT_EQ(stored("a"), "new-a");
  EXPECT_EQ(stored("b"), "new-b");
  EXPECT_EQ(stored("c"), std::nullopt);
}

TEST_F(KeychainCredentialStoreTest, TransactionWhoseSecondWriteFailsRestoresTheFirst) {
  put("a", "old-a");
  put("b", "old-b");
  // The failure is bound to "b" and happens once, so the write of "a" before it and the restoring
  // write of "a" after it both succeed. "c" comes later in the list and must never appear.
  keychain->failNext(KeychainOperation::update, platform::kErrSecIO, 1, "b");
  auto result = store.saveTransaction({{"a", "new-a"}, {"b", "new-b"}, {"c", "new-c"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), Error::operationFailed(Operation::update, platform::kErrSecIO));
  EXPECT_EQ(stored("a"), "old-a");
  EXPECT_EQ(stored("b"), "old-b");
  EXPECT_EQ(stored("c"), std::nullopt);
}

TEST_F(KeychainCredentialStoreTest, TransactionReadErrorBeforeChangesChangesNothing) {
  put("a", "old-a");
  // This failure hits the snapshot read of "b". All previous values are read before the first
  // write, so "a" has not been touched and needs no restore.
  keychain->failNext(KeychainOperation::copyMatching, platform::kErrSecIO, 1, "b");
  auto result = store.saveTransaction({{"a", "new-a"}, {"b", "new-b"}});
  EXPECT_EQ(result.error(), Error::operationFailed(Operation::read, platform::kErrSecIO));
  EXPECT_EQ(stored("a"), "old-a");
}

// Returns other bytes than were written for one account, so that the read-back differs.
class MisreadingKeychain final : public platform::Keychain {
 public:
  // `skipReads` is how many reads of `account` are answered truthfully before the one garbled
  // answer.
  MisreadingKeychain(std::shared_ptr<InMemoryKeychain> base, std::string account, int skipReads)
      : base_(std::move(base)), account_(std::move(account)), skipReads_(skipReads) {}
  platform::KeychainCopyResult copyMatching(std::string_view s, std::string_view a) override {
    auto result = base_->copyMatching(s, a);
    // The account is compared first, so reads of other accounts do not count. With skipReads 1,
    // the first read sees 1 and is truthful, the second sees 0 and is garbled, and later ones see
    // negative numbers and are truthful again.
    if (a == account_ && skipReads_-- == 0) result = {platform::kErrSecSuccess, "garbled"};
    return result;
  }
  platform::OSStatus add(std::string_view s, std::string_view a, std::string_view d) override {
    return base_->add(s, a, d);
  }
  platform::OSStatus update(std::string_view s, std::string_view a, std::string_view d) override {
    return base_->update(s, a, d);
  }
  platform::OSStatus remove(std::string_view s, std::string_view a) override {
    return base_->remove(s, a);
  }

 private:
  std::shared_ptr<InMemoryKeychain> base_;
  std::string account_;
  int skipReads_;
};

TEST_F(KeychainCredentialStoreTest, TransactionWhoseReadBackDiffersRestoresAllAccounts) {
  put("a", "old-a");
  // The first read of "b" is the snapshot; the second is the verification.
  KeychainCredentialStore misreading{std::string(kService), true,
                                     std::make_shared<MisreadingKeychain>(keychain, "b", 1)};
  // Both writes succeed, but verifying "b" reads "garbled" instead of "new-b", so accounts that
  // were written without error must be put back too.
  auto result = misreading.saveTransaction({{"a", "new-a"}, {"b", "new-b"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Could not verify the credential was saved to Keychain.");
  EXPECT_EQ(stored("a"), "old-a");
  // "b" had no item in the snapshot, so restoring it means removing the new one. The check reads
  // the underlying keychain, not the misreading wrapper.
  EXPECT_EQ(stored("b"), std::nullopt);
}

TEST_F(KeychainCredentialStoreTest, FailedRestoreReportsRollbackFailedInsteadOfTheCause) {
  put("a", "old-a");
  put("b", "old-b");
  // "a" is deleted, "b" fails, and adding "a" back fails too.
  keychain->failNext(KeychainOperation::update, platform::kErrSecIO, 1, "b");
  // Deleting "a" uses remove, so this failure waits for the restore, where the missing item can
  // only come back through add.
  keychain->failNext(KeychainOperation::add, platform::kErrSecIO, 1, "a");
  auto result = store.saveTransaction({{"a", ""}, {"b", "new-b"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), Error::rollbackFailed());
  EXPECT_EQ(result.error().message(), "Could not restore the previous credentials in Keychain.");
}

TEST_F(KeychainCredentialStoreTest, DeleteAllRemovesEveryAccountOrRestoresThoseDeleted) {
  put("chatgpt.oauth.credential", "{}");
  put("chatgpt.oauth.access", "t");
  // Only the second account's removal fails, so the first is the one that has to be put back with
  // its old value.
  keychain->failNext(KeychainOperation::remove, platform::kErrSecIO, 1, "chatgpt.oauth.access");
  auto failed = store.deleteAll({"chatgpt.oauth.credential", "chatgpt.oauth.access"});
  EXPECT_EQ(failed.error(), Error::operationFailed(Operation::deleteItem, platform::kErrSecIO));
  EXPECT_EQ(stored("chatgpt.oauth.credential"), "{}");
  EXPECT_EQ(stored("chatgpt.oauth.access"), "t");

  // An account without an item counts as deleted, so "absent" does not make the whole deletion
  // fail and roll back.
  ASSERT_TRUE(store.deleteAll({"chatgpt.oauth.credential", "chatgpt.oauth.access", "absent"}));
  EXPECT_EQ(stored("chatgpt.oauth.credential"), std::nullopt);
  EXPECT_EQ(stored("chatgpt.oauth.access"), std::nullopt);
}

TEST(KeychainCredentialStoreServiceTest, OnlyTheDevelopmentBundleHasItsOwnService) {
  EXPECT_EQ(KeychainCredentialStore::serviceName("com.ondrel.Ondrel.Dev"), "com.ondrel.Ondrel.Dev");
  EXPECT_EQ(KeychainCredentialStore::serviceName("com.ondrel.Ondrel"), "com.ondrel.Ondrel");
  // The comparison is exact: a lower-case "dev" falls back to the release service.
  EXPECT_EQ(KeychainCredentialStore::serviceName("com.ondrel.Ondrel.dev"), "com.ondrel.Ondrel");
  EXPECT_EQ(KeychainCredentialStore::serviceName(std::nullopt), "com.ondrel.Ondrel");
  // Comparing shared pointers compares addresses, so this checks that one service name gives the
  // very same mutex and another name a different one.
  EXPECT_EQ(KeychainTransactionLocks::lock("x"), KeychainTransactionLocks::lock("x"));
  EXPECT_NE(KeychainTransactionLocks::lock("x"), KeychainTransactionLocks::lock("y"));
}

TEST(AppCredentialStoreTest, TestRunsGetTheTestServiceWithoutKeychainAccess) {
  auto keychain = std::make_shared<InMemoryKeychain>();
  // The test flag outweighs the bundle identifier: despite the development identifier, the write
  // reports success and stores nothing.
  configureAppCredentialStore({"com.ondrel.Ondrel.Dev", true, keychain});
  auto testStore = makeAppCredentialStore();
  EXPECT_TRUE(testStore->setString("v", "openAIAPIKey"));
  EXPECT_EQ(keychain->copyMatching(kTestCredentialServiceName, "openAIAPIKey").data, std::nullopt);

  configureAppCredentialStore({"com.ondrel.Ondrel.Dev", false, keychain});
  EXPECT_TRUE(makeAppCredentialStore()->setString("v", "openAIAPIKey"));
  EXPECT_EQ(keychain->copyMatching("com.ondrel.Ondrel.Dev", "openAIAPIKey").data, "v");
  // The configuration is process-wide. This leaves it in test mode, so stores made by later tests
  // do not reach the platform keychain.
  configureAppCredentialStore({std::nullopt, true, nullptr});
}

TEST(OAuthCredentialCoordinatorTest, SignInOvertakenBySignOutSavesNothing) {
  auto keychain = std::make_shared<InMemoryKeychain>();
  KeychainCredentialStore store{std::string(kService), true, keychain};
  OAuthCredentialCoordinator coordinator;
  // The generation starts at 0 and is remembered here. The sign-out moves it to 1 although there
  // was nothing to delete, so the save bound to 0 is refused.
  const auto started = coordinator.generation();
  ASSERT_EQ(*coordinator.signOut(store, {"xai.oauth.credential"}),
            OAuthCredentialCoordinator::Outcome::applied);
  // The flag shows that the callback was not run at all, which an absent item alone would not
  // prove.
  bool saved = false;
  auto outcome = coordinator.saveSignIn(started, [&] {
    saved = true;
    return store.setString("{}", "xai.oauth.credential");
  });
  EXPECT_EQ(*outcome, OAuthCredentialCoordinator::Outcome::superseded);
  EXPECT_FALSE(saved);

  // Now 1. The successful save moves the generation to 2, so the sign-out bound to 1 changes
  // nothing and the saved item stays.
  const auto current = coordinator.generation();
  EXPECT_EQ(*coordinator.saveSignIn(current,
                                    [&] { return store.setString("{}", "xai.oauth.credential"); }),
            OAuthCredentialCoordinator::Outcome::applied);
  EXPECT_EQ(coordinator.generation(), current + 1);
  // A cancellation bound to the old generation no longer signs out.
  EXPECT_EQ(*coordinator.signOut(store, {"xai.oauth.credential"}, current),
            OAuthCredentialCoordinator::Outcome::superseded);
  EXPECT_EQ(keychain->copyMatching(kService, "xai.oauth.credential").data, "{}");
}

}  // namespace
}  // namespace ondrel
