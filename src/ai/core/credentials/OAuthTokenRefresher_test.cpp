/*
 * Drives the refresher against a fake service under a test environment whose clock the tests
 * advance by hand. The fake's exchange sleeps for one second, which leaves a window in which a
 * test can join the flight or retire a sign-in. The tests then compare the tokens or errors that
 * callers receive with the exchanges, commits and forgotten generations the fake recorded.
 */
#include "ai/core/credentials/OAuthTokenRefresher.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "platform/async/Runtime.h"
#include "platform/async/TestEnvironment.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;

// A service's stored tokens and what the refresher asked of it.
struct FakeService {
  std::optional<std::string> access = "old";
  std::optional<std::string> refresh = "r1";
  bool refuses = false;
  int exchanges = 0;
  std::vector<std::int64_t> commits;
  std::vector<std::int64_t> forgotten;
};

// Leaves out beforeCommit and storedAccess; the margin test adds the latter to its own copy.
OAuthTokenRefresher::Steps steps(std::shared_ptr<FakeService> fake) {
  return {
      .storedAccessToken = [fake] { return fake->access; },
      .storedRefreshToken = [fake] { return fake->refresh; },
      .exchange = [fake](std::string refreshToken)
          -> platform::Task<std::optional<OAuthTokenRefresher::Exchanged>> {
        ++fake->exchanges;
        co_await platform::sleepFor(1s);  // the token request
        if (fake->refuses) co_return std::nullopt;
        co_return OAuthTokenRefresher::Exchanged{"new", [fake](std::int64_t generation) {
                                                   fake->commits.push_back(generation);
                                                   // Replaces the stored token as a real commit would,
                                                   // so a later call that rejects "old" finds a
                                                   // different one.
                                                   fake->access = "new";
                                                 }};
      },
      .forgetRefused =
          [fake](std::int64_t generation) {
            fake->forgotten.push_back(generation);
            // Only the access token goes; a test that needs the refresh token gone resets it
            // itself.
            fake->access.reset();
          },
      .missingCredentials =
          [] { return std::make_exception_ptr(std::runtime_error("missing credentials")); },
      .refused = [] { return std::make_exception_ptr(std::runtime_error("sign in again")); },
  };
}

class OAuthTokenRefresherTest : public ::testing::Test {
 protected:
  // The "token " prefix keeps an unexpected success from passing for an error text.
  std::string errorOf(const platform::Task<std::string>& task) {
    try {
      return "token " + env_.wait(task);
    } catch (const std::runtime_error& error) {
      return error.what();
    }
  }

  platform::TestEnvironment env_;
  std::shared_ptr<FakeService> fake_ = std::make_shared<FakeService>();
  // The refresher only holds and locks its owner, so a shared pointer to an int will do. The
  // fixture's copy keeps it alive throughout.
  std::shared_ptr<void> owner_ = std::make_shared<int>(0);
  std::mutex lock_;
  std::shared_ptr<OAuthCredentialCoordinator> coordinator_ =
      std::make_shared<OAuthCredentialCoordinator>();
  // Declared last because it is built from the members above and keeps a reference to lock_, which
  // must outlive it.
  OAuthTokenRefresher refresher_{lock_, coordinator_, steps(fake_)};
};

TEST_F(OAuthTokenRefresherTest, CallersMeanwhileShareOneRefreshAndAReplacedTokenNeedsNone) {
  auto first = refresher_.refreshedAccessToken(owner_, std::nullopt);
  // Whichever call is selected first starts the flight: "old" still equals the stored token, so
  // rejecting it offers no shortcut.
  auto second = refresher_.refreshedAccessToken(owner_, "old");
  // Brings the shared refresh to its one-second sleep before the clock moves, which is why one
  // exchange is already counted.
  env_.runUntilIdle();
  EXPECT_EQ(fake_->exchanges, 1);
  env_.advance(1s);
  EXPECT_EQ(env_.wait(first), "new");
  EXPECT_EQ(env_.wait(second), "new");
  EXPECT_EQ(fake_->commits, (std::vector<std::int64_t>{0}));

  // The server rejected "old", which has been replaced: the stored token is the answer.
  EXPECT_EQ(env_.wait(refresher_.refreshedAccessToken(owner_, "old")), "new");
  EXPECT_EQ(fake_->exchanges, 1);
}

TEST_F(OAuthTokenRefresherTest, ARefusedRefreshForgetsTheCredentialAndTheNextCallStartsAnother) {
  fake_->refuses = true;
  auto refused = refresher_.refreshedAccessToken(owner_, std::nullopt);
  env_.runUntilIdle();
  env_.advance(1s);
  EXPECT_EQ(errorOf(refused), "sign in again");
  EXPECT_EQ(fake_->forgotten, (std::vector<std::int64_t>{0}));
  EXPECT_TRUE(fake_->commits.empty());

  fake_->refresh.reset();
  // The first flight was cleared when its waiter ended, so this call starts another. It fails
  // while reading the refresh token, before the exchange, and the count stays at 1.
  EXPECT_EQ(errorOf(refresher_.refreshedAccessToken(owner_, std::nullopt)), "missing credentials");
  EXPECT_EQ(fake_->exchanges, 1);  // nothing is sent without a refresh token
}

TEST_F(OAuthTokenRefresherTest, AValidTokenIsTheStoredOneUntilTheMarginAndThenARefreshedOne) {
  auto withExpiry = steps(fake_);
  // The token expires 302 seconds from now: 302 is more than the margin of 300, so the first call
  // returns it as stored. After two seconds exactly 300 are left, which is no longer enough.
  auto expiresAt = platform::Runtime::clock().wallNow() + OAuthTokenRefresher::kRefreshMargin + 2s;
  withExpiry.storedAccess = [this, expiresAt] {
    return std::optional(OAuthTokenRefresher::StoredAccess{*fake_->access, expiresAt});
  };
  // Shares the fixture's lock and coordinator, but has the storedAccess step that the fixture's
  // refresher lacks.
  OAuthTokenRefresher refresher{lock_, coordinator_, withExpiry};
  EXPECT_EQ(env_.wait(refresher.validAccessToken(owner_)), "old");
  EXPECT_EQ(fake_->exchanges, 0);

  env_.advance(2s);  // no more than the margin is left
  auto refreshed = refresher.validAccessToken(owner_);
  env_.runUntilIdle();
  env_.advance(1s);
  EXPECT_EQ(env_.wait(refreshed), "new");
  EXPECT_EQ(fake_->exchanges, 1);
}

TEST_F(OAuthTokenRefresherTest, RetiringASignInEndsTheRefreshInFlightButAnUnknownAttemptNothing) {
  OAuthSignInAttempts attempts;
  // Begun in the coordinator's current generation, so retiring it counts one change.
  attempts.begin("a", coordinator_->generation());
  int changes = 0;
  const auto deleteOwned = [](std::int64_t) {};
  const auto countChange = [&changes] { ++changes; };
  auto refresh = refresher_.refreshedAccessToken(owner_, std::nullopt);
  env_.runUntilIdle();

  // An unknown attempt makes retireSignIn return before it takes the flight, so the refresh is
  // still there for the next call to cancel.
  EXPECT_FALSE(refresher_.retireSignIn(attempts, "b", deleteOwned, countChange));
  EXPECT_TRUE(refresher_.retireSignIn(attempts, "a", deleteOwned, countChange));
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(attempts.isActive("a"));
  env_.advance(1s);
  // countChange only increments a local counter and leaves the coordinator's generation alone, so
  // it is the cancelled task, not a generation check, that ends this wait and prevents the commit.
  EXPECT_THROW(env_.wait(refresh), platform::CancellationError);
  EXPECT_TRUE(fake_->commits.empty());
}

}  // namespace
}  // namespace ondrel
