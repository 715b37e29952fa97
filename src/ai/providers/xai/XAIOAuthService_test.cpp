/*
 * Runs the xAI device-code sign-in, token refresh, sign-out and keychain migration against a
 * loopback HTTP server, an in-memory keychain and a manual clock. A test queues the server's
 * answers first, then starts an attempt or asks for a token, and at the end checks the requests
 * received, the waits recorded and the items left in the store. The fixture's service has a sleep
 * that moves the clock itself, so a flow of many minutes needs no real waiting. Since a sign-in
 * needs an identifier from `beginSignInAttempt`, each test obtains one before calling `signIn`,
 * except where the account connection does the signing in.
 */
#include "ai/providers/xai/XAIOAuthService.h"

#include <gtest/gtest.h>

#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/providers/openai/AIAccountConnection.h"
#include "platform/InMemoryKeychain.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Workspace.h"
#include "testing/LoopbackHttpServer.h"

namespace ondrel {
namespace {

using platform::TestEnvironment;
using testing::LoopbackHttpServer;
using testing::ScriptedResponse;
using OAuthKind = XAIOAuthError::Kind;
using namespace std::chrono_literals;

// Goes into the configuration as `accountsHost`. The URLs in the JSON bodies below spell the same
// host out, so changing one without the other makes every device answer untrusted. Requests go to
// the loopback server, not to this host.
constexpr std::string_view kAccountsHost = "accounts.x.test";

// `extra` is raw JSON placed after `expires_in`. An empty string also drops the comma, giving a
// valid answer with no interval at all, which is how tests reach the default pace. The code lives
// 600 seconds.
std::string deviceCodeJSON(const std::string& extra = R"("interval":7)") {
  return R"({"device_code":"dev-1","user_code":"ABCD-EFGH",)"
         R"("verification_uri":"https://accounts.x.test/oauth2/device",)"
         R"("verification_uri_complete":"https://accounts.x.test/oauth2/device?user_code=ABCD-EFGH",)"
         R"("expires_in":600)" +
         (extra.empty() ? std::string() : "," + extra) + "}";
}

// `code` is pasted in unescaped, so it must not contain quotes or backslashes.
ScriptedResponse oauthError(const std::string& code, int status = 400) {
  return ScriptedResponse::json(R"({"error":")" + code + R"("})", status);
}

// Returns the value still percent-encoded, as it went over the wire. A missing field and an empty
// one both give "". For "a=1&b=2" and "b", the first pair ends at 3, the search resumes at 4 and
// "2" is returned.
std::string formValue(const std::string& body, const std::string& name) {
  std::size_t start = 0;
  // After the last pair `start` becomes size + 1, which ends the loop; an empty body is passed
  // through once and ends the same way.
  while (start <= body.size()) {
    auto end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    auto pair = body.substr(start, end - start);
    if (pair.starts_with(name + "=")) return pair.substr(name.size() + 1);
    start = end + 1;
  }
  return "";
}

// Gives each test its own keychain, store, server and credential coordinator, so no credential or
// generation carries over from one test to the next.
class XAIOAuthServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The workspace is shared by the whole process, so URLs opened by an earlier test must be
    // cleared before a test compares the full list.
    platform::Workspace::shared().reset();
    keychain = std::make_shared<platform::InMemoryKeychain>();
    store = std::make_shared<KeychainCredentialStore>("com.ondrel.Ondrel.Test", true, keychain,
                                                      std::make_shared<std::recursive_mutex>());
    // Must come after the store is created, because `makeService` hands the current `store`
    // pointer to the service.
    service = makeService();
  }

  // Sleeps move the manual clock at once and are recorded, so the polling pace is read exactly.
  std::shared_ptr<XAIOAuthService> makeService(std::function<void()> beforeCommit = nullptr) {
    // Passes a new coordinator explicitly; the default argument would be the one shared by the
    // process.
    return XAIOAuthService::make(
        store, platform::HttpClient::make(),
        {server->baseUrl(), std::string(kAccountsHost), "0f8b2c3e-1111-4aaa-9bbb-123456789abc"},
        [this](platform::Duration duration) -> platform::Task<void> {
          sleeps.push_back(std::chrono::duration<double>(duration).count());
          // The clock moves before the sleep returns, so a deadline check made after the wait
          // already sees the time as passed.
          env.clock().setNow(env.clock().now() + duration);
          co_return;
        },
        std::move(beforeCommit), std::make_shared<OAuthCredentialCoordinator>());
  }

  std::vector<testing::RecordedRequest> requestsTo(std::string_view path) {
    std::vector<testing::RecordedRequest> found;
    for (auto& request : server->requests()) {
      if (request.path == path) found.push_back(std::move(request));
    }
    return found;
  }

  // Runs one whole sign-in without a device-code callback. None means the sign-in succeeded; an
  // exception of another type is not caught and fails the calling test.
  std::optional<XAIOAuthError> signInFailure() {
    auto attempt = service->beginSignInAttempt();
    try {
      env.wait(service->signIn(attempt, nullptr), 20s);
    } catch (const XAIOAuthError& error) {
      return error;
    }
    return std::nullopt;
  }

  // Writes the current one-item layout directly, bypassing sign-in. The refresh token is derived
  // from the access token, so "old" is stored with "refresh-old", which lets a test tell which
  // credential a refresh used.
  void storeCredential(const std::string& access, std::chrono::seconds validFor) {
    // The expiry is taken from the manual clock, so `validFor` is exact, and is stored in seconds
    // shifted back by 978307200 from the clock's epoch. The migration test applies the same shift.
    double expiresAt =
        std::chrono::duration<double>((env.clock().wallNow() + validFor).time_since_epoch())
            .count() -
        978'307'200.0;
    // A failed ASSERT here returns only from this helper; the calling test goes on.
    ASSERT_TRUE(store->setString(R"({"accessToken":")" + access + R"(","refreshToken":"refresh-)" +
                                     access + R"(","metadata":{"expiresAt":)" +
                                     std::to_string(expiresAt) + "}}",
                                 CredentialAccount::kXAIOAuthCredential));
  }

  // Members are destroyed in reverse order, so the environment, declared first, goes last. The
  // server is started by its initializer, before `SetUp` needs its base URL.
  TestEnvironment env;
  std::unique_ptr<LoopbackHttpServer> server = LoopbackHttpServer::start();
  std::shared_ptr<platform::InMemoryKeychain> keychain;
  std::shared_ptr<KeychainCredentialStore> store;
  std::shared_ptr<XAIOAuthService> service;
  // Seconds of each wait, in order. It keeps growing over several sign-ins until a test clears it.
  std::vector<double> sleeps;
};

// Follows the path from the account connection down to the keychain: two polls that bring no
// tokens, then one that does.
TEST_F(XAIOAuthServiceTest, TheAccountConnectionSignsInWithADeviceCodeAtTheServersPace) {
  server->enqueue("/oauth2/device/code", ScriptedResponse::json(deviceCodeJSON()));
  server->enqueue("/oauth2/token", oauthError("authorization_pending"));
  server->enqueue("/oauth2/token", oauthError("slow_down"));
  server->enqueue(
      "/oauth2/token",
      ScriptedResponse::json(
          R"({"access_token":"access-1","refresh_token":"refresh-1","expires_in":7200})"));
  auto connection = AIAccountConnection::make(nullptr, service);

  auto signedIn = connection->signInWithXAI();
  ASSERT_TRUE(env.runUntil([&] { return signedIn.isDone(); }, 20s));
  EXPECT_TRUE(signedIn.result());
  EXPECT_TRUE(connection->isXAISignedIn.peek());
  EXPECT_EQ(connection->xaiError.peek(), "");

  auto device = requestsTo("/oauth2/device/code");
  ASSERT_EQ(device.size(), 1u);
  EXPECT_EQ(device[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(device[0].header("Accept"), "application/json");
  // Compared as one string, so field order and encoding count too: spaces become "+" and ":"
  // becomes "%3A".
  EXPECT_EQ(device[0].body,
            "client_id=0f8b2c3e-1111-4aaa-9bbb-123456789abc&referrer=ondrel&scope=openid+profile+"
            "email+offline_access+grok-cli%3Aaccess+api%3Aaccess");
  auto polls = requestsTo("/oauth2/token");
  ASSERT_EQ(polls.size(), 3u);
  EXPECT_EQ(formValue(polls[0].body, "grant_type"),
            "urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
  EXPECT_EQ(formValue(polls[0].body, "device_code"), "dev-1");
  // The first poll waits one interval; "slow_down" adds five seconds.
  EXPECT_EQ(sleeps, (std::vector<double>{7, 7, 12}));
  // The checked complete page is the one the user was sent to.
  EXPECT_EQ(
      platform::Workspace::shared().openedURLs(),
      (std::vector<std::string>{"https://accounts.x.test/oauth2/device?user_code=ABCD-EFGH"}));

  EXPECT_TRUE(service->hasStoredCredential());
  auto stored = store->readString(CredentialAccount::kXAIOAuthCredential).value();
  ASSERT_TRUE(stored);
  EXPECT_NE(stored->find(R"("refreshToken":"refresh-1")"), std::string::npos);
  EXPECT_EQ(env.wait(service->validAccessToken()), "access-1");
  // Still three: the token was granted for 7200 seconds and the clock has moved only 26, so it is
  // served from the store without a refresh.
  EXPECT_EQ(requestsTo("/oauth2/token").size(), 3u);
}

TEST_F(XAIOAuthServiceTest, OnlyThePlainHTTPSDevicePageOfTheAccountsHostIsTrusted) {
  // The scheme and host match regardless of letter case and a query is allowed. A port is refused
  // even when it is the default 443, and so are user info, a fragment, a trailing slash and a host
  // that merely contains the accepted one.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://accounts.x.test/oauth2/device", true},
      {"https://accounts.x.test/oauth2/device?user_code=AB", true},
      {"HTTPS://ACCOUNTS.X.TEST/oauth2/device", true},
      {"http://accounts.x.test/oauth2/device", false},
      {"https://accounts.x.test:443/oauth2/device", false},
      {"https://user@accounts.x.test/oauth2/device", false},
      {"https://user:pw@accounts.x.test/oauth2/device", false},
      {"https://accounts.x.test/oauth2/device#frag", false},
      {"https://accounts.x.test/oauth2/device/", false},
      {"https://evil.accounts.x.test/oauth2/device", false},
      {"https://accounts.x.test.evil.test/oauth2/device", false},
      {"not a url", false},
  };
  for (const auto& [url, trusted] : cases) {
    EXPECT_EQ(service->validatedVerificationURI(url).has_value(), trusted) << url;
  }
  // An untrusted complete page is refused even beside a trusted plain one.
  std::string body = R"({"device_code":"d","user_code":"u","expires_in":600,)"
                     R"("verification_uri":"https://accounts.x.test/oauth2/device",)"
                     R"("verification_uri_complete":"https://accounts.x.test:8443/oauth2/device"})";
  try {
    service->parseDeviceCodeResponse(body);
    ADD_FAILURE();
  } catch (const XAIOAuthError& error) {
    EXPECT_EQ(error.kind(), OAuthKind::untrustedVerificationURI);
    EXPECT_STREQ(error.what(), "xAI returned an untrusted sign-in URL.");
  }
  // An empty device code, a lifetime of zero and a body that is not JSON all end in the same error
  // kind.
  for (
      const auto* bad :
      {R"({"device_code":"","user_code":"u","verification_uri":"https://accounts.x.test/oauth2/device","expires_in":600})",
       R"({"device_code":"d","user_code":"u","verification_uri":"https://accounts.x.test/oauth2/device","expires_in":0})",
       "not json"}) {
    try {
      service->parseDeviceCodeResponse(bad);
      ADD_FAILURE() << bad;
    } catch (const XAIOAuthError& error) {
      EXPECT_EQ(error.kind(), OAuthKind::invalidDeviceResponse) << bad;
    }
  }
  // A missing, zero or negative interval falls back to 5 seconds, so a bad answer cannot make the
  // service poll without pause.
  for (const auto& [interval, seconds] : std::vector<std::pair<std::string, double>>{
           {"", 5}, {R"("interval":0)", 5}, {R"("interval":-3)", 5}, {R"("interval":7)", 7}}) {
    EXPECT_EQ(service->parseDeviceCodeResponse(deviceCodeJSON(interval)).intervalSeconds, seconds);
  }
}

// Each case lists the answers in the order they are polled, the error that ends the sign-in and
// the waits before each poll. The device answer has no interval, so every case starts at 5
// seconds.
TEST_F(XAIOAuthServiceTest, PollAnswersDecideTheNextWaitOrTheError) {
  struct Case {
    std::string name;
    std::vector<ScriptedResponse> polls;
    std::optional<XAIOAuthError> error;
    std::vector<double> sleeps;
  };
  std::vector<Case> cases;
  // The server's 12 is used instead of the usual step to 5 + 5 = 10.
  cases.push_back({"slow_down with a larger interval",
                   {ScriptedResponse::json(R"({"error":"slow_down","interval":12})", 400),
                    oauthError("access_denied")},
                   XAIOAuthError::authorizationDenied(),
                   {5, 12}});
  // The server's 3 does not shorten the wait: the pace still rises by five seconds, from 5 to 10,
  // and the second "slow_down" takes it to 15.
  cases.push_back({"slow_down with a smaller interval and twice without",
                   {ScriptedResponse::json(R"({"error":"slow_down","interval":3})", 400),
                    oauthError("slow_down"), oauthError("expired_token")},
                   XAIOAuthError::deviceCodeExpired(),
                   {5, 10, 15}});
  // The description wins over the code in the message; the next case has only the code to show.
  cases.push_back(
      {"an unlisted code with a description",
       {ScriptedResponse::json(R"({"error":"server_busy","error_description":"Try later"})", 400)},
       XAIOAuthError::failed(400, "Try later"),
       {5}});
  cases.push_back(
      {"an unlisted code alone", {oauthError("weird")}, XAIOAuthError::failed(400, "weird"), {5}});
  // The body is not JSON, so its text becomes the message, along with the HTTP status.
  cases.push_back({"a gateway page",
                   {ScriptedResponse::text("Bad gateway", 502)},
                   XAIOAuthError::failed(502, "Bad gateway"),
                   {5}});
  // A first sign-in has no earlier refresh token to fall back on, so the answer is rejected. A
  // refresh accepts the same body and keeps the old token.
  cases.push_back({"tokens without a refresh token",
                   {ScriptedResponse::json(R"({"access_token":"a"})")},
                   XAIOAuthError::invalidTokenResponse(),
                   {5}});
  // All cases share one service and one server. A case must use up all its queued polls, or the
  // leftovers would answer the next case.
  for (auto& c : cases) {
    sleeps.clear();
    server->enqueue("/oauth2/device/code", ScriptedResponse::json(deviceCodeJSON("")));
    for (auto& poll : c.polls) server->enqueue("/oauth2/token", poll);
    EXPECT_EQ(signInFailure(), c.error) << c.name;
    EXPECT_EQ(sleeps, c.sleeps) << c.name;
  }
  EXPECT_FALSE(service->hasStoredCredential());
}

TEST_F(XAIOAuthServiceTest, PendingUntilTheDeadlineTimesOutWithoutPollingPastIt) {
  server->enqueue("/oauth2/device/code", ScriptedResponse::json(deviceCodeJSON(R"("interval":7)")));
  // A handler rather than a queue, because the number of polls is what the test measures.
  server->setHandler("/oauth2/token", [](const testing::RecordedRequest&) {
    return oauthError("authorization_pending");
  });
  auto error = signInFailure();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), OAuthKind::deviceFlowTimedOut);
  EXPECT_STREQ(error->what(), "xAI sign-in timed out. Try again.");
  // 85 waits of 7 seconds, then the rest of the 600 seconds: 5.
  ASSERT_EQ(sleeps.size(), 86u);
  EXPECT_EQ(sleeps.back(), 5);
  // One fewer than the waits: 85 × 7 = 595, another full wait would pass 600, and after the
  // shortened one the deadline is reached, so no poll follows it.
  EXPECT_EQ(requestsTo("/oauth2/token").size(), 85u);
}

// The newer attempt begins inside the device-code callback, before the first poll. The token
// handler would grant valid tokens, so only the check of the active attempt keeps a credential
// from being stored.
TEST_F(XAIOAuthServiceTest, ANewerAttemptRetiresTheOneThatIsPolling) {
  server->enqueue("/oauth2/device/code", ScriptedResponse::json(deviceCodeJSON()));
  std::string newer;
  server->setHandler("/oauth2/token", [&](const testing::RecordedRequest&) {
    return ScriptedResponse::json(R"({"access_token":"a","refresh_token":"r"})");
  });
  auto attempt = service->beginSignInAttempt();
  // The callback calls back into the service, which works because no lock is held while it runs.
  auto task =
      service->signIn(attempt, [&](XAIDeviceCodeInfo) { newer = service->beginSignInAttempt(); });
  try {
    env.wait(task, 20s);
    ADD_FAILURE();
  } catch (const XAIOAuthError& error) {
    EXPECT_EQ(error.kind(), OAuthKind::cancelled);
  }
  EXPECT_FALSE(service->hasStoredCredential());
}

TEST_F(XAIOAuthServiceTest, CancellingTheSignInWhileItWaitsEndsItAtOnceAsCancelled) {
  // The service's own sleep, on the manual clock: nothing polls until the clock moves.
  service = XAIOAuthService::make(store, platform::HttpClient::make(),
                                  {server->baseUrl(), std::string(kAccountsHost), "client"});
  server->enqueue("/oauth2/device/code", ScriptedResponse::json(deviceCodeJSON()));
  server->setHandler("/oauth2/token", [](const testing::RecordedRequest&) {
    return oauthError("authorization_pending");
  });
  std::atomic<bool> gotCode = false;
  auto attempt = service->beginSignInAttempt();
  auto task = service->signIn(attempt, [&](XAIDeviceCodeInfo) { gotCode = true; });
  ASSERT_TRUE(env.runUntil([&] { return gotCode.load(); }, 20s));
  // Exactly the server's interval, which releases the first wait and lets one poll go out.
  env.advance(7s);
  ASSERT_TRUE(env.runUntil([&] { return requestsTo("/oauth2/token").size() == 1; }, 20s));
  task.cancel();
  try {
    env.wait(task, 20s);
    ADD_FAILURE();
  } catch (const XAIOAuthError& error) {
    EXPECT_EQ(error.kind(), OAuthKind::cancelled);
  } catch (const platform::CancellationError&) {
    // The cancellation met the poll's answer on its way back.
  }
  // No second poll went out after the cancellation.
  EXPECT_EQ(requestsTo("/oauth2/token").size(), 1u);
  EXPECT_FALSE(service->hasStoredCredential());
}

// An attempt goes on owning the credential it committed, so cancelling it late still removes that
// credential. Once the ownership is cleared, the same cancel leaves the credential alone.
TEST_F(XAIOAuthServiceTest, CancellingACommittedAttemptRemovesItsCredentialUntilAccepted) {
  auto signIn = [&] {
    server->enqueue("/oauth2/device/code", ScriptedResponse::json(deviceCodeJSON()));
    server->enqueue("/oauth2/token",
                    ScriptedResponse::json(R"({"access_token":"a","refresh_token":"r"})"));
    auto attempt = service->beginSignInAttempt();
    env.wait(service->signIn(attempt, nullptr), 20s);
    return attempt;
  };
  auto first = signIn();
  service->cancelSignIn(first);
  EXPECT_FALSE(service->hasStoredCredential());

  auto second = signIn();
  {
    // `clearSignInCredentialOwner` is called with the refresh lock held. The inner scope releases
    // it before `cancelSignIn`, which works on the attempt state guarded by the same non-recursive
    // mutex.
    std::lock_guard guard(service->refreshLock());
    service->clearSignInCredentialOwner(second);
  }
  service->cancelSignIn(second);
  EXPECT_TRUE(service->hasStoredCredential());
}

TEST_F(XAIOAuthServiceTest, TokensAreRefreshedOnceForEveryoneShortlyBeforeTheyExpire) {
  // The two stores mark the boundary: with 301 seconds left the token is returned as it is, with
  // 300 it is refreshed first.
  storeCredential("old", 301s);
  EXPECT_EQ(env.wait(service->validAccessToken()), "old");
  EXPECT_TRUE(requestsTo("/oauth2/token").empty());

  storeCredential("old", 300s);
  server->enqueue("/oauth2/token",
                  ScriptedResponse::json(R"({"access_token":"new"})").chunk("", 50ms));
  auto a = service->validAccessToken();
  // The explicit `std::string` is needed: a bare literal converts equally well to both overloads'
  // parameters and would not compile. This caller comes through a rejected token and the other
  // through expiry, yet both join one refresh.
  auto b = service->refreshAccessToken(std::string("old"));
  EXPECT_EQ(env.wait(a), "new");
  EXPECT_EQ(env.wait(b), "new");
  auto refreshes = requestsTo("/oauth2/token");
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(formValue(refreshes[0].body, "grant_type"), "refresh_token");
  EXPECT_EQ(formValue(refreshes[0].body, "refresh_token"), "refresh-old");
  // Another caller's token is newer than the one the server rejected: no request.
  EXPECT_EQ(env.wait(service->refreshAccessToken(std::string("stale"))), "new");
  EXPECT_EQ(requestsTo("/oauth2/token").size(), 1u);
  // The answer had no refresh token: the old one stays.
  auto stored = store->readString(CredentialAccount::kXAIOAuthCredential).value();
  EXPECT_NE(stored->find(R"("refreshToken":"refresh-old")"), std::string::npos);

  // A lifetime of zero makes the whole answer invalid, and "x" is not stored.
  server->enqueue("/oauth2/token",
                  ScriptedResponse::json(R"({"access_token":"x","expires_in":0})"));
  try {
    env.wait(service->refreshAccessToken(std::string("new")));
    ADD_FAILURE();
  } catch (const XAIOAuthError& error) {
    EXPECT_EQ(error.kind(), OAuthKind::invalidTokenResponse);
  }

  server->enqueue("/oauth2/token", oauthError("invalid_grant"));
  try {
    // Passing "new" again reaches the server only because the failed refresh left it stored; had
    // "x" replaced it, "x" would have been returned without a request.
    env.wait(service->refreshAccessToken(std::string("new")));
    ADD_FAILURE();
  } catch (const XAIOAuthError& error) {
    EXPECT_EQ(error.kind(), OAuthKind::reauthenticationRequired);
    EXPECT_STREQ(error.what(), "Sign in with xAI again in Settings.");
  }
  // The refused refresh token removed the credential, so the next call reports missing credentials
  // instead of asking the server again.
  EXPECT_FALSE(service->hasStoredCredential());
  try {
    env.wait(service->validAccessToken());
    ADD_FAILURE();
  } catch (const XAIOAuthError& error) {
    EXPECT_EQ(error.kind(), OAuthKind::missingCredentials);
  }
}

TEST_F(XAIOAuthServiceTest, SigningOutDuringARefreshStoresNothingAndLeavesNoItem) {
  // Ten seconds is inside the 300-second margin, so asking for a token starts a refresh.
  storeCredential("old", 10s);
  // An item of the older layout, planted to show that sign-out deletes those as well.
  ASSERT_TRUE(store->setString("legacy", CredentialAccount::kXAIOAuthAccess));
  server->enqueue("/oauth2/token",
                  ScriptedResponse::json(R"({"access_token":"new"})").chunk("", 200ms));
  auto waiting = service->validAccessToken();
  // Waits until the refresh request has reached the server, so that the sign-out falls in the
  // middle of the exchange.
  ASSERT_TRUE(env.runUntil([&] { return server->requestCount() == 1; }, 10s));
  service->signOut();
  EXPECT_THROW(env.wait(waiting), std::exception);
  // Lets the remaining work finish before the store is read; otherwise a late commit could slip in
  // after the checks.
  env.runUntilIdle();
  for (auto account : {CredentialAccount::kXAIOAuthCredential, CredentialAccount::kXAIOAuthAccess,
                       CredentialAccount::kXAIOAuthRefresh, CredentialAccount::kXAIOAuthMetadata}) {
    EXPECT_FALSE(store->readString(account).value()) << account;
  }
}

TEST_F(XAIOAuthServiceTest, TheOlderLayoutMovesToOneItemOnFirstRead) {
  double expiresAt =
      std::chrono::duration<double>((env.clock().wallNow() + 1h).time_since_epoch()).count() -
      978'307'200.0;
  ASSERT_TRUE(store->setString("a-old", CredentialAccount::kXAIOAuthAccess));
  ASSERT_TRUE(store->setString("r-old", CredentialAccount::kXAIOAuthRefresh));
  ASSERT_TRUE(store->setString(R"({"expiresAt":)" + std::to_string(expiresAt) + "}",
                               CredentialAccount::kXAIOAuthMetadata));
  // Asking whether a credential exists is already a read that migrates: the older items are gone
  // right after it.
  EXPECT_TRUE(service->hasStoredCredential());
  EXPECT_FALSE(store->readString(CredentialAccount::kXAIOAuthAccess).value());
  EXPECT_FALSE(store->readString(CredentialAccount::kXAIOAuthMetadata).value());
  // One hour is well over the 300-second margin, so the migrated token comes back without a
  // refresh, and no answer is queued for one.
  EXPECT_EQ(env.wait(service->validAccessToken()), "a-old");

  // Overwrites the migrated item with text that cannot be parsed. That is reported as a store
  // error, not as being signed out.
  ASSERT_TRUE(store->setString("{broken", CredentialAccount::kXAIOAuthCredential));
  EXPECT_THROW(service->hasStoredCredential(), CredentialStoreError);
}

}  // namespace
}  // namespace ondrel
