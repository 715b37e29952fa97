/*
 * Drives InMemoryKeychain through its public operations to pin down how queued rules are matched,
 * used up and cleared. Each test builds its own keychain, so no rule or item carries over to the
 * next. Where a rule has been used up, a further call of the same kind shows that the real
 * operation is back.
 */
#include "platform/InMemoryKeychain.h"

#include <gtest/gtest.h>

namespace ondrel::platform {
namespace {

constexpr const char* kService = "com.ondrel.OndrelTests";

TEST(InMemoryKeychain, InjectedFailureHitsTheNextCallsOfItsKindAndChangesNothing) {
  InMemoryKeychain keychain;
  ASSERT_EQ(keychain.add(kService, "openAIAPIKey", "old"), kErrSecSuccess);
  keychain.failNext(KeychainOperation::update, kErrSecIO, 2);

  EXPECT_EQ(keychain.copyMatching(kService, "openAIAPIKey").data, "old");
  EXPECT_EQ(keychain.update(kService, "openAIAPIKey", "new"), kErrSecIO);
  // The rule names no account and is consulted before the item lookup, so a missing item gets
  // kErrSecIO too and uses up the second of the two hits.
  EXPECT_EQ(keychain.update(kService, "missing", "new"), kErrSecIO);
  EXPECT_EQ(keychain.copyMatching(kService, "openAIAPIKey").data, "old");
  EXPECT_EQ(keychain.copyMatching(kService, "missing").status, kErrSecItemNotFound);

  EXPECT_EQ(keychain.update(kService, "openAIAPIKey", "new"), kErrSecSuccess);
  EXPECT_EQ(keychain.copyMatching(kService, "openAIAPIKey").data, "new");
}

TEST(InMemoryKeychain, InjectedFailureForAnAccountSparesOtherAccounts) {
  InMemoryKeychain keychain;
  keychain.failNext(KeychainOperation::add, kErrSecInteractionNotAllowed, 1, "googleAIAPIKey");

  // An add for another account passes by the rule without using its single hit, which is still
  // there for the next line.
  EXPECT_EQ(keychain.add(kService, "openAIAPIKey", "a"), kErrSecSuccess);
  EXPECT_EQ(keychain.add(kService, "googleAIAPIKey", "b"), kErrSecInteractionNotAllowed);
  EXPECT_EQ(keychain.copyMatching(kService, "googleAIAPIKey").status, kErrSecItemNotFound);
  EXPECT_EQ(keychain.add(kService, "googleAIAPIKey", "b"), kErrSecSuccess);
}

TEST(InMemoryKeychain, InjectedFailuresApplyInTheOrderTheyWereAdded) {
  InMemoryKeychain keychain;
  ASSERT_EQ(keychain.add(kService, "a", "1"), kErrSecSuccess);
  keychain.failNext(KeychainOperation::remove, kErrSecIO);
  keychain.failNext(KeychainOperation::remove, kErrSecNotAvailable);

  EXPECT_EQ(keychain.remove(kService, "a"), kErrSecIO);
  // The first rule, with its default count of 1, was erased by the previous call, so the second
  // now comes first.
  EXPECT_EQ(keychain.remove(kService, "a"), kErrSecNotAvailable);
  EXPECT_EQ(keychain.remove(kService, "a"), kErrSecSuccess);
}

TEST(InMemoryKeychain, InjectedSuccessOfCopyCarriesNoData) {
  InMemoryKeychain keychain;
  ASSERT_EQ(keychain.add(kService, "a", "1"), kErrSecSuccess);
  keychain.failNext(KeychainOperation::copyMatching, kErrSecSuccess);

  EXPECT_EQ(keychain.copyMatching(kService, "a"),
            (KeychainCopyResult{kErrSecSuccess, std::nullopt}));
  EXPECT_EQ(keychain.copyMatching(kService, "a").data, "1");
}

TEST(InMemoryKeychain, ClearedInjectionsNoLongerApply) {
  InMemoryKeychain keychain;
  keychain.failNext(KeychainOperation::add, kErrSecIO, 5);
  keychain.clearInjectedFailures();
  EXPECT_EQ(keychain.add(kService, "a", "1"), kErrSecSuccess);
}

}  // namespace
}  // namespace ondrel::platform
