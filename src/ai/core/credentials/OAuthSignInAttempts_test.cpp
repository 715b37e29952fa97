/*
 * Exercises the attempt bookkeeping on its own, with a plain coordinator and callbacks that record
 * deletions and count changes. One test follows attempts through begin, commit and reset; the
 * other cancels owning and active attempts while the coordinator stays at generation 0, since
 * neither callback moves it on.
 */
#include "ai/core/credentials/OAuthSignInAttempts.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace ondrel {
namespace {

TEST(OAuthSignInAttemptsTest, OnlyTheActiveAttemptCommitsAndANewOneEndsTheOwnership) {
  OAuthSignInAttempts attempts;
  EXPECT_EQ(attempts.begin("a", 1), std::nullopt);
  EXPECT_EQ(attempts.begin("b", 2), "a");
  EXPECT_EQ(attempts.activeGeneration("a"), std::nullopt);
  EXPECT_EQ(attempts.activeGeneration("b"), 2);
  attempts.commit("b", 3);
  EXPECT_FALSE(attempts.isActive("b"));
  EXPECT_EQ(attempts.begin("c", 4), std::nullopt);  // "b" owns nothing any more
  EXPECT_EQ(attempts.reset(), "c");
  EXPECT_FALSE(attempts.isActive("c"));
}

TEST(OAuthSignInAttemptsTest, CancellingDeletesAnUnchangedCredentialAndRetriesAFailedDeletion) {
  OAuthCredentialCoordinator coordinator;  // generation 0
  OAuthSignInAttempts attempts;
  std::vector<std::int64_t> deletions;
  int changes = 0;
  bool failing = true;
  const auto deleteOwned = [&](std::int64_t generation) {
    // Recorded before the throw, so a failed deletion leaves an entry too: the failure and its
    // retry give 0, 0.
    deletions.push_back(generation);
    if (failing) throw std::runtime_error("keychain locked");
  };
  const auto countChange = [&] { ++changes; };

  EXPECT_FALSE(attempts.cancel("x", coordinator, deleteOwned, countChange));
  attempts.begin("a", 0);
  attempts.commit("a", 0);
  EXPECT_THROW(attempts.cancel("a", coordinator, deleteOwned, countChange), std::runtime_error);
  failing = false;
  EXPECT_TRUE(attempts.cancel("a", coordinator, deleteOwned, countChange));
  EXPECT_EQ(deletions, (std::vector<std::int64_t>{0, 0}));
  // The successful retry cleared the owner, so a third cancellation finds nothing to retire.
  EXPECT_FALSE(attempts.cancel("a", coordinator, deleteOwned, countChange));

  // An active attempt of the current generation counts a change; one overtaken does not.
  attempts.begin("b", 0);
  EXPECT_TRUE(attempts.cancel("b", coordinator, deleteOwned, countChange));
  // Generation 7 differs from the coordinator's 0, so countChange is skipped although cancel still
  // returns true.
  attempts.begin("c", 7);
  EXPECT_TRUE(attempts.cancel("c", coordinator, deleteOwned, countChange));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(deletions.size(), 2u);
}

}  // namespace
}  // namespace ondrel
