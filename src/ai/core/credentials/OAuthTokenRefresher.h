#pragma once
// The token refresh of an OAuth sign-in service (the ChatGPT and the xAI account): at most one
// refresh in flight, whose result every caller that needs a token meanwhile waits for. A refresh
// remembers the coordinator generation it started in and neither reads nor writes a credential
// once a sign-in or sign-out moved it on. The service gives its own steps: its keychain items,
// its token endpoint, its texts and its errors.
//
// The refresh in flight is guarded by the service's refresh lock, which the service also holds
// around its sign-in bookkeeping (OAuthSignInAttempts). Locks, always in this order: the refresh
// lock, the coordinator lock, the credential store's own lock; none is held across the token
// request. Safe from any thread.
#include <chrono>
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
#include "ai/core/credentials/OAuthSignInAttempts.h"
#include "platform/async/Clock.h"
#include "platform/async/Task.h"

namespace ondrel {

class OAuthTokenRefresher {
 public:
  // A stored token with no more than this left is refreshed before use.
  static constexpr auto kRefreshMargin = std::chrono::seconds(300);

  // The stored credential's access token and when it expires.
  struct StoredAccess {
    std::string token;
    platform::WallTime expiresAt;
  };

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
    // Blocks; called with the coordinator lock held. The stored credential's access token, for
    // `validAccessToken`; without this step every call refreshes.
    std::function<std::optional<StoredAccess>()> storedAccess;
  };

  // The steps of `service`, whose token endpoint answers `Response` and throws `Error` (which has
  // the factories missingCredentials() and reauthenticationRequired()). A reauthenticationRequired
  // `Error` of the refresh request is the endpoint's refusal; any other error reaches the callers.
  // The service declares this class a friend and has:
  //   coordinator_, items_: its coordinator and its OAuthCredentialItems;
  //   loadCredential(): blocks; the stored credential (with accessToken and refreshToken) or none;
  //   expiresAt(credential): static; when the credential's access token expires;
  //   requestToken(grantType, parameters): the token request, a Task of `Response` (accessToken);
  //   commitRefreshed(response, refreshToken, generation): `Exchanged::commit` of an answer;
  //   forgetRefusedCredential(generation): `Steps::forgetRefused`;
  //   noteRefusedRefreshToken(): logs the refusal in the service's own words.
  // Every step reaches the service only while the refresher holds it.
  template <typename Response, typename Error, typename Service>
  static Steps stepsOf(Service& service, std::function<void()> beforeCommit);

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
  // The stored access token while more than kRefreshMargin of it is left; else
  // `refreshedAccessToken(owner, none)`.
  platform::Task<std::string> validAccessToken(std::shared_ptr<void> owner);

  // Retires `attemptID` of `attempts`, which the refresh lock guards, as
  // OAuthSignInAttempts::cancel does with `deleteOwned` and `countChange`; a retired attempt also
  // ends the refresh in flight, cancelled once the lock is let go. Takes the refresh lock (the
  // caller holds none); whether the attempt was retired.
  bool retireSignIn(OAuthSignInAttempts& attempts, const std::string& attemptID,
                    const std::function<void(std::int64_t generation)>& deleteOwned,
                    const std::function<void()>& countChange);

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

template <typename Response, typename Error, typename Service>
OAuthTokenRefresher::Steps OAuthTokenRefresher::stepsOf(Service& service,
                                                        std::function<void()> beforeCommit) {
  // The refresh request's answer, as the refresher commits it; nothing when it was refused.
  struct Exchange {
    static platform::Task<std::optional<Exchanged>> run(std::shared_ptr<Service> service,
                                                        std::string refreshToken) {
      std::optional<Response> response;
      try {
        response =
            co_await service->requestToken("refresh_token", {{"refresh_token", refreshToken}});
      } catch (const Error& error) {
        if (!(error == Error::reauthenticationRequired())) throw;
      }
      if (!response) {
        service->noteRefusedRefreshToken();
        co_return std::nullopt;
      }
      co_return Exchanged{response->accessToken,
                          [service, refreshToken, response = *response](std::int64_t generation) {
                            service->commitRefreshed(response, refreshToken, generation);
                          }};
    }
  };
  return {
      .storedAccessToken =
          [&service] {
            std::lock_guard coordinator(service.coordinator_->lock());
            return service.items_.accessToken(service.loadCredential());
          },
      .storedRefreshToken =
          [&service] {
            std::lock_guard coordinator(service.coordinator_->lock());
            return service.items_.refreshToken(service.loadCredential());
          },
      .exchange =
          [&service](std::string refreshToken) {
            return Exchange::run(service.shared_from_this(), std::move(refreshToken));
          },
      .forgetRefused =
          [&service](std::int64_t generation) { service.forgetRefusedCredential(generation); },
      .missingCredentials = [] { return std::make_exception_ptr(Error::missingCredentials()); },
      .refused = [] { return std::make_exception_ptr(Error::reauthenticationRequired()); },
      .beforeCommit = std::move(beforeCommit),
      .storedAccess = [&service]() -> std::optional<StoredAccess> {
        auto credential = service.loadCredential();
        if (!credential) return std::nullopt;
        return StoredAccess{credential->accessToken, Service::expiresAt(*credential)};
      },
  };
}

}  // namespace ondrel
