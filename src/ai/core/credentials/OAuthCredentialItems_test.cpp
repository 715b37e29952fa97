/*
 * Checks on an in-memory keychain that the older layout's items are deleted only when one is
 * present, and that store errors arrive as exceptions.
 */
#include "ai/core/credentials/OAuthCredentialItems.h"

#include <gtest/gtest.h>

#include "ai/core/credentials/KeychainCredentialStore.h"
#include "platform/InMemoryKeychain.h"

namespace ondrel {
namespace {

using platform::KeychainOperation;

TEST(OAuthCredentialItemsTest, TheOlderLayoutIsDeletedOnlyWhileItemsOfItAreLeft) {
  auto keychain = std::make_shared<platform::InMemoryKeychain>();
  // System access is on despite the test service name, since without it nothing would reach the
  // in-memory keychain.
  auto store = std::make_shared<KeychainCredentialStore>(std::string(kTestCredentialServiceName),
                                                         true, keychain);
  const OAuthCredentialItems items(store, {.credential = "test.credential",
                                           .access = "test.access",
                                           .refresh = "test.refresh",
                                           .metadata = "test.metadata"});
  EXPECT_EQ(items.all(), (std::vector<std::string>{"test.access", "test.refresh", "test.metadata",
                                                   "test.credential"}));

  items.writeCredential("{\"accessToken\":\"a\"}");
  EXPECT_EQ(items.read("test.credential"), "{\"accessToken\":\"a\"}");
  // One of the three older items is enough to trigger the deletion; the two absent ones do not
  // make it fail.
  ASSERT_TRUE(store->setString("r", "test.refresh"));
  items.deleteLeftoverOlderItems();
  EXPECT_EQ(items.read("test.refresh"), std::nullopt);
  EXPECT_EQ(items.read("test.credential"), "{\"accessToken\":\"a\"}");

  // Nothing left of the older layout: nothing is deleted, so a failing deletion is never met.
  keychain->failNext(KeychainOperation::remove, platform::kErrSecIO, 10);
  EXPECT_NO_THROW(items.deleteLeftoverOlderItems());
  // deleteOlderItems does not look first, so it meets the queued failure. That also proves the
  // failure was in place while the call above passed.
  EXPECT_THROW(items.deleteOlderItems(), CredentialStoreError);
  keychain->clearInjectedFailures();
  keychain->failNext(KeychainOperation::copyMatching, platform::kErrSecIO);
  EXPECT_THROW(items.read("test.credential"), CredentialStoreError);
}

}  // namespace
}  // namespace ondrel
