#pragma once
// The token refresh of an OAuth sign-in service (the ChatGPT and the xAI account): at most one
// refresh in flight, whose result every caller that needs a token meanwhile waits for. A refresh
// remembers the coordinator generation it started in and neither reads nor writes a credential
// once a sign-in or sign-out moved it on. The service gives its own steps: its keychain items,
// its token endpoint, its texts and its errors.
//
// The refresh in flight is guarded by the service's refresh lock, which the service also holds
// around its sign-in bookkeeping. Locks, always in this order: the refresh lock, the coordinator
// lock, the credential store's own lock; none is held across the token request. Safe from any
// thread.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "ai/core/credentials/OAuthCredentialCoordinator.h"
#include "ai/core/credentials/OAuthRefreshOutcome.h"
#include "platform/async/Task.h"

namespace ondrel {

class OAuthTokenRefresher {
 public:
  // The token endpoint's answer to a refresh.
  struct Exchanged {
    std::string accessToken;
    // Writes the new credential while the coordinator's generation is still `generation`, and
    // throws CancellationError once it moved on. Blocks; called with the refresh lock held.
    std::function<void(std::int64_t generation)> commit;
  };

  // The service's own part of a refresh. The errors they throw reach the callers as they are.
  struct Steps {
    // Blocks; called with the refresh lock held. The stored access token, to tell whether the
    // one a server rejected has been replaced meanwhile.
    std::function<std::optional<std::string>()> storedAccessToken;
    // Blocks; called with the coordinator lock held. The stored refresh token.
    std::function<std::optional<std::string>()> storedRefreshToken;
    // Sends the refresh token to the token endpoint; nothing when the endpoint refused it (the
    // user has to sign in again).
    std::function<platform::Task<std::optional<Exchanged>>(std::string refreshToken)> exchange;
    // Blocks; called with the refresh lock held, after a refusal. Deletes the stored credential
    // while the generation is still `generation`; throws CancellationError once it moved on.
    std::function<void(std::int64_t generation)> forgetRefused;
    // The service's error when there is no credential to refresh (or the service is gone).
    std::function<std::exception_ptr()> missingCredentials;
    // The service's error after a refusal.
    std::function<std::exception_ptr()> refused;
    // Runs just before the commit, when given (tests sign out there).
    std::function<void()> beforeCommit;
  };

  // The refresh in flight, as the service's sign-in takes it away to cancel it.
  struct Flight {
    std::string id;
    std::shared_ptr<OAuthRefreshOutcome> outcome;
    platform::Task<void> task;
  };

  // `lock`: the service's refresh lock, which outlives this object.
  OAuthTokenRefresher(std::mutex& lock, std::shared_ptr<OAuthCredentialCoordinator> coordinator,
                      Steps steps);
  OAuthTokenRefresher(const OAuthTokenRefresher&) = delete;
  OAuthTokenRefresher& operator=(const OAuthTokenRefresher&) = delete;

  // The stored access token when it differs from `rejected`; else the result of the refresh in
  // flight, or of one started now. `owner`, the service that holds this object, is kept alive
  // until the call ends; a refresh started for it holds it only while it runs, and fails with
  // `missingCredentials` when it is gone by then.
  platform::Task<std::string> refreshedAccessToken(std::shared_ptr<void> owner,
                                                   std::optional<std::string> rejected);

  // The caller holds the refresh lock. Takes the refresh in flight away; the caller cancels its
  // task once it has let go of the lock.
  std::optional<Flight> take() { return std::exchange(flight_, std::nullopt); }

 private:
  using Selection = std::variant<std::string, Flight>;
  Selection select(const std::weak_ptr<void>& owner, const std::optional<std::string>& rejected);
  platform::Task<std::string> perform(std::shared_ptr<void> owner, std::int64_t generation);
  void clear(const std::string& id);

  std::mutex& lock_;
  const std::shared_ptr<OAuthCredentialCoordinator> coordinator_;
  const Steps steps_;
  std::optional<Flight> flight_;  // guarded by lock_
};

}  // namespace ondrel
