#pragma once
// The holder of the ChatGPT account's credential: the browser sign-in (authorization code with
// PKCE, a loopback callback server, the code exchange), valid access tokens with one refresh in
// flight at a time (OAuthTokenRefresher), the keychain items and their older layout, and sign-out.
//
// Every sign-in is an attempt with its own identifier; only the active attempt may open the
// browser or commit a credential. Work that runs without the locks remembers the coordinator's
// generation and commits only while it is unchanged. Locks, always in this order: `refreshLock`,
// the coordinator lock, the credential store's own lock. No lock is held across a network
// exchange. Safe from any thread; calls marked "blocks" wait on the keychain.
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
#include "ai/providers/openai/BrowserLauncher.h"
#include "ai/providers/openai/ChatGPTOAuthConfiguration.h"
#include "ai/providers/openai/ChatGPTOAuthError.h"
#include "ai/providers/openai/ChatGPTOAuthRecords.h"
#include "ai/providers/openai/ChatGPTResponsesAIService.h"
#include "platform/HttpClient.h"
#include "platform/async/Task.h"

namespace ondrel {

class ChatGPTOAuthLoopbackServer;

class ChatGPTOAuthService : public ChatGPTAccessTokenProviding,
                            public std::enable_shared_from_this<ChatGPTOAuthService> {
 public:
  static constexpr int kCallbackTimeoutSeconds = 120;
  static constexpr std::string_view kScope = "openid profile email offline_access";
  static constexpr std::string_view kOriginator = "ondrel";

  // The application's service: the application's credential store, the shared HTTP client, the
  // build's endpoints and `xdg-open`.
  static std::shared_ptr<ChatGPTOAuthService> shared();
  // The one ChatGPT credential coordinator of the process.
  static std::shared_ptr<OAuthCredentialCoordinator> sharedCoordinator();

  static std::shared_ptr<ChatGPTOAuthService> make(
      std::shared_ptr<CredentialStoring> keychain, std::shared_ptr<platform::HttpClient> urlSession,
      ChatGPTOAuthConfiguration configuration, std::shared_ptr<BrowserLauncher> browser,
      std::shared_ptr<OAuthCredentialCoordinator> coordinator = sharedCoordinator(),
      std::function<void()> beforeRefreshCommit = nullptr);

  struct Private {};
  ChatGPTOAuthService(Private, std::shared_ptr<CredentialStoring> keychain,
                      std::shared_ptr<platform::HttpClient> urlSession,
                      ChatGPTOAuthConfiguration configuration,
                      std::shared_ptr<BrowserLauncher> browser,
                      std::shared_ptr<OAuthCredentialCoordinator> coordinator,
                      std::function<void()> beforeRefreshCommit);
  ChatGPTOAuthService(const ChatGPTOAuthService&) = delete;
  ChatGPTOAuthService& operator=(const ChatGPTOAuthService&) = delete;

  // --- token access
  platform::Task<std::string> validAccessToken() override {
    return refresher_.validAccessToken(shared_from_this());
  }
  platform::Task<std::string> refreshedAccessToken(std::optional<std::string> rejected) override {
    return refresher_.refreshedAccessToken(shared_from_this(), std::move(rejected));
  }
  // Blocks. Also migrates the older layout.
  std::optional<std::string> storedAccountID() override;
  // Blocks. Ends every sign-in and refresh; the deletion's failure is thrown after that.
  void signOut();

  // --- sign-in attempts
  std::string beginSignInAttempt();
  platform::Task<ChatGPTAccountInfo> signIn(std::string attemptID);
  // Blocks. Retires the attempt; a committed but unacknowledged attempt's credential is deleted
  // unless the credential changed since.
  void cancelSignIn(const std::string& attemptID);
  // The caller holds `refreshLock()`.
  void clearSignInCredentialOwner(const std::string& attemptID);
  std::mutex& refreshLock() { return refreshLock_; }

  // --- steps, public for tests
  std::string makeAuthorizeURL(const std::string& redirectURI, const std::string& codeChallenge,
                               const std::string& state) const;
  platform::HttpRequest makeTokenRequest(
      const std::string& grantType, const std::map<std::string, std::string>& parameters) const;
  platform::Task<ChatGPTOAuthTokenResponse> requestToken(
      std::string grantType, std::map<std::string, std::string> parameters);
  // Blocks. The caller holds the coordinator lock.
  std::optional<ChatGPTOAuthCredential> loadCredential();
  const ChatGPTOAuthConfiguration& configuration() const { return configuration_; }
  // Whether this build can sign in at all: false while its build settings (the client identifier,
  // the authentication service) are empty, and then no sign-in request is ever made.
  bool isSignInAvailable() const {
    return !configuration_.clientID.empty() && !configuration_.authBaseURL.empty();
  }

 private:
  using RefreshFlight = OAuthTokenRefresher::Flight;
  friend class OAuthTokenRefresher;  // its steps (stepsOf)

  // Checks and encodes a token response, then writes it when the generation is still
  // `generation`, counting a new one; throws CancellationError when it moved on. Blocks.
  ChatGPTAccountInfo commitCredential(const ChatGPTOAuthTokenResponse& response,
                                      bool allowingStoredFallbacks, std::int64_t generation);
  std::optional<ChatGPTOAuthMetadata> storedMetadata();
  void deleteStoredCredentials(std::optional<std::int64_t> ifGeneration);
  void bumpGeneration();

  // This service's part of a token refresh (OAuthTokenRefresher::stepsOf).
  static platform::WallTime expiresAt(const ChatGPTOAuthCredential& credential) {
    return credential.metadata.expiresAt;
  }
  void commitRefreshed(const ChatGPTOAuthTokenResponse& response, const std::string& refreshToken,
                       std::int64_t generation);
  void forgetRefusedCredential(std::int64_t generation);
  void noteRefusedRefreshToken() const;

  void clearAttempt(const std::string& attemptID);
  void ensureCurrentAttempt(const std::string& attemptID);  // caller holds refreshLock_
  void openBrowser(const std::string& url, const std::string& attemptID);
  void cancelAuthenticationSession(const std::string& attemptID);

  const std::shared_ptr<CredentialStoring> keychain_;
  const OAuthCredentialItems items_;
  const std::shared_ptr<platform::HttpClient> urlSession_;
  const ChatGPTOAuthConfiguration configuration_;
  const std::shared_ptr<BrowserLauncher> browser_;
  const std::shared_ptr<OAuthCredentialCoordinator> coordinator_;

  std::mutex refreshLock_;  // guards the fields below and the refresher's flight
  OAuthTokenRefresher refresher_;
  OAuthSignInAttempts attempts_;
  // The attempt whose browser page is open.
  std::optional<std::string> activeAuthenticationSession_;
};

}  // namespace ondrel
