/*
 * Carries a browser sign-in from a new attempt to a stored credential, and supplies the load,
 * commit and delete steps that the token refresher calls. A caller first gets an identifier from
 * beginSignInAttempt and passes it to signIn, which starts the callback server, opens the browser,
 * exchanges the code and commits the result. Each attempt remembers the coordinator's generation,
 * and a commit under an outdated generation ends in CancellationError. Tasks are taken out under
 * the lock but cancelled after it is released, because the follow-up calls take the same lock
 * again.
 */
#include "ai/providers/openai/ChatGPTOAuthService.h"

#include <cctype>
#include <vector>

#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/core/credentials/OAuthTokenRequest.h"
#include "ai/providers/openai/ChatGPTOAuthLoopbackServer.h"
#include "platform/Crypto.h"
#include "platform/HttpError.h"
#include "platform/Logger.h"
#include "platform/PercentEncoding.h"
#include "platform/async/TimeConversion.h"

namespace ondrel {

using platform::CancellationError;
using platform::Task;

namespace {

const platform::Logger kChatGPTOAuthServiceLog("ChatGPTOAuth");

}  // namespace

// The static is created once, on first use. Services made with the default coordinator share it,
// so they also share one lock and one generation count.
std::shared_ptr<OAuthCredentialCoordinator> ChatGPTOAuthService::sharedCoordinator() {
  static auto coordinator = std::make_shared<OAuthCredentialCoordinator>();
  return coordinator;
}

std::shared_ptr<ChatGPTOAuthService> ChatGPTOAuthService::shared() {
  static auto service =
      make(makeAppCredentialStore(), platform::HttpClient::shared(),
           ChatGPTOAuthConfiguration::build(), std::make_shared<XdgOpenBrowserLauncher>());
  return service;
}

// Instances need a shared_ptr owner from the start, because signIn and the token access methods
// call shared_from_this.
std::shared_ptr<ChatGPTOAuthService> ChatGPTOAuthService::make(
    std::shared_ptr<CredentialStoring> keychain, std::shared_ptr<platform::HttpClient> urlSession,
    ChatGPTOAuthConfiguration configuration, std::shared_ptr<BrowserLauncher> browser,
    std::shared_ptr<OAuthCredentialCoordinator> coordinator,
    std::function<void()> beforeRefreshCommit) {
  return std::make_shared<ChatGPTOAuthService>(
      Private{}, std::move(keychain), std::move(urlSession), std::move(configuration),
      std::move(browser), std::move(coordinator), std::move(beforeRefreshCommit));
}

// Members are initialised in the order of their declaration, and some rely on earlier ones:
// `items_` uses `keychain_`, and `refresher_` uses `refreshLock_` and `coordinator_`. The
// initialisers read the members because the parameters have already been moved from. Keep that
// order when adding fields.
ChatGPTOAuthService::ChatGPTOAuthService(Private, std::shared_ptr<CredentialStoring> keychain,
                                         std::shared_ptr<platform::HttpClient> urlSession,
                                         ChatGPTOAuthConfiguration configuration,
                                         std::shared_ptr<BrowserLauncher> browser,
                                         std::shared_ptr<OAuthCredentialCoordinator> coordinator,
                                         std::function<void()> beforeRefreshCommit)
    : keychain_(std::move(keychain)),
      items_(keychain_, {.credential = CredentialAccount::kChatGPTOAuthCredential,
                         .access = CredentialAccount::kChatGPTOAuthAccess,
                         .refresh = CredentialAccount::kChatGPTOAuthRefresh,
                         .metadata = CredentialAccount::kChatGPTOAuthMetadata}),
      urlSession_(std::move(urlSession)),
      configuration_(std::move(configuration)),
      browser_(std::move(browser)),
      coordinator_(std::move(coordinator)),
      refresher_(refreshLock_, coordinator_,
                 OAuthTokenRefresher::stepsOf<ChatGPTOAuthTokenResponse, ChatGPTOAuthError>(
                     *this, std::move(beforeRefreshCommit))) {}

// --- keychain -------------------------------------------------------------------------------

std::optional<ChatGPTOAuthCredential> ChatGPTOAuthService::loadCredential() {
  // storedMetadata and commitCredential call this while already holding the coordinator lock, so
  // that lock must allow the same thread to take it again.
  std::lock_guard coordinator(coordinator_->lock());
  if (auto stored = items_.read(CredentialAccount::kChatGPTOAuthCredential)) {
    auto credential = decodeCredential(*stored);
    // A combined item that exists but cannot be used raises an error. It does not fall back to the
    // older items, and it is not reported as being signed out.
    if (!credential || credential->accessToken.empty() || credential->refreshToken.empty() ||
        credential->metadata.accountID.empty()) {
      throw CredentialStoreError::invalidCredentialData();
    }
    // Clears older items that remain when an earlier move wrote the combined item but did not get
    // as far as deleting them.
    items_.deleteLeftoverOlderItems();
    return credential;
  }
  auto access = items_.read(CredentialAccount::kChatGPTOAuthAccess);
  auto refresh = items_.read(CredentialAccount::kChatGPTOAuthRefresh);
  auto metadataText = items_.read(CredentialAccount::kChatGPTOAuthMetadata);
  // The older layout spreads the credential over three items. An incomplete or unusable set counts
  // as no credential, in contrast to the error for a damaged combined item.
  if (!access || !refresh || !metadataText) return std::nullopt;
  auto metadata = decodeMetadata(*metadataText);
  if (!metadata || access->empty() || refresh->empty() || metadata->accountID.empty()) {
    return std::nullopt;
  }
  ChatGPTOAuthCredential credential{*access, *refresh, *metadata};
  // The combined item is written before the older ones are deleted. If the program stops in
  // between, the next load finds the new item and removes the leftovers; in the reverse order the
  // credential could be lost.
  items_.writeCredential(encodeCredential(credential));
  items_.deleteOlderItems();
  kChatGPTOAuthServiceLog.info("Moved the ChatGPT credential to the current keychain layout");
  return credential;
}

std::optional<ChatGPTOAuthMetadata> ChatGPTOAuthService::storedMetadata() {
  std::lock_guard coordinator(coordinator_->lock());
  if (auto credential = loadCredential()) return credential->metadata;
  return std::nullopt;
}

void ChatGPTOAuthService::deleteStoredCredentials(std::optional<std::int64_t> ifGeneration) {
  // A superseded outcome means the credential changed after `ifGeneration` was noted. It is raised
  // as CancellationError, the same signal a late commit gives, so callers can tell it from a
  // keychain failure.
  auto outcome = valueOrThrow(coordinator_->signOut(*keychain_, items_.all(), ifGeneration));
  if (outcome == OAuthCredentialCoordinator::Outcome::superseded) throw CancellationError();
}

void ChatGPTOAuthService::bumpGeneration() {
  // Deleting nothing: the coordinator only counts the change.
  valueOrThrow(coordinator_->signOut(*keychain_, {}));
}

ChatGPTAccountInfo ChatGPTOAuthService::commitCredential(const ChatGPTOAuthTokenResponse& response,
                                                         bool allowingStoredFallbacks,
                                                         std::int64_t generation) {
  // Held from the generation check through the save, so no other holder of this lock can replace
  // the credential between the two.
  std::lock_guard coordinator(coordinator_->lock());
  if (coordinator_->generation() != generation) throw CancellationError();
  if (response.accessToken.empty()) throw ChatGPTOAuthError::invalidTokenResponse();
  auto accountID = chatGPTAccountID(response.idToken, configuration_.accountClaimKey);
  // The id token is searched first and the access token only if that finds nothing.
  if (!accountID) {
    accountID = chatGPTAccountID(response.accessToken, configuration_.accountClaimKey);
  }
  if (!accountID) {
    // Only a refresh may borrow the stored account. A new sign-in can belong to a different
    // account, so taking the old identifier would pair it with the wrong tokens.
    if (!allowingStoredFallbacks) throw ChatGPTOAuthError::missingAccountID();
    auto metadata = storedMetadata();
    if (!metadata) throw ChatGPTOAuthError::missingAccountID();
    accountID = metadata->accountID;
  }
  if (accountID->empty()) throw ChatGPTOAuthError::missingAccountID();
  auto refreshToken = response.refreshToken;
  // An absent refresh token means the stored one stays in use, again only for a refresh. One that
  // is present but empty is not replaced and is refused below.
  if (!refreshToken) {
    if (!allowingStoredFallbacks) throw ChatGPTOAuthError::invalidTokenResponse();
    refreshToken = items_.refreshToken(loadCredential());
    if (!refreshToken) throw ChatGPTOAuthError::invalidTokenResponse();
  }
  if (refreshToken->empty()) throw ChatGPTOAuthError::invalidTokenResponse();
  // A lifetime of 0 or less would store a token that has already expired. The check after the
  // addition covers lifetimes too large to give a wall time.
  if (response.expiresIn < 1) throw ChatGPTOAuthError::invalidTokenResponse();
  const auto expiry = platform::wallTimeAfter(platform::Runtime::clock().wallNow(),
                                              static_cast<double>(response.expiresIn));
  if (!expiry) throw ChatGPTOAuthError::invalidTokenResponse();
  const platform::WallTime expiresAt = *expiry;
  ChatGPTOAuthCredential credential{response.accessToken, *refreshToken, {expiresAt, *accountID}};
  auto text = encodeCredential(credential);
  // The generation goes along with the write, so the coordinator can refuse a save that has been
  // superseded. The text is encoded beforehand, which keeps an encoding failure from reaching the
  // keychain step.
  auto outcome = valueOrThrow(coordinator_->saveSignIn(generation, [&] {
    return keychain_->setString(text, CredentialAccount::kChatGPTOAuthCredential);
  }));
  if (outcome == OAuthCredentialCoordinator::Outcome::superseded) throw CancellationError();
  return ChatGPTAccountInfo{*accountID, expiresAt};
}

std::optional<std::string> ChatGPTOAuthService::storedAccountID() {
  std::lock_guard coordinator(coordinator_->lock());
  if (auto credential = loadCredential()) return credential->metadata.accountID;
  return std::nullopt;
}

// --- token endpoint -------------------------------------------------------------------------

platform::HttpRequest ChatGPTOAuthService::makeTokenRequest(
    const std::string& grantType, const std::map<std::string, std::string>& parameters) const {
  return makeOAuthTokenRequest(configuration_.tokenEndpoint(), configuration_.clientID, grantType,
                               parameters);
}

Task<ChatGPTOAuthTokenResponse> ChatGPTOAuthService::requestToken(
    std::string grantType, std::map<std::string, std::string> parameters) {
  co_return co_await requestOAuthToken<ChatGPTOAuthError>(
      urlSession_, makeTokenRequest(grantType, parameters), decodeTokenResponse,
      decodeErrorResponse, tokenErrorMessage, kChatGPTOAuthServiceLog,
      "The token endpoint refused the request");
}

// --- token access -----------------------------------------------------------------------------

void ChatGPTOAuthService::commitRefreshed(const ChatGPTOAuthTokenResponse& response,
                                          const std::string&, std::int64_t generation) {
  // Passing true lets a refresh response leave out the refresh token or account, which are then
  // read from the stored credential. The refresh token argument is unused because commitCredential
  // reads the stored one itself under the lock.
  commitCredential(response, true, generation);
}

void ChatGPTOAuthService::forgetRefusedCredential(std::int64_t generation) {
  // Tied to the generation of the refused refresh, so a credential stored in the meantime by a new
  // sign-in is not deleted.
  deleteStoredCredentials(generation);
}

void ChatGPTOAuthService::noteRefusedRefreshToken() const {
  kChatGPTOAuthServiceLog.notice("The stored ChatGPT refresh token was rejected");
}

void ChatGPTOAuthService::signOut() {
  std::optional<RefreshFlight> refresh;
  std::optional<std::string> attempt;
  std::exception_ptr failure;
  {
    std::lock_guard guard(refreshLock_);
    refresh = refresher_.take();
    attempt = attempts_.reset();
    try {
      // A failed deletion is kept and rethrown at the end, so that the refresh is still cancelled
      // and the attempt still ended.
      deleteStoredCredentials(std::nullopt);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // Runs after the lock is released: cancelAuthenticationSession takes `refreshLock_` itself, and
  // a std::mutex locked twice by one thread is undefined behaviour.
  if (refresh) refresh->task.cancel();
  if (attempt) cancelAuthenticationSession(*attempt);
  if (failure) std::rethrow_exception(failure);
}

// --- sign-in ----------------------------------------------------------------------------------

std::string ChatGPTOAuthService::beginSignInAttempt() {
  auto attempt = platform::uuidV4String();
  std::optional<RefreshFlight> refresh;
  std::optional<std::string> previous;
  {
    // Both locks are held together so that the generation recorded for the attempt is the one this
    // call has just counted. Counting it also makes commits that remember an earlier generation
    // fail, including those of a running refresh.
    std::lock_guard guard(refreshLock_);
    std::lock_guard coordinator(coordinator_->lock());
    bumpGeneration();
    previous = attempts_.begin(attempt, coordinator_->generation());
    refresh = refresher_.take();
  }
  if (refresh) refresh->task.cancel();
  if (previous) cancelAuthenticationSession(*previous);
  return attempt;
}

void ChatGPTOAuthService::ensureCurrentAttempt(const std::string& attemptID) {
  if (!attempts_.isActive(attemptID)) throw CancellationError();
}

void ChatGPTOAuthService::clearAttempt(const std::string& attemptID) {
  // Takes `refreshLock_`, so it must not be called with that lock held. signIn calls it on each
  // way out once its first check has passed.
  std::lock_guard guard(refreshLock_);
  attempts_.endActive(attemptID);
}

void ChatGPTOAuthService::clearSignInCredentialOwner(const std::string& attemptID) {
  attempts_.releaseOwnership(attemptID);
}

std::string ChatGPTOAuthService::makeAuthorizeURL(const std::string& redirectURI,
                                                  const std::string& challenge,
                                                  const std::string& state) const {
  std::string endpoint = configuration_.authorizeEndpoint();
  if (!endpoint.starts_with("https://") && !endpoint.starts_with("http://")) {
    throw ChatGPTOAuthError::invalidURL();
  }
  if (configuration_.authBaseURL.size() <= endpoint.find("://") + 3) {
    throw ChatGPTOAuthError::invalidURL();
  }
  // Drops any query or fragment from the endpoint, so the "?" added below starts the only query.
  // When neither is there, the whole text is kept.
  endpoint = endpoint.substr(0, endpoint.find_first_of("?#"));
  const std::vector<std::pair<std::string_view, std::string>> items{
      {"response_type", "code"},
      {"client_id", configuration_.clientID},
      {"redirect_uri", redirectURI},
      {"scope", std::string(kScope)},
      {"code_challenge", challenge},
      {"code_challenge_method", "S256"},
      {"state", state},
      {"id_token_add_organizations", "true"},
      {"codex_cli_simplified_flow", "true"},
      {"originator", std::string(kOriginator)}};
  std::string url = endpoint + "?";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) url += "&";
    url += platform::percentEncoded(items[i].first, platform::kQueryItemAllowed) + "=" +
           platform::percentEncoded(items[i].second, platform::kQueryItemAllowed);
  }
  return url;
}

void ChatGPTOAuthService::openBrowser(const std::string& url, const std::string& attemptID) {
  // The lock covers both the check and the launch, so a newer attempt cannot start between them
  // and have its place taken by this page.
  std::lock_guard guard(refreshLock_);
  ensureCurrentAttempt(attemptID);
  activeAuthenticationSession_ = attemptID;
  // A missing launcher is handled like a failed launch: the session mark is removed again and the
  // sign-in ends with an error.
  if (!browser_ || !browser_->open(url)) {
    activeAuthenticationSession_.reset();
    throw ChatGPTOAuthError::invalidAuthorizationCallback();
  }
}

void ChatGPTOAuthService::cancelAuthenticationSession(const std::string& attemptID) {
  // The browser's page belongs to the browser; the attempt only stops counting it as its own.
  std::lock_guard guard(refreshLock_);
  // The comparison protects a newer attempt, whose mark must survive the late clean-up of an older
  // one.
  if (activeAuthenticationSession_ == attemptID) activeAuthenticationSession_.reset();
}

Task<ChatGPTAccountInfo> ChatGPTOAuthService::signIn(std::string attemptID) {
  // Keeps the service alive while the coroutine is suspended, even if the caller lets go of its
  // own pointer.
  auto self = shared_from_this();
  {
    // The inner scope releases the lock before the first suspension. A std::mutex must be unlocked
    // by the thread that locked it, and a coroutine may resume on another.
    std::lock_guard guard(refreshLock_);
    ensureCurrentAttempt(attemptID);
  }
  std::string verifier;
  std::string state;
  try {
    // 32 bytes make the shortest verifier makeCodeVerifier accepts. The state goes both to the
    // callback server and into the authorize URL, so the callback can be matched to this sign-in.
    verifier = makeCodeVerifier(32);
    state = makeOAuthState(24);
  } catch (...) {
    clearAttempt(attemptID);
    throw;
  }
  std::shared_ptr<ChatGPTOAuthLoopbackServer> server;
  try {
    // The server starts before the URL is built, because the redirect address contains the port
    // the server reports.
    server = ChatGPTOAuthLoopbackServer::start(configuration_.callbackPort, state);
  } catch (...) {
    clearAttempt(attemptID);
    throw;
  }
  auto stopServer = [server] {
    server->finish(
        ChatGPTOAuthLoopbackServer::Result(std::make_exception_ptr(CancellationError())));
  };
  std::string redirectURI = "http://localhost:" + std::to_string(server->port()) +
                            std::string(ChatGPTOAuthLoopbackServer::kCallbackPath);
  try {
    auto url = makeAuthorizeURL(redirectURI, codeChallenge(verifier), state);
    // A last look at cancellation before the browser opens, so that a sign-in already given up
    // does not show a page.
    if (co_await platform::isCancelled()) throw CancellationError();
    openBrowser(url, attemptID);
  } catch (...) {
    stopServer();
    clearAttempt(attemptID);
    throw;
  }
  kChatGPTOAuthServiceLog.info("Waiting for the ChatGPT sign-in callback",
                               {platform::Logger::pub(static_cast<int>(server->port()))});

  std::string code;
  std::exception_ptr failure;
  try {
    code = co_await server->waitForCode(kCallbackTimeoutSeconds);
  } catch (...) {
    failure = std::current_exception();
  }
  // The page no longer counts as open once the wait ends, whether with a code, a timeout or
  // another failure.
  cancelAuthenticationSession(attemptID);
  if (failure) {
    stopServer();
    clearAttempt(attemptID);
    std::rethrow_exception(failure);
  }

  std::optional<ChatGPTOAuthTokenResponse> response;
  try {
    // The redirect address must equal the one in the authorize URL. The verifier is sent only now,
    // so the endpoint can compare its hash with the challenge it received earlier.
    response = co_await requestToken(
        "authorization_code",
        {{"code", code}, {"redirect_uri", redirectURI}, {"code_verifier", verifier}});
  } catch (...) {
    failure = std::current_exception();
  }
  // Catches a cancellation that arrived while the exchange was succeeding, so that no credential
  // is written for it.
  if (!failure && (co_await platform::isCancelled())) {
    failure = std::make_exception_ptr(CancellationError());
  }
  if (failure) {
    stopServer();
    clearAttempt(attemptID);
    std::rethrow_exception(failure);
  }

  // Carries the refresh flight out of the background step, so it can be cancelled after the lock
  // is released.
  struct Committed {
    ChatGPTAccountInfo info;
    std::optional<RefreshFlight> refresh;
  };
  std::optional<Committed> committed;
  try {
    // Runs in the background because the keychain write blocks. The lambda owns copies of the
    // response and identifier and shares ownership of the service.
    committed = co_await platform::onBackground([self, attemptID, response = *response] {
      std::lock_guard guard(self->refreshLock_);
      // None here means the attempt was replaced or retired during the exchange, so its tokens are
      // dropped.
      auto generation = self->attempts_.activeGeneration(attemptID);
      if (!generation) throw CancellationError();
      auto info = self->commitCredential(response, false, *generation);
      // Reads the generation again because the commit has counted a new one. cancelSignIn can then
      // delete this credential only while nothing has changed it since.
      self->attempts_.commit(attemptID, self->coordinator_->generation());
      return Committed{info, self->refresher_.take()};
    });
  } catch (...) {
    failure = std::current_exception();
  }
  stopServer();
  clearAttempt(attemptID);
  if (failure) std::rethrow_exception(failure);
  // This refresh was started for the earlier credential, which the sign-in has now replaced.
  if (committed->refresh) committed->refresh->task.cancel();
  kChatGPTOAuthServiceLog.info("Signed in with ChatGPT");
  co_return committed->info;
}

// The two callbacks offer retireSignIn a deletion bound to a generation and a plain count of the
// change. The session mark is cleared only when it returns true.
void ChatGPTOAuthService::cancelSignIn(const std::string& attemptID) {
  // A deletion that was counted but failed is retried by a second cancellation.
  if (refresher_.retireSignIn(
          attempts_, attemptID,
          [this](std::int64_t generation) { deleteStoredCredentials(generation); },
          [this] { bumpGeneration(); })) {
    cancelAuthenticationSession(attemptID);
  }
}

}  // namespace ondrel
