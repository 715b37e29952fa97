#pragma once
// The holder of the xAI account's credential: the device-code sign-in (the user enters a code on
// the xAI accounts page while the service polls the token endpoint), valid access tokens with one
// refresh in flight at a time (OAuthTokenRefresher), the keychain items and their older layout,
// and sign-out.
//
// Every sign-in is an attempt with its own identifier; only the active attempt may commit a
// credential. Work that runs without the locks remembers the coordinator's generation and commits
// only while it is unchanged. Locks, always in this order: `refreshLock`, the coordinator lock,
// the credential store's own lock. No lock is held across a network exchange, a sleep or a
// callback. Safe from any thread; calls marked "blocks" wait on the keychain.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ai/core/credentials/CredentialStoring.h"
#include "ai/core/credentials/OAuthCredentialCoordinator.h"
#include "ai/core/credentials/OAuthCredentialItems.h"
#include "ai/core/credentials/OAuthSignInAttempts.h"
#include "ai/core/credentials/OAuthTokenRefresher.h"
#include "ai/providers/openai/XAIAccountAuthenticating.h"
#include "ai/providers/xai/XAIImagineService.h"
#include "ai/providers/xai/account/XAIOAuthTypes.h"
#include "platform/HttpClient.h"
#include "platform/async/Task.h"

namespace ondrel {

// Where the xAI sign-in talks to and as whom: build settings. Tests point it at loopback servers.
struct XAIOAuthConfiguration {
  // Scheme and host of the xAI authorization server, no trailing "/".
  std::string authBaseURL;
  // The only host whose verification page the user is sent to.
  std::string accountsHost;
  // The application's public client identifier, sent as `client_id`.
  std::string clientID;

  std::string deviceCodeEndpoint() const { return authBaseURL + "/oauth2/device/code"; }
  std::string tokenEndpoint() const { return authBaseURL + "/oauth2/token"; }

  // The values this build was configured with.
  static XAIOAuthConfiguration build();
  bool operator==(const XAIOAuthConfiguration&) const = default;
};

struct XAIOAuthCredential {
  std::string accessToken;
  std::string refreshToken;
  platform::WallTime expiresAt{};
  bool operator==(const XAIOAuthCredential&) const = default;
};

struct XAIOAuthTokenResponse {
  std::string accessToken;
  std::optional<std::string> refreshToken;
  std::optional<std::int64_t> expiresIn;
  bool operator==(const XAIOAuthTokenResponse&) const = default;
};

struct XAIOAuthErrorResponse {
  std::string error;
  std::optional<std::string> errorDescription;
  bool operator==(const XAIOAuthErrorResponse&) const = default;
};

// The outcome of one poll of the token endpoint.
struct XAIOAuthPollResult {
  enum class Kind { complete, slowDown, failed, pending, authorizationDenied, expiredToken };
  Kind kind = Kind::pending;
  std::optional<XAIOAuthTokenResponse> tokens;  // complete
  std::optional<double> interval;               // slowDown: the server's interval, if any
  std::int64_t status = 0;                      // failed
  std::string message;                          // failed
};

class XAIOAuthService final : public XAIAccountAuthenticating,
                              public XAIAccessTokenProviding,
                              public std::enable_shared_from_this<XAIOAuthService> {
 public:
  using Sleep = std::function<platform::Task<void>(platform::Duration)>;
  static constexpr std::string_view kScope =
      "openid profile email offline_access grok-cli:access api:access";

  // The application's service: the application's credential store, the shared HTTP client, the
  // build's endpoints and a sleep on the runtime's clock.
  static std::shared_ptr<XAIOAuthService> shared();
  // The one xAI credential coordinator of the process.
  static std::shared_ptr<OAuthCredentialCoordinator> credentialCoordinator();

  static std::shared_ptr<XAIOAuthService> make(
      std::shared_ptr<CredentialStoring> keychain, std::shared_ptr<platform::HttpClient> urlSession,
      XAIOAuthConfiguration configuration, Sleep sleep = nullptr,
      std::function<void()> beforeRefreshCommit = nullptr,
      std::shared_ptr<OAuthCredentialCoordinator> coordinator = credentialCoordinator());

  struct Private {};
  XAIOAuthService(Private, std::shared_ptr<CredentialStoring> keychain,
                  std::shared_ptr<platform::HttpClient> urlSession,
                  XAIOAuthConfiguration configuration, Sleep sleep,
                  std::function<void()> beforeRefreshCommit,
                  std::shared_ptr<OAuthCredentialCoordinator> coordinator);
  XAIOAuthService(const XAIOAuthService&) = delete;
  XAIOAuthService& operator=(const XAIOAuthService&) = delete;

  // --- tokens
  platform::Task<std::string> validAccessToken() override {
    return refresher_.validAccessToken(shared_from_this());
  }
  // With the token the server rejected (empty: none); a newer token.
  platform::Task<std::string> refreshAccessToken(std::string rejected) override;
  platform::Task<std::string> refreshAccessToken(std::optional<std::string> rejected) {
    return refresher_.refreshedAccessToken(shared_from_this(), std::move(rejected));
  }

  // --- account (XAIAccountAuthenticating)
  bool isSignInAvailable() const override {
    return !configuration_.clientID.empty() && !configuration_.authBaseURL.empty();
  }
  bool hasStoredCredential() override;
  std::string beginSignInAttempt() override;
  platform::Task<XAIAccountInfo> signIn(
      std::string attemptID, std::function<void(XAIDeviceCodeInfo)> onDeviceCode) override;
  void cancelSignIn(const std::string& attemptID) override;
  void signOut() override;
  void clearSignInCredentialOwner(const std::string& attemptID) override;
  std::mutex& refreshLock() override { return refreshLock_; }

  // --- steps, public for tests
  platform::HttpRequest makeDeviceCodeRequest() const;
  platform::HttpRequest makeTokenRequest(
      const std::string& grantType, const std::map<std::string, std::string>& parameters) const;
  // The device code of a 2xx answer; throws invalidDeviceResponse or untrustedVerificationURI.
  XAIDeviceCodeInfo parseDeviceCodeResponse(std::string_view body) const;
  // The accepted verification page, or none.
  std::optional<std::string> validatedVerificationURI(std::string_view text) const;
  static XAIOAuthPollResult pollResult(int status, std::string_view body);
  // The error description, else the error code; else the body as text; else "Unknown error".
  static std::string errorMessage(std::string_view body);
  // Blocks. Also migrates the older layout and deletes its items.
  std::optional<XAIOAuthCredential> loadCredential();
  const XAIOAuthConfiguration& configuration() const { return configuration_; }

 private:
  using RefreshFlight = OAuthTokenRefresher::Flight;
  friend class OAuthTokenRefresher;  // its steps (stepsOf)

  // The caller holds the coordinator lock. Returns the new expiry.
  platform::WallTime storeTokens(const XAIOAuthTokenResponse& response,
                                 const std::optional<std::string>& fallbackRefreshToken);
  void deleteStoredCredential();
  void bumpGeneration();  // the caller holds the coordinator lock

  // This service's part of a token refresh (OAuthTokenRefresher::stepsOf).
  static platform::WallTime expiresAt(const XAIOAuthCredential& credential) {
    return credential.expiresAt;
  }
  platform::Task<XAIOAuthTokenResponse> requestToken(std::string grantType,
                                                     std::map<std::string, std::string> parameters);
  void commitRefreshed(const XAIOAuthTokenResponse& response, const std::string& refreshToken,
                       std::int64_t generation);
  void forgetRefusedCredential(std::int64_t generation);
  void noteRefusedRefreshToken() const;

  platform::Task<XAIDeviceCodeInfo> requestDeviceCode();
  platform::Task<XAIOAuthTokenResponse> pollForToken(XAIDeviceCodeInfo code, std::string attemptID);
  platform::Task<XAIOAuthPollResult> pollToken(std::string deviceCode);
  platform::Task<void> sleepUntil(platform::WallTime deadline, double intervalSeconds);
  platform::Task<void> ensureCurrentSignInAttempt(const std::string& attemptID);
  void clearActiveAttempt(const std::string& attemptID);

  const std::shared_ptr<CredentialStoring> keychain_;
  const OAuthCredentialItems items_;
  const std::shared_ptr<platform::HttpClient> urlSession_;
  const XAIOAuthConfiguration configuration_;
  const Sleep sleep_;
  const std::shared_ptr<OAuthCredentialCoordinator> coordinator_;

  std::mutex refreshLock_;  // guards the fields below and the refresher's flight
  OAuthTokenRefresher refresher_;
  OAuthSignInAttempts attempts_;
};

}  // namespace ondrel
