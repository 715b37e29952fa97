/*
 * Hands out access tokens, refreshing through one shared flight. A call selects a stored token or
 * a flight under the refresh lock, then waits on the flight's outcome; the flight itself runs
 * perform, which reads the refresh token, exchanges it and commits. The generation captured at
 * selection travels through all of these steps, so a sign-in or sign-out in between is noticed.
 */
#include "ai/core/credentials/OAuthTokenRefresher.h"

#include "platform/Crypto.h"
#include "platform/async/Runtime.h"

namespace ondrel {

using platform::Task;

OAuthTokenRefresher::OAuthTokenRefresher(std::mutex& lock,
                                         std::shared_ptr<OAuthCredentialCoordinator> coordinator,
                                         Steps steps)
    : lock_(lock), coordinator_(std::move(coordinator)), steps_(std::move(steps)) {}

Task<std::string> OAuthTokenRefresher::refreshedAccessToken(std::shared_ptr<void> owner,
                                                            std::optional<std::string> rejected) {
  std::weak_ptr<void> weak = owner;
  auto selection =
      co_await platform::onBackground([this, weak, rejected] { return select(weak, rejected); });
  // A string means the rejected token was already replaced; no flight was joined, so there is none
  // to clear.
  if (auto* token = std::get_if<std::string>(&selection)) co_return *token;
  auto flight = std::get<Flight>(std::move(selection));
  // `owner`, held by this call, keeps this object alive for `clear`.
  co_return co_await OAuthRefreshOutcome::waitThen(flight.outcome,
                                                   [this, id = flight.id] { clear(id); });
}

Task<std::string> OAuthTokenRefresher::validAccessToken(std::shared_ptr<void> owner) {
  // `owner`, held by this call, keeps this object alive on the background.
  auto stored = co_await platform::onBackground([this]() -> std::optional<StoredAccess> {
    if (!steps_.storedAccess) return std::nullopt;
    std::lock_guard coordinator(coordinator_->lock());
    return steps_.storedAccess();
  });
  // The comparison is strict: with 301 seconds left the stored token is returned, with exactly 300
  // it is refreshed.
  if (stored && stored->expiresAt - platform::Runtime::clock().wallNow() > kRefreshMargin) {
    co_return stored->token;
  }
  co_return co_await refreshedAccessToken(std::move(owner), std::nullopt);
}

bool OAuthTokenRefresher::retireSignIn(
    OAuthSignInAttempts& attempts, const std::string& attemptID,
    const std::function<void(std::int64_t generation)>& deleteOwned,
    const std::function<void()>& countChange) {
  std::optional<Flight> refresh;
  {
    std::lock_guard guard(lock_);
    if (!attempts.cancel(attemptID, *coordinator_, deleteOwned, countChange)) return false;
    refresh = take();
  }
  // Cancelled outside the lock, because a waiter that ends as a result calls clear, which takes
  // the same lock.
  if (refresh) refresh->task.cancel();
  return true;
}

OAuthTokenRefresher::Selection OAuthTokenRefresher::select(
    const std::weak_ptr<void>& owner, const std::optional<std::string>& rejected) {
  std::lock_guard guard(lock_);
  // A flight under way comes first, even when the stored token already differs from the rejected
  // one.
  if (flight_) return *flight_;
  // Without a rejected token the stored one is not consulted, and a refresh is started.
  if (rejected) {
    auto stored = steps_.storedAccessToken();
    if (stored && *stored != *rejected) return *stored;
  }
  // Read before the task is spawned, so that a change between here and the first step of perform
  // is still detected.
  auto generation = coordinator_->generation();
  auto outcome = std::make_shared<OAuthRefreshOutcome>();
  // Runs on after every caller gave up; `this` is only reached through a live owner.
  auto task = OAuthRefreshOutcome::start(
      outcome,
      [this, owner, generation, missing = steps_.missingCredentials]() -> Task<std::string> {
        auto self = owner.lock();
        if (!self) std::rethrow_exception(missing());
        co_return co_await perform(std::move(self), generation);
      });
  flight_ = Flight{platform::uuidV4String(), outcome, task};
  return *flight_;
}

// `owner` keeps the service, and with it this object, alive until the refresh ends.
Task<std::string> OAuthTokenRefresher::perform(std::shared_ptr<void> owner,
                                               std::int64_t generation) {
  auto refreshToken = co_await platform::onBackground([this, generation] {
    // One hold of the lock covers both the check and the read, so the token belongs to the
    // expected generation. It is released before the exchange.
    std::lock_guard coordinator(coordinator_->lock());
    if (coordinator_->generation() != generation) throw platform::CancellationError();
    auto token = steps_.storedRefreshToken();
    if (!token) std::rethrow_exception(steps_.missingCredentials());
    return *token;
  });
  auto exchanged = co_await steps_.exchange(refreshToken);
  if (!exchanged) {
    co_await platform::onBackground([this, generation] {
      std::lock_guard guard(lock_);
      // If this throws because the generation moved on, callers get that cancellation instead of
      // the refusal below.
      steps_.forgetRefused(generation);
    });
    std::rethrow_exception(steps_.refused());
  }
  // Stops a flight that was cancelled during the exchange before it writes a credential.
  co_await platform::checkCancellation();
  if (steps_.beforeCommit) steps_.beforeCommit();
  co_await platform::onBackground([this, generation, commit = exchanged->commit] {
    std::lock_guard guard(lock_);
    commit(generation);
  });
  co_return exchanged->accessToken;
}

void OAuthTokenRefresher::clear(const std::string& id) {
  std::lock_guard guard(lock_);
  // Every waiter of a flight calls this when its wait ends. If two waiters share flight A, the
  // first clears it and a new call may start B; the id comparison keeps the second waiter from
  // clearing B.
  if (flight_ && flight_->id == id) flight_.reset();
}

}  // namespace ondrel
