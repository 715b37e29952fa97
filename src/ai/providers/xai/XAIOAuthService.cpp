/*
 * Signs in to an xAI account with the OAuth device-code flow and keeps its tokens in the keychain.
 * A sign-in starts with beginSignInAttempt, whose ID is passed to signIn; that requests a code,
 * polls for tokens and stores them. Stored credentials are guarded by the coordinator's
 * generation: sign-in, refresh and sign-out advance it, and a commit that began under an earlier
 * generation is dropped. refreshLock_ guards the attempts and the running refresh, and where both
 * locks are needed it is taken before the coordinator's lock.
 */
#include "ai/providers/xai/XAIOAuthService.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/core/credentials/OAuthTokenRequest.h"
#include "ai/core/transport/APIProviderRequests.h"
#include "ai/core/wire/JSONValue.h"
#include "ai/providers/openai/ChatGPTOAuthRecords.h"
#include "platform/Crypto.h"
#include "platform/HttpError.h"
#include "platform/Logger.h"
#include "platform/TextTrimming.h"
#include "platform/URL.h"
#include "platform/Utf8.h"
#include "platform/async/Runtime.h"
#include "platform/async/TimeConversion.h"

#ifndef ONDREL_XAI_AUTH_BASE_URL
#define ONDREL_XAI_AUTH_BASE_URL ""
#endif
#ifndef ONDREL_XAI_ACCOUNTS_HOST
#define ONDREL_XAI_ACCOUNTS_HOST ""
#endif
#ifndef ONDREL_XAI_OAUTH_CLIENT_ID
#define ONDREL_XAI_OAUTH_CLIENT_ID ""
#endif

namespace ondrel {

using platform::CancellationError;
using platform::Task;

namespace {

const platform::Logger kXAIOAuthServiceLog("XAIOAuth");

// 2001-01-01T00:00:00Z in seconds since 1970: the stored expiry counts from there.
constexpr double kReferenceDateOffset = 978'307'200.0;

// One minute past the reference date gives 60; earlier times come out negative.
double referenceSeconds(platform::WallTime time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count() - kReferenceDateOffset;
}

// Whole numbers are tried first and other decimals are approximated as a double. A missing value
// or one that is not a number gives none.
std::optional<double> numberOf(const JSONValue* value) {
  if (!value || !value->isNumber()) return std::nullopt;
  if (auto whole = value->integerValue()) return static_cast<double>(*whole);
  if (const auto* decimal = value->asDecimal()) return decimal->approximateValue();
  return std::nullopt;
}

// The pointer refers to the string inside the value, so the parsed object must outlive it.
const std::string* stringOf(const JSONValue* value) { return value ? value->asString() : nullptr; }

// Checks the encoding before parsing, so a body that is not UTF-8 counts as malformed just like
// one that fails to parse.
std::optional<JSONValue::Object> objectOf(std::string_view text) {
  if (!platform::isValidUTF8(text)) return std::nullopt;
  return parseJSONObject(text);
}

// The seconds go through decimal text, so 60 is written as 60.000000. If that text cannot be
// parsed, 0 is stored, which reads back as the start of 2001 and therefore as long expired.
JSONValue metadataValue(platform::WallTime expiresAt) {
  auto seconds = JSONDecimal::parse(std::to_string(referenceSeconds(expiresAt)));
  return JSONValue::object(
      {{"expiresAt", JSONValue(seconds.value_or(JSONDecimal::fromInteger(0)))}});
}

// The key names and the nesting must match decodeXAICredential, or a stored sign-in can no longer
// be read.
std::string encodeXAICredential(const XAIOAuthCredential& credential) {
  return JSONValue::object({{"accessToken", credential.accessToken},
                            {"refreshToken", credential.refreshToken},
                            {"metadata", metadataValue(credential.expiresAt)}})
      .serialized();
}

// Serves both layouts: the "metadata" member of the single credential item and the separate
// metadata item of the older one.
std::optional<platform::WallTime> decodeMetadata(const JSONValue* value) {
  if (!value || !value->isObject()) return std::nullopt;
  auto seconds = numberOf((*value)["expiresAt"]);
  if (!seconds) return std::nullopt;
  return platform::wallTimeFromReferenceSeconds(*seconds);
}

// Needs all three parts with the right types, but lets empty strings through; loadCredential turns
// those away.
std::optional<XAIOAuthCredential> decodeXAICredential(std::string_view text) {
  auto object = objectOf(text);
  if (!object) return std::nullopt;
  const auto* access = stringOf(object->find("accessToken"));
  const auto* refresh = stringOf(object->find("refreshToken"));
  auto expiresAt = decodeMetadata(object->find("metadata"));
  if (!access || !refresh || !expiresAt) return std::nullopt;
  return XAIOAuthCredential{*access, *refresh, *expiresAt};
}

// Only the access token is required. The other two fields may be absent or null, but a wrong type
// in either rejects the whole response instead of being ignored.
std::optional<XAIOAuthTokenResponse> decodeXAITokenResponse(std::string_view body) {
  auto object = objectOf(body);
  if (!object) return std::nullopt;
  const auto* access = stringOf(object->find("access_token"));
  if (!access) return std::nullopt;
  XAIOAuthTokenResponse response{*access, std::nullopt, std::nullopt};
  if (const auto* refresh = object->find("refresh_token"); refresh && !refresh->isNull()) {
    if (!refresh->isString()) return std::nullopt;
    response.refreshToken = *refresh->asString();
  }
  if (const auto* expires = object->find("expires_in"); expires && !expires->isNull()) {
    auto value = expires->integerValue();
    if (!value) return std::nullopt;
    response.expiresIn = *value;
  }
  return response;
}

// A description that is not a string is dropped, since the error code alone is enough for
// pollResult to choose a case.
std::optional<XAIOAuthErrorResponse> decodeXAIErrorResponse(std::string_view body) {
  auto object = objectOf(body);
  if (!object) return std::nullopt;
  const auto* error = stringOf(object->find("error"));
  if (!error) return std::nullopt;
  XAIOAuthErrorResponse response{*error, std::nullopt};
  if (const auto* description = stringOf(object->find("error_description")))
    response.errorDescription = *description;
  return response;
}

// Lets callers report a cancelled transfer as a cancelled sign-in, while other network errors pass
// through unchanged.
bool isURLCancellation(const platform::HttpError& error) {
  return error.code == platform::URLErrorCode::cancelled;
}

}  // namespace

XAIOAuthConfiguration XAIOAuthConfiguration::build() {
  return {ONDREL_XAI_AUTH_BASE_URL, ONDREL_XAI_ACCOUNTS_HOST, ONDREL_XAI_OAUTH_CLIENT_ID};
}

// Built once on first use, so the services that are given it share one lock and one generation.
std::shared_ptr<OAuthCredentialCoordinator> XAIOAuthService::credentialCoordinator() {
  static auto coordinator = std::make_shared<OAuthCredentialCoordinator>();
  return coordinator;
}

std::shared_ptr<XAIOAuthService> XAIOAuthService::shared() {
  static auto service = make(makeAppCredentialStore(), platform::HttpClient::shared(),
                             XAIOAuthConfiguration::build());
  return service;
}

std::shared_ptr<XAIOAuthService> XAIOAuthService::make(
    std::shared_ptr<CredentialStoring> keychain, std::shared_ptr<platform::HttpClient> urlSession,
    XAIOAuthConfiguration configuration, Sleep sleep, std::function<void()> beforeRefreshCommit,
    std::shared_ptr<OAuthCredentialCoordinator> coordinator) {
  // A caller can supply its own sleep to control the polling waits; without one the runtime's
  // timer is used.
  if (!sleep) {
    sleep = [](platform::Duration duration) -> Task<void> {
      co_await platform::sleepFor(duration);
    };
  }
  // The object must be owned by a shared_ptr because signIn calls shared_from_this.
  return std::make_shared<XAIOAuthService>(Private{}, std::move(keychain), std::move(urlSession),
                                           std::move(configuration), std::move(sleep),
                                           std::move(beforeRefreshCommit), std::move(coordinator));
}

// items_ and refresher_ are built from the members keychain_, coordinator_ and refreshLock_, not
// from the moved-out parameters, so those members must be declared ahead of them in the class.
XAIOAuthService::XAIOAuthService(Private, std::shared_ptr<CredentialStoring> keychain,
                                 std::shared_ptr<platform::HttpClient> urlSession,
                                 XAIOAuthConfiguration configuration, Sleep sleep,
                                 std::function<void()> beforeRefreshCommit,
                                 std::shared_ptr<OAuthCredentialCoordinator> coordinator)
    : keychain_(std::move(keychain)),
      items_(keychain_, {.credential = CredentialAccount::kXAIOAuthCredential,
                         .access = CredentialAccount::kXAIOAuthAccess,
                         .refresh = CredentialAccount::kXAIOAuthRefresh,
                         .metadata = CredentialAccount::kXAIOAuthMetadata}),
      urlSession_(std::move(urlSession)),
      configuration_(std::move(configuration)),
      sleep_(std::move(sleep)),
      coordinator_(std::move(coordinator)),
      refresher_(refreshLock_, coordinator_,
                 OAuthTokenRefresher::stepsOf<XAIOAuthTokenResponse, XAIOAuthError>(
                     *this, std::move(beforeRefreshCommit))) {}

// --- keychain -------------------------------------------------------------------------------

std::optional<XAIOAuthCredential> XAIOAuthService::loadCredential() {
  // hasStoredCredential calls this with the same lock already held, so the coordinator's lock has
  // to be re-entrant.
  std::lock_guard coordinator(coordinator_->lock());
  if (auto stored = items_.read(CredentialAccount::kXAIOAuthCredential)) {
    auto credential = decodeXAICredential(*stored);
    // A damaged current item is an error, not a signed-out state, and the older items are not
    // tried in its place.
    if (!credential || credential->accessToken.empty() || credential->refreshToken.empty()) {
      throw CredentialStoreError::invalidCredentialData();
    }
    // Older items can still be here if an earlier move stopped between its write and its delete.
    items_.deleteLeftoverOlderItems();
    return credential;
  }
  // The older layout kept three separate items. If one is missing, empty or unreadable, the
  // account counts as signed out and nothing is thrown for it.
  auto access = items_.read(CredentialAccount::kXAIOAuthAccess);
  if (!access) return std::nullopt;
  auto refresh = items_.read(CredentialAccount::kXAIOAuthRefresh);
  if (!refresh) return std::nullopt;
  auto metadataText = items_.read(CredentialAccount::kXAIOAuthMetadata);
  if (!metadataText) return std::nullopt;
  auto metadata = objectOf(*metadataText);
  // Metadata that does not parse becomes a null value, which decodeMetadata answers with none.
  JSONValue metadataValue = metadata ? JSONValue(*metadata) : JSONValue();
  auto expiresAt = decodeMetadata(&metadataValue);
  if (!expiresAt || access->empty() || refresh->empty()) return std::nullopt;
  XAIOAuthCredential credential{*access, *refresh, *expiresAt};
  // The new item is written before the old ones go. An interruption in between leaves both, and
  // the next load uses the new one; the reverse order could lose the only copy.
  items_.writeCredential(encodeXAICredential(credential));
  items_.deleteOlderItems();
  kXAIOAuthServiceLog.info("Moved the xAI credential to the current keychain layout");
  return credential;
}

// Takes no lock itself: commitRefreshed and signIn call it with the coordinator's lock held. The
// checks all come before the write, so an unusable response leaves the stored credential as it
// was.
platform::WallTime XAIOAuthService::storeTokens(
    const XAIOAuthTokenResponse& response, const std::optional<std::string>& fallbackRefreshToken) {
  if (response.accessToken.empty()) throw XAIOAuthError::invalidTokenResponse();
  // The fallback applies when the response carries no refresh token at all; an empty one is not
  // replaced and is refused on the next line.
  auto refreshToken = response.refreshToken ? response.refreshToken : fallbackRefreshToken;
  if (!refreshToken || refreshToken->empty()) throw XAIOAuthError::invalidTokenResponse();
  // Without a stated lifetime one hour is assumed. A lifetime of 1 is accepted, while 0 or a
  // negative one is refused.
  std::int64_t lifetime = response.expiresIn.value_or(3600);
  if (lifetime < 1) throw XAIOAuthError::invalidTokenResponse();
  const auto expiry =
      platform::wallTimeAfter(platform::Runtime::clock().wallNow(), static_cast<double>(lifetime));
  // None here means that the lifetime reaches beyond what the clock type can hold.
  if (!expiry) throw XAIOAuthError::invalidTokenResponse();
  const platform::WallTime expiresAt = *expiry;
  items_.writeCredential(encodeXAICredential({response.accessToken, *refreshToken, expiresAt}));
  return expiresAt;
}

void XAIOAuthService::deleteStoredCredential() {
  std::lock_guard coordinator(coordinator_->lock());
  // A failed deletion is thrown, so signOut can report it to its caller.
  throwIfFailed(keychain_->deleteAll(items_.all()));
}

// Makes work begun earlier go stale. If a refresh noted generation 4 and a sign-out moves it to 5,
// commitRefreshed sees the difference and throws instead of storing its tokens.
void XAIOAuthService::bumpGeneration() {
  // Deleting nothing: the coordinator only counts the change.
  valueOrThrow(coordinator_->signOut(*keychain_, {}));
}

bool XAIOAuthService::hasStoredCredential() {
  // This does more than look: loading may move an older credential to the current layout, and it
  // throws when the stored item is damaged.
  std::lock_guard coordinator(coordinator_->lock());
  return loadCredential().has_value();
}

// --- token endpoint -------------------------------------------------------------------------

platform::HttpRequest XAIOAuthService::makeTokenRequest(
    const std::string& grantType, const std::map<std::string, std::string>& parameters) const {
  auto request = makeOAuthTokenRequest(configuration_.tokenEndpoint(), configuration_.clientID,
                                       grantType, parameters);
  request.headers.set("Accept", "application/json");
  return request;
}

std::string XAIOAuthService::errorMessage(std::string_view body) {
  // Prefers the description, then the error code, then the raw body. With "error" as
  // "invalid_grant" and "error_description" as "expired", the message is "expired".
  if (auto error = decodeXAIErrorResponse(body))
    return error->errorDescription.value_or(error->error);
  if (platform::isValidUTF8(body)) return std::string(body);
  return "Unknown error";
}

Task<XAIOAuthTokenResponse> XAIOAuthService::requestToken(
    std::string grantType, std::map<std::string, std::string> parameters) {
  // Uses the same decoders and message rule as pollResult, so both kinds of token request read the
  // endpoint's answers alike.
  co_return co_await requestOAuthToken<XAIOAuthError>(
      urlSession_, makeTokenRequest(grantType, parameters), decodeXAITokenResponse,
      decodeXAIErrorResponse, errorMessage, kXAIOAuthServiceLog,
      "The xAI token endpoint refused the refresh");
}

// --- token access -----------------------------------------------------------------------------

Task<std::string> XAIOAuthService::refreshAccessToken(std::string rejected) {
  // An empty string names no rejected token and is passed on as none to the overload that takes an
  // optional.
  co_return co_await refreshAccessToken(
      rejected.empty() ? std::nullopt : std::optional<std::string>(std::move(rejected)));
}

// The generation is compared under the same lock that covers the write, so no sign-out or sign-in
// can slip in between. The refresh token passed in is kept when the response brings no new one.
void XAIOAuthService::commitRefreshed(const XAIOAuthTokenResponse& response,
                                      const std::string& refreshToken, std::int64_t generation) {
  std::lock_guard coordinator(coordinator_->lock());
  if (coordinator_->generation() != generation) throw CancellationError();
  storeTokens(response, refreshToken);
  // Advanced only after the store succeeded, so a failed write leaves the generation unchanged.
  // From here a second refresh with the old generation can no longer overwrite these tokens.
  bumpGeneration();
}

// Deletes only if the credential is still the one whose refresh was refused; a newer sign-in has
// another generation and is left alone.
void XAIOAuthService::forgetRefusedCredential(std::int64_t generation) {
  std::lock_guard coordinator(coordinator_->lock());
  if (coordinator_->generation() != generation) throw CancellationError();
  // Comes before the deletion, so older work is stale even if deleting throws.
  bumpGeneration();
  deleteStoredCredential();
}

// Writes to the log and nothing else; removing the credential is the work of
// forgetRefusedCredential.
void XAIOAuthService::noteRefusedRefreshToken() const {
  kXAIOAuthServiceLog.notice("The stored xAI refresh token was rejected");
}

void XAIOAuthService::signOut() {
  std::optional<RefreshFlight> refresh;
  // A keychain failure is held back until the running refresh has been cancelled, and only then
  // reaches the caller.
  std::exception_ptr failure;
  {
    std::lock_guard guard(refreshLock_);
    // Taking the refresh and dropping the attempts under one hold of refreshLock_ keeps a sign-in
    // from committing halfway through.
    refresh = refresher_.take();
    attempts_.reset();
    try {
      std::lock_guard coordinator(coordinator_->lock());
      bumpGeneration();
      deleteStoredCredential();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // Cancelled after both locks are released, so code that the cancellation sets running can take
  // them.
  if (refresh) refresh->task.cancel();
  if (failure) std::rethrow_exception(failure);
}

// --- device-code sign-in ------------------------------------------------------------------------

std::string XAIOAuthService::beginSignInAttempt() {
  // The ID returned here is what signIn, cancelSignIn and the checks during polling use to
  // recognise the attempt. A credential already stored stays in place until the new sign-in
  // commits.
  auto attempt = platform::uuidV4String();
  std::optional<RefreshFlight> refresh;
  {
    std::lock_guard guard(refreshLock_);
    std::lock_guard coordinator(coordinator_->lock());
    bumpGeneration();
    // Records the generation after the bump. If that is 8, signIn stores its tokens only while the
    // generation is still 8.
    attempts_.begin(attempt, coordinator_->generation());
    refresh = refresher_.take();
  }
  if (refresh) refresh->task.cancel();
  return attempt;
}

Task<void> XAIOAuthService::ensureCurrentSignInAttempt(const std::string& attemptID) {
  // Read before the lock is taken, so the coroutine never suspends while holding the mutex.
  bool cancelled = co_await platform::isCancelled();
  std::lock_guard guard(refreshLock_);
  if (cancelled || !attempts_.isActive(attemptID)) throw XAIOAuthError::cancelled();
}

// Called when signIn fails, so that the ID is no longer accepted as active.
void XAIOAuthService::clearActiveAttempt(const std::string& attemptID) {
  std::lock_guard guard(refreshLock_);
  attempts_.endActive(attemptID);
}

void XAIOAuthService::clearSignInCredentialOwner(const std::string& attemptID) {
  attempts_.releaseOwnership(attemptID);
}

platform::HttpRequest XAIOAuthService::makeDeviceCodeRequest() const {
  platform::HttpRequest request{.url = configuration_.deviceCodeEndpoint(), .method = "POST"};
  request.headers.set("Content-Type", "application/x-www-form-urlencoded");
  request.headers.set("Accept", "application/json");
  request.body = formURLEncodedBody({{"client_id", configuration_.clientID},
                                     {"referrer", "ondrel"},
                                     {"scope", std::string(kScope)}});
  request.idleTimeoutSeconds = 60;
  // Keeps the form from being sent on to another origin by a redirect.
  request.sameOriginRedirectsOnly = true;
  return request;
}

// Accepts a page for the user to open only if it is https on the accounts host, with the exact
// path and no port, user or fragment. A query is allowed, so "/oauth2/device?user_code=AB" on that
// host passes, while port 8443 or a trailing slash is refused.
std::optional<std::string> XAIOAuthService::validatedVerificationURI(std::string_view text) const {
  auto url = platform::URL::parse(text);
  if (!url) return std::nullopt;
  if (url->scheme() != "https") return std::nullopt;
  // Host names are compared without regard to case. The check for an empty setting is separate
  // because an empty host would otherwise equal it.
  if (platform::lowercasedASCII(url->host()) !=
          platform::lowercasedASCII(configuration_.accountsHost) ||
      configuration_.accountsHost.empty()) {
    return std::nullopt;
  }
  // No credentials of any form in the authority (libcurl reports the user name only).
  std::string_view authority = text.substr(text.find("://") + 3);
  // Stops at the first slash, question mark or hash, so an "@" in the query does not count as a
  // user name.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (url->user() || authority.find('@') != std::string_view::npos) return std::nullopt;
  if (url->port()) return std::nullopt;
  if (url->path() != "/oauth2/device") return std::nullopt;
  // The raw text is searched as well, so a bare "#" with nothing after it is also refused.
  if (url->fragment() || text.find('#') != std::string_view::npos) return std::nullopt;
  return url->string();
}

// Turns the server's answer into what the user needs to see and what polling needs. Wrong types
// and empty codes are refused, as is a page that fails validatedVerificationURI.
XAIDeviceCodeInfo XAIOAuthService::parseDeviceCodeResponse(std::string_view body) const {
  auto object = objectOf(body);
  if (!object) throw XAIOAuthError::invalidDeviceResponse();
  const auto* deviceCode = stringOf(object->find("device_code"));
  const auto* userCode = stringOf(object->find("user_code"));
  const auto* verification = stringOf(object->find("verification_uri"));
  const auto* complete = object->find("verification_uri_complete");
  const auto* expiresValue = object->find("expires_in");
  auto expiresIn = expiresValue ? expiresValue->integerValue() : std::nullopt;
  const auto* intervalValue = object->find("interval");
  std::optional<std::int64_t> interval;
  // A missing or null interval is fine and gets the default below; one that is present but not an
  // integer rejects the response.
  if (intervalValue && !intervalValue->isNull()) {
    interval = intervalValue->integerValue();
    if (!interval) throw XAIOAuthError::invalidDeviceResponse();
  }
  if (!deviceCode || !userCode || !verification || !expiresIn ||
      (complete && !complete->isNull() && !complete->isString()) || deviceCode->empty() ||
      userCode->empty()) {
    throw XAIOAuthError::invalidDeviceResponse();
  }
  // The complete address is preferred when given. If it then fails validation the sign-in stops,
  // with no return to the plain one.
  const std::string& page =
      complete && complete->isString() ? *complete->asString() : *verification;
  auto trusted = validatedVerificationURI(page);
  if (!trusted) throw XAIOAuthError::untrustedVerificationURI();
  if (*expiresIn < 1) throw XAIOAuthError::invalidDeviceResponse();
  // The deadline is fixed once, from the moment the answer is parsed, and limits all later
  // polling.
  const auto expiresAt = platform::wallTimeAfter(platform::Runtime::clock().wallNow(),
                                                 static_cast<double>(*expiresIn));
  if (!expiresAt) throw XAIOAuthError::invalidDeviceResponse();
  // An interval of 10 is kept; a missing one, 0 or a negative one becomes 5 seconds.
  return XAIDeviceCodeInfo{
      .userCode = *userCode,
      .verificationURI = *trusted,
      .intervalSeconds = interval && *interval > 0 ? static_cast<double>(*interval) : 5.0,
      .expiresAt = *expiresAt,
      .deviceCode = *deviceCode};
}

Task<XAIDeviceCodeInfo> XAIOAuthService::requestDeviceCode() {
  platform::HttpDataResponse reply;
  try {
    reply = co_await urlSession_->data(makeDeviceCodeRequest());
  } catch (const platform::HttpError& error) {
    // Other network errors keep their own type, so the caller can tell them from a cancelled
    // sign-in.
    if (isURLCancellation(error)) throw XAIOAuthError::cancelled();
    throw;
  }
  // The task may have been cancelled while the reply was on its way; the code is then not handed
  // on.
  co_await platform::checkCancellation();
  int status = reply.response.statusCode;
  if (!isSuccessStatus(status)) {
    kXAIOAuthServiceLog.error("The xAI device authorization was refused",
                              {platform::Logger::pub(status)});
    throw XAIOAuthError::failed(status, errorMessage(reply.body));
  }
  co_return parseDeviceCodeResponse(reply.body);
}

// Sorts one answer of the token endpoint. Waiting and refusal come back as results for
// pollForToken to act on; only a success status with an unreadable body throws here.
XAIOAuthPollResult XAIOAuthService::pollResult(int status, std::string_view body) {
  using Kind = XAIOAuthPollResult::Kind;
  if (isSuccessStatus(status)) {
    auto tokens = decodeXAITokenResponse(body);
    if (!tokens) throw XAIOAuthError::invalidTokenResponse();
    return {.kind = Kind::complete, .tokens = std::move(*tokens)};
  }
  auto error = decodeXAIErrorResponse(body);
  if (error) {
    if (error->error == "authorization_pending") return {.kind = Kind::pending};
    if (error->error == "slow_down") {
      XAIOAuthPollResult result{.kind = Kind::slowDown};
      // The body is parsed a second time because the decoded error holds no interval. A missing,
      // zero or negative one leaves the result without an interval.
      if (auto object = objectOf(body)) {
        if (auto interval = numberOf(object->find("interval")); interval && *interval > 0)
          result.interval = *interval;
      }
      return result;
    }
    if (error->error == "access_denied" || error->error == "authorization_denied")
      return {.kind = Kind::authorizationDenied};
    if (error->error == "expired_token") return {.kind = Kind::expiredToken};
  }
  // Covers unknown error codes and bodies that are not JSON: status 500 with the text "oops" gives
  // a failure with that status and message.
  return {.kind = Kind::failed, .status = status, .message = errorMessage(body)};
}

// Asks once and never waits; the pace and the deadline belong to pollForToken.
Task<XAIOAuthPollResult> XAIOAuthService::pollToken(std::string deviceCode) {
  platform::HttpDataResponse reply;
  try {
    reply = co_await urlSession_->data(makeTokenRequest(
        "urn:ietf:params:oauth:grant-type:device_code", {{"device_code", deviceCode}}));
  } catch (const platform::HttpError& error) {
    if (isURLCancellation(error)) throw XAIOAuthError::cancelled();
    throw;
  }
  co_await platform::checkCancellation();
  co_return pollResult(reply.response.statusCode, reply.body);
}

// Waits for the interval or the time left, whichever is shorter: with 5 seconds asked and 3 left
// it waits 3. Past the deadline it returns at once, and the caller's loop then reports the
// timeout.
Task<void> XAIOAuthService::sleepUntil(platform::WallTime deadline, double intervalSeconds) {
  auto left = deadline - platform::Runtime::clock().wallNow();
  if (left <= platform::WallTime::duration::zero()) co_return;
  // A server's interval too long for the clock waits out the deadline.
  const auto span = std::chrono::duration_cast<platform::Duration>(left);
  auto wait = std::min(platform::durationFromSeconds(intervalSeconds).value_or(span), span);
  // Cancelling during the wait must look the same to callers as cancelling during a request.
  try {
    co_await sleep_(wait);
  } catch (const CancellationError&) {
    throw XAIOAuthError::cancelled();
  }
}

// Waits one interval before the first request, then polls until there are tokens, a final refusal
// or the deadline. The attempt is checked again around each suspension, since it may be cancelled
// or replaced during any of them.
Task<XAIOAuthTokenResponse> XAIOAuthService::pollForToken(XAIDeviceCodeInfo code,
                                                          std::string attemptID) {
  using Kind = XAIOAuthPollResult::Kind;
  // Keeps the loop from running without a pause if the given interval is below one second.
  double interval = std::max(code.intervalSeconds, 1.0);
  co_await ensureCurrentSignInAttempt(attemptID);
  co_await sleepUntil(code.expiresAt, interval);
  while (true) {
    co_await ensureCurrentSignInAttempt(attemptID);
    if (platform::Runtime::clock().wallNow() >= code.expiresAt)
      throw XAIOAuthError::deviceFlowTimedOut();
    co_await ensureCurrentSignInAttempt(attemptID);
    auto result = co_await pollToken(code.deviceCode);
    // A token that arrives after the attempt has ended is dropped here, before it can be returned.
    co_await ensureCurrentSignInAttempt(attemptID);
    switch (result.kind) {
      case Kind::complete:
        co_return std::move(*result.tokens);
      case Kind::pending:
        break;
      // From an interval of 5, a reply without one gives 10, a reply of 20 gives 20 and a reply of
      // 3 gives 10. The longer wait stays for all later rounds.
      case Kind::slowDown:
        // The server's interval is a floor: a smaller one never shortens the wait.
        interval = std::max(interval + 5, result.interval.value_or(0));
        break;
      case Kind::failed:
        throw XAIOAuthError::failed(result.status, result.message);
      case Kind::authorizationDenied:
        throw XAIOAuthError::authorizationDenied();
      case Kind::expiredToken:
        throw XAIOAuthError::deviceCodeExpired();
    }
    co_await ensureCurrentSignInAttempt(attemptID);
    co_await sleepUntil(code.expiresAt, interval);
  }
}

Task<XAIAccountInfo> XAIOAuthService::signIn(std::string attemptID,
                                             std::function<void(XAIDeviceCodeInfo)> onDeviceCode) {
  // Keeps the service alive across the suspensions and inside the background work, even if the
  // caller lets go of it.
  auto self = shared_from_this();
  // Failures of both stages are collected here, so they share the cleanup near the end.
  std::exception_ptr failure;
  XAIOAuthTokenResponse tokens;
  try {
    co_await ensureCurrentSignInAttempt(attemptID);
    auto code = co_await requestDeviceCode();
    co_await ensureCurrentSignInAttempt(attemptID);
    // Runs before polling starts, so the user can see the code while the service waits. An
    // exception from the callback ends the attempt like any other failure.
    if (onDeviceCode) onDeviceCode(code);
    tokens = co_await pollForToken(std::move(code), attemptID);
  } catch (...) {
    failure = std::current_exception();
  }

  // Carries the displaced refresh out of the locked section along with the result, to be cancelled
  // afterwards.
  struct Committed {
    XAIAccountInfo info;
    std::optional<RefreshFlight> refresh;
  };
  std::optional<Committed> committed;
  if (!failure) {
    // Read on this task and passed by value, because the background function cannot await it.
    bool cancelled = co_await platform::isCancelled();
    try {
      // The check, the keychain write and the bookkeeping happen as one step under both locks,
      // without a suspension in between.
      committed = co_await platform::onBackground([self, attemptID, tokens, cancelled] {
        std::lock_guard guard(self->refreshLock_);
        auto generation = self->attempts_.activeGeneration(attemptID);
        if (cancelled || !generation) throw XAIOAuthError::cancelled();
        std::lock_guard coordinator(self->coordinator_->lock());
        // The attempt can still be active although the credential has changed since it began;
        // storing now would overwrite the newer state.
        if (self->coordinator_->generation() != *generation) throw XAIOAuthError::cancelled();
        // There is no older refresh token to fall back on, so a sign-in response without one is
        // refused.
        auto expiresAt = self->storeTokens(tokens, std::nullopt);
        self->bumpGeneration();
        // Records the generation after the bump, the one that belongs to the credential just
        // stored: an attempt begun at 8 is committed as 9.
        self->attempts_.commit(attemptID, self->coordinator_->generation());
        return Committed{XAIAccountInfo{expiresAt}, self->refresher_.take()};
      });
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) {
    clearActiveAttempt(attemptID);
    std::rethrow_exception(failure);
  }
  // The old refresh worked for the previous credential. Its commit would already fail the
  // generation check; cancelling also ends the work.
  if (committed->refresh) committed->refresh->task.cancel();
  kXAIOAuthServiceLog.info("Signed in with xAI");
  co_return committed->info;
}

// Gives the refresher two ways to retire the attempt. One also deletes the stored credential; the
// other only advances the generation, which is enough to make a commit still under way in signIn
// fail its check.
void XAIOAuthService::cancelSignIn(const std::string& attemptID) {
  // A failed deletion keeps the owner, so cancelling again retries it.
  refresher_.retireSignIn(
      attempts_, attemptID,
      [this](std::int64_t) {
        // Comes before the deletion, as in signOut, so a refresh begun earlier cannot put tokens
        // back once they are gone.
        bumpGeneration();
        deleteStoredCredential();
      },
      [this] { bumpGeneration(); });
}

}  // namespace ondrel
