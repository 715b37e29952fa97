/*
 * Drives ChatGPTOAuthService from sign-in to sign-out against a loopback HTTP server that plays
 * the token endpoint, an in-memory keychain and a browser that only records the URLs it is asked
 * to open. A sign-in runs from the attempt to the recorded authorize URL, then through the
 * callback requested by the fixture, the code exchange at /oauth/token and the stored credential.
 * Refresh tests skip that path: they write a credential straight into the store, queue or hold a
 * token answer, and ask for an access token. The fixture's store is shared by the services of a
 * test, so results are checked there as well as in the returned values.
 */
#include "ai/providers/openai/ChatGPTOAuthService.h"

#include <gtest/gtest.h>

#include <future>

#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/providers/openai/ChatGPTOAuthLoopbackServer.h"
#include "ai/providers/openai/SignInTestSupport.h"
#include "platform/Crypto.h"
#include "platform/InMemoryKeychain.h"
#include "platform/async/TestEnvironment.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/ResponsesTestServer.h"

namespace ondrel {
namespace {

using platform::TestEnvironment;
using testing::LoopbackHttpServer;
using testing::RecordedRequest;
using testing::ScriptedResponse;
using namespace std::chrono_literals;

constexpr std::string_view kChatGPTClaim = testing::kTestAccountClaim;
using testing::jwtFor;
using testing::RecordingBrowser;

// Splits on '&' and then on the first '=', keeping order and duplicates. Values stay
// percent-encoded, so expectations must be written in encoded form: a space in the scope shows up
// as %20.
std::vector<std::pair<std::string, std::string>> queryItems(const std::string& url) {
  std::vector<std::pair<std::string, std::string>> items;
  // Without a '?' find returns npos, and npos + 1 wraps to 0, so the whole string is parsed as the
  // query.
  std::string query = url.substr(url.find('?') + 1);
  std::size_t start = 0;
  while (start < query.size()) {
    auto amp = query.find('&', start);
    if (amp == std::string::npos) amp = query.size();
    auto pair = query.substr(start, amp - start);
    auto eq = pair.find('=');
    items.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    start = amp + 1;
  }
  return items;
}

// The added '?' lets queryItems parse a form body as if it were a URL. The first match wins, and a
// missing field gives the same "" as an empty one.
std::string formValue(const std::string& body, const std::string& name) {
  for (auto& [key, value] : queryItems("?" + body)) {
    if (key == name) return value;
  }
  return "";
}

class ChatGPTOAuthServiceTest : public ::testing::Test {
 protected:
  // Each test gets its own server and keychain, so request counts start at 0 and no credential is
  // stored. Tests never assume a callback port; they read it from the redirect_uri the service put
  // in the authorize URL.
  void SetUp() override {
    tokenServer = LoopbackHttpServer::start();
    store = std::make_shared<KeychainCredentialStore>(
        "com.ondrel.Ondrel.Test", true, std::make_shared<platform::InMemoryKeychain>(),
        std::make_shared<std::recursive_mutex>());
    service = ChatGPTOAuthService::make(
        store, platform::HttpClient::make(),
        ChatGPTOAuthConfiguration{.authBaseURL = tokenServer->baseUrl(),
                                  .clientID = "test_client",
                                  .accountClaimKey = std::string(kChatGPTClaim),
                                  .callbackPort = 0},
        browser, std::make_shared<OAuthCredentialCoordinator>());
  }

  // The refresh token is derived from the access token, so "first" comes with "refresh-first" and
  // a test can tell which answer a stored credential came from. The account travels only inside
  // the id token.
  std::string tokenJSON(const std::string& access, const std::string& account,
                        int expiresIn = 3600) {
    return R"({"access_token":")" + access + R"(","refresh_token":"refresh-)" + access +
           R"(","id_token":")" + jwtFor(account) + R"(","expires_in":)" +
           std::to_string(expiresIn) + "}";
  }

  // Plays the browser: waits for the authorize URL and requests the callback it redirects to.
  std::string completeBrowserStep(std::size_t index = 0, std::string code = "the-code") {
    // The URL is recorded some time after signIn starts, so the loop has to run until entry number
    // index exists. A caller expecting a second sign-in would pass 1.
    EXPECT_TRUE(env.runUntil([&] { return browser->opened().size() > index; }, 5s));
    auto url = browser->opened().at(index);
    std::string state;
    std::string redirect;
    for (auto& [name, value] : queryItems(url)) {
      if (name == "state") state = value;
      if (name == "redirect_uri") redirect = value;
    }
    auto port = redirect.substr(std::string("http://localhost:").size());
    port = port.substr(0, port.find('/'));
    // The state is echoed back exactly as the authorize URL carried it, since that value ties the
    // callback to its sign-in.
    auto reply = env.wait(client->data({.url = "http://127.0.0.1:" + port +
                                               "/auth/callback?code=" + code + "&state=" + state}),
                          5s);
    EXPECT_EQ(reply.body, ChatGPTOAuthLoopbackServer::kSuccessPage);
    return url;
  }

  // Builds a second service over the same store, browser and token server but with its own
  // coordinator and a hook that runs before a refresh is committed. The server's base URL is read
  // here, so a replaced tokenServer must be in place before the call.
  std::shared_ptr<ChatGPTOAuthService> makeService(std::function<void()> beforeRefreshCommit) {
    return ChatGPTOAuthService::make(
        store, platform::HttpClient::make(),
        ChatGPTOAuthConfiguration{.authBaseURL = tokenServer->baseUrl(),
                                  .clientID = "test_client",
                                  .accountClaimKey = std::string(kChatGPTClaim),
                                  .callbackPort = 0},
        browser, std::make_shared<OAuthCredentialCoordinator>(), std::move(beforeRefreshCommit));
  }

  // The token endpoint holds its answer until `release` is set.
  std::shared_future<void> holdTokenAnswer(std::string body) {
    // A promise hands out its future only once, so a test that calls this twice must assign a new
    // promise to release in between. The future is shared because the handler needs a copyable
    // capture and the caller gets a copy too.
    auto released = release.get_future().share();
    tokenServer->setHandler("/oauth/token", [released, body](const RecordedRequest&) {
      released.wait();
      return ScriptedResponse::json(body);
    });
    return released;
  }

  // The expiry is set relative to the platform clock, so left is the remaining lifetime. A failed
  // assertion here returns only from this helper; the test body carries on.
  void storeCredential(const std::string& access, const std::string& refresh,
                       std::chrono::seconds left, const std::string& account) {
    ChatGPTOAuthCredential credential{
        access, refresh, {platform::Runtime::clock().wallNow() + left, account}};
    ASSERT_TRUE(
        store->setString(encodeCredential(credential), CredentialAccount::kChatGPTOAuthCredential));
  }

  std::optional<std::string> item(std::string_view account) { return *store->readString(account); }

  // A failed read and an absent item both come back as nullopt, so EXPECT_FALSE(stored()) means
  // that no credential could be loaded.
  std::optional<ChatGPTOAuthCredential> stored() {
    auto text = store->readString(CredentialAccount::kChatGPTOAuthCredential);
    if (!text || !*text) return std::nullopt;
    return decodeCredential(**text);
  }

  // Declared first, so it exists before the clients and services are built and is destroyed after
  // them.
  TestEnvironment env;
  std::unique_ptr<LoopbackHttpServer> tokenServer;
  std::shared_ptr<KeychainCredentialStore> store;
  std::shared_ptr<RecordingBrowser> browser = std::make_shared<RecordingBrowser>();
  std::shared_ptr<ChatGPTOAuthService> service;
  std::shared_ptr<platform::HttpClient> client = platform::HttpClient::make();
  // Declared last and therefore destroyed first. If a test returns early without setting it, its
  // destruction makes the shared future ready, which frees a handler still blocked in wait()
  // before the server is torn down.
  std::promise<void> release;
};

// Walks one credential through its whole life: authorize URL, code exchange, storage, a backend
// rejection and the refresh that follows. The token server sees two requests, the exchange at
// index 0 and the refresh at index 1.
TEST_F(ChatGPTOAuthServiceTest, SignsInOnLoopbackAndRefreshesOnceWhenTheBackendAnswers401) {
  tokenServer->enqueue("/oauth/token", ScriptedResponse::json(tokenJSON("first", "acct-7")));
  auto attempt = service->beginSignInAttempt();
  auto signIn = service->signIn(attempt);
  auto url = completeBrowserStep();
  auto info = env.wait(signIn, 5s);
  EXPECT_EQ(info.accountID, "acct-7");

  auto items = queryItems(url);
  std::vector<std::string> names;
  for (auto& item : items) names.push_back(item.first);
  // The order is pinned as well as the names, because the checks below pick values by position: 2
  // is redirect_uri, 3 scope, 4 code_challenge, 5 its method and 9 originator.
  EXPECT_EQ(names, (std::vector<std::string>{"response_type", "client_id", "redirect_uri", "scope",
                                             "code_challenge", "code_challenge_method", "state",
                                             "id_token_add_organizations",
                                             "codex_cli_simplified_flow", "originator"}));
  EXPECT_TRUE(url.starts_with(tokenServer->baseUrl() + "/oauth/authorize?"));
  EXPECT_EQ(items[3].second, "openid%20profile%20email%20offline_access");
  EXPECT_EQ(items[5].second, "S256");
  EXPECT_EQ(items[9].second, "ondrel");

  auto exchange = tokenServer->requests().at(0);
  EXPECT_EQ(exchange.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_TRUE(exchange.body.starts_with("client_id=test_client&code=the-code&code_verifier="))
      << exchange.body;
  EXPECT_EQ(formValue(exchange.body, "grant_type"), "authorization_code");
  // PKCE with S256: the authorize URL carries only the hash of the verifier, and the exchange
  // reveals the verifier itself. Hashing the sent verifier must give the challenge sent earlier,
  // or a real provider would refuse the code.
  EXPECT_EQ(codeChallenge(formValue(exchange.body, "code_verifier")), items[4].second);
  auto redirect = items[2].second;
  ASSERT_TRUE(redirect.starts_with("http://localhost:") && redirect.ends_with("/auth/callback"))
      << redirect;
  auto port = redirect.substr(17, redirect.size() - 17 - 14);
  // The exchange has to name the same redirect URI as the authorize URL, port included. Here it is
  // percent-encoded, because it sits in a form body that formValue does not decode.
  EXPECT_EQ(formValue(exchange.body, "redirect_uri"),
            "http%3A%2F%2Flocalhost%3A" + port + "%2Fauth%2Fcallback");
  auto credential = stored();
  ASSERT_TRUE(credential);
  EXPECT_EQ(credential->accessToken, "first");
  EXPECT_EQ(credential->refreshToken, "refresh-first");
  EXPECT_EQ(credential->metadata.accountID, "acct-7");

  // The provider's 401 makes the service refresh once; the new token is sent and stored.
  auto backend =
      testing::ResponsesTestServer::start(std::string(ChatGPTResponsesAIService::kResponsesPath));
  // Answers are served in the order they are queued: the first backend request gets the 401, the
  // repeated one gets the text.
  backend->enqueueError(401, R"({"detail":"expired"})");
  backend->enqueueEvents(testing::ResponsesTestServer::textAnswer({"Hello"}));
  tokenServer->enqueue("/oauth/token",
                       ScriptedResponse::json(R"({"access_token":"second","expires_in":3600})"));
  // The image root can be a path that does not exist, because this request has no attachments to
  // read.
  auto provider = std::make_shared<ChatGPTResponsesAIService>(service, client, "/nonexistent",
                                                              backend->baseUrl());
  AIStreamRequest request;
  request.input.request = "Hi";
  request.model = "gpt-5.5";
  auto drained = platform::spawn([provider, request]() -> platform::Task<std::string> {
    auto stream = provider->stream(request);
    std::string text;
    while (auto event = co_await stream.next()) {
      if (auto* delta = std::get_if<AIStreamEvent::AssistantMessageDelta>(&event->payload)) {
        text += delta->text;
      }
    }
    co_return text;
  });
  EXPECT_EQ(env.wait(drained, 5s), "Hello");
  auto sent = backend->http().requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer first");
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer second");
  // The refresh answer named no account, so the repeated request shows that the account id still
  // comes from the stored credential.
  EXPECT_EQ(sent[1].header("chatgpt-account-id"), "acct-7");
  auto refresh = tokenServer->requests().at(1);
  EXPECT_EQ(refresh.body,
            "client_id=test_client&grant_type=refresh_token&refresh_token=refresh-first");
  credential = stored();
  ASSERT_TRUE(credential);
  // No refresh token and no account in the answer: both are carried over.
  EXPECT_EQ(*credential,
            (ChatGPTOAuthCredential{
                "second", "refresh-first", {credential->metadata.expiresAt, "acct-7"}}));
}

// Pins the boundary from both sides: 301 seconds left returns the stored token without a request,
// 300 seconds left triggers a refresh.
TEST_F(ChatGPTOAuthServiceTest, RefreshesATokenWithAtMost300SecondsLeft) {
  auto now = platform::Runtime::clock().wallNow();
  for (int left : {301, 300}) {
    SCOPED_TRACE(left);
    ChatGPTOAuthCredential credential{"stored", "r", {now + std::chrono::seconds(left), "acct"}};
    ASSERT_TRUE(
        store->setString(encodeCredential(credential), CredentialAccount::kChatGPTOAuthCredential));
    // An answer is queued in both rounds, although the 301 round must not use one. A wrong refresh
    // there would succeed and show up as "new" and as a second request, instead of failing for
    // lack of an answer.
    tokenServer->enqueue("/oauth/token",
                         ScriptedResponse::json(R"({"access_token":"new","expires_in":3600})"));
    EXPECT_EQ(env.wait(service->validAccessToken(), 5s), left == 301 ? "stored" : "new");
  }
  EXPECT_EQ(tokenServer->requestCount(), 1u);
}

TEST_F(ChatGPTOAuthServiceTest, ARejectedRefreshTokenDeletesEveryItem) {
  // The expiry is the present moment, so zero seconds are left and validAccessToken has to refresh
  // before it can return anything.
  ChatGPTOAuthCredential credential{"old", "r", {platform::Runtime::clock().wallNow(), "acct"}};
  ASSERT_TRUE(
      store->setString(encodeCredential(credential), CredentialAccount::kChatGPTOAuthCredential));
  // An item of the older layout is planted beside the current one, to show that the clean-up after
  // invalid_grant reaches both layouts.
  ASSERT_TRUE(store->setString("leftover", CredentialAccount::kChatGPTOAuthAccess));
  tokenServer->enqueue("/oauth/token", ScriptedResponse::json(R"({"error":"invalid_grant"})", 400));
  try {
    env.wait(service->validAccessToken(), 5s);
    FAIL() << "expected reauthenticationRequired";
  } catch (const ChatGPTOAuthError& error) {
    EXPECT_EQ(error, ChatGPTOAuthError::reauthenticationRequired());
  }
  EXPECT_EQ(*store->readString(CredentialAccount::kChatGPTOAuthCredential), std::nullopt);
  EXPECT_EQ(*store->readString(CredentialAccount::kChatGPTOAuthAccess), std::nullopt);
  // With the items gone, the next call fails too, rather than handing out the old token.
  EXPECT_THROW(env.wait(service->validAccessToken(), 5s), ChatGPTOAuthError);
}

// A finished sign-in stays tied to its attempt until it is acknowledged. Nothing acknowledges it
// here, so cancelling the attempt takes the stored credential back out.
TEST_F(ChatGPTOAuthServiceTest, CancellingACommittedUnacknowledgedAttemptDeletesItsCredential) {
  tokenServer->enqueue("/oauth/token", ScriptedResponse::json(tokenJSON("first", "acct-7")));
  auto attempt = service->beginSignInAttempt();
  auto signIn = service->signIn(attempt);
  completeBrowserStep();
  env.wait(signIn, 5s);
  // Without this check the test would also pass if the sign-in had never stored anything.
  ASSERT_TRUE(stored());
  service->cancelSignIn(attempt);
  EXPECT_FALSE(stored());
}

TEST_F(ChatGPTOAuthServiceTest, ARetiredAttemptExchangesItsCodeButStoresNothing) {
  tokenServer->enqueue("/oauth/token", ScriptedResponse::json(tokenJSON("first", "acct-7")));
  auto attempt = service->beginSignInAttempt();
  auto signIn = service->signIn(attempt);
  // Cancelling only after the URL has been opened puts the cancellation between the authorize step
  // and the callback.
  ASSERT_TRUE(env.runUntil([&] { return !browser->opened().empty(); }, 5s));
  service->cancelSignIn(attempt);
  // The callback is still answered with the success page and the code is still exchanged, hence
  // the one token request. The cancellation shows only in the result of signIn and in the empty
  // store.
  completeBrowserStep();
  EXPECT_THROW(env.wait(signIn, 5s), platform::CancellationError);
  EXPECT_EQ(tokenServer->requestCount(), 1u);
  EXPECT_FALSE(stored());
}

// The older layout kept access token, refresh token and metadata in three items; the current one
// keeps a single encoded credential. Migration needs metadata that decodes and names an account,
// otherwise the three items stay untouched.
TEST_F(ChatGPTOAuthServiceTest, TheOlderKeychainLayoutIsMigratedOnFirstRead) {
  const auto expiresAt = platform::Runtime::clock().wallNow() + 1h;
  const std::string metadata = encodeMetadata({expiresAt, "acct-old"});
  struct Case {
    std::string name;
    std::optional<std::string> credential;
    std::string access, refresh, metadata;
    std::optional<std::string> accountID;
    bool olderItemsRemain;
  } cases[] = {
      {"older layout only", std::nullopt, "a", "r", metadata, "acct-old", false},
      {"undecodable metadata", std::nullopt, "a", "r", "{not json", std::nullopt, true},
      {"empty account", std::nullopt, "a", "r", encodeMetadata({expiresAt, ""}), std::nullopt,
       true},
      {"current item with leftovers", encodeCredential({"current", "rc", {expiresAt, "acct-new"}}),
       "a", "r", metadata, "acct-new", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the current item needs deleting between cases, because the three older items are
    // overwritten below each time.
    store->deleteAll({std::string(CredentialAccount::kChatGPTOAuthCredential)});
    if (c.credential)
      ASSERT_TRUE(store->setString(*c.credential, CredentialAccount::kChatGPTOAuthCredential));
    ASSERT_TRUE(store->setString(c.access, CredentialAccount::kChatGPTOAuthAccess));
    ASSERT_TRUE(store->setString(c.refresh, CredentialAccount::kChatGPTOAuthRefresh));
    ASSERT_TRUE(store->setString(c.metadata, CredentialAccount::kChatGPTOAuthMetadata));

    // This read is what triggers the migration, so the checks on the older items must come after
    // it.
    EXPECT_EQ(service->storedAccountID(), c.accountID);
    const bool remain = c.olderItemsRemain;
    EXPECT_EQ(item(CredentialAccount::kChatGPTOAuthAccess).has_value(), remain);
    EXPECT_EQ(item(CredentialAccount::kChatGPTOAuthRefresh).has_value(), remain);
    EXPECT_EQ(item(CredentialAccount::kChatGPTOAuthMetadata).has_value(), remain);
    if (!c.credential && c.accountID) {
      auto migrated = stored();
      ASSERT_TRUE(migrated);
      EXPECT_EQ(migrated->accessToken, "a");
      EXPECT_EQ(migrated->refreshToken, "r");
      EXPECT_EQ(migrated->metadata.accountID, "acct-old");
    }
    if (!c.credential && !c.accountID) EXPECT_FALSE(stored());
  }
  // Migration is purely local: no case may contact the token endpoint.
  EXPECT_EQ(tokenServer->requestCount(), 0u);
}

TEST_F(ChatGPTOAuthServiceTest, CallersThatNeedARefreshMeanwhileShareOneTokenRequest) {
  // Ten seconds left is under the 300 second limit, so the first caller starts a refresh.
  storeCredential("stale", "r", 10s, "acct");
  auto released = holdTokenAnswer(R"({"access_token":"fresh","expires_in":3600})");
  auto first = service->validAccessToken();
  // Waiting for the request to arrive proves that the refresh is in flight before the other
  // callers ask.
  ASSERT_TRUE(env.runUntil([&] { return tokenServer->requestCount() == 1; }, 5s));
  // One caller finds the token stale, the other was rejected with it: both join the refresh.
  auto second = service->validAccessToken();
  auto third = service->refreshedAccessToken("stale");
  // Gives the second and third calls the chance to join, or to send a request of their own, while
  // the answer is still held. Releasing earlier could let them start after the refresh had ended.
  env.runUntilIdle();
  release.set_value();
  EXPECT_EQ(env.wait(first, 5s), "fresh");
  EXPECT_EQ(env.wait(second, 5s), "fresh");
  EXPECT_EQ(env.wait(third, 5s), "fresh");
  EXPECT_EQ(tokenServer->requestCount(), 1u);

  // Rejected with the token the refresh replaced: the stored one is handed out, no request.
  EXPECT_EQ(env.wait(service->refreshedAccessToken("stale"), 5s), "fresh");
  EXPECT_EQ(tokenServer->requestCount(), 1u);
}

TEST_F(ChatGPTOAuthServiceTest, SigningOutDuringARefreshCancelsItAndWritesNothingBack) {
  // Signing out while the answer is on its way, and signing out just before the commit.
  for (bool atCommit : {false, true}) {
    SCOPED_TRACE(atCommit ? "at commit" : "in flight");
    // A new server per round brings its request count back to 0, so the wait for one request below
    // means this round's refresh.
    tokenServer = LoopbackHttpServer::start();
    release = {};
    std::shared_ptr<ChatGPTOAuthService> refreshing;
    // The hook captures the variable by reference because the service does not exist yet when the
    // lambda is made. By the time a refresh runs, it has been assigned.
    refreshing = makeService([&refreshing, atCommit] {
      if (atCommit) refreshing->signOut();
    });
    storeCredential("stale", "r", 10s, "acct");
    holdTokenAnswer(R"({"access_token":"fresh","refresh_token":"r2","expires_in":3600})");
    auto token = refreshing->validAccessToken();
    ASSERT_TRUE(env.runUntil([&] { return tokenServer->requestCount() == 1; }, 5s));
    // In the first round the sign-out happens while the answer is held; in the second the hook
    // signs out once the answer has arrived. Both must end in the same cancelled state.
    if (!atCommit) refreshing->signOut();
    release.set_value();
    EXPECT_THROW(env.wait(token, 5s), platform::CancellationError);
    EXPECT_FALSE(stored());
    EXPECT_EQ(refreshing->storedAccountID(), std::nullopt);
    try {
      env.wait(refreshing->validAccessToken(), 5s);
      ADD_FAILURE() << "expected missingCredentials";
    } catch (const ChatGPTOAuthError& error) {
      EXPECT_EQ(error, ChatGPTOAuthError::missingCredentials());
    }
    refreshing.reset();
  }
}

// Each case refreshes from the refresh token "r". Fields absent from the answer are filled from
// the stored credential, while unusable values are errors and change nothing in the store.
TEST_F(ChatGPTOAuthServiceTest, RefreshAnswersFallBackOnlyToWhatIsStored) {
  struct Case {
    std::string name;
    bool olderLayoutOnly;  // the refresh token is found only among the older items
    std::string answer;
    std::optional<ChatGPTOAuthError> error;
    std::optional<ChatGPTOAuthCredential> written;  // expiry not compared
  } cases[] = {
      {"account from the new id token", false, tokenJSON("new", "acct-2"), std::nullopt,
       ChatGPTOAuthCredential{"new", "refresh-new", {{}, "acct-2"}}},
      {"no refresh token, no account", false, R"({"access_token":"new","expires_in":60})",
       std::nullopt, ChatGPTOAuthCredential{"new", "r", {{}, "acct"}}},
      {"zero expiry", false, R"({"access_token":"new","refresh_token":"x","expires_in":0})",
       ChatGPTOAuthError::invalidTokenResponse(), std::nullopt},
      {"empty access token", false, R"({"access_token":"","expires_in":60})",
       ChatGPTOAuthError::invalidTokenResponse(), std::nullopt},
      {"no account and no stored metadata", true, R"({"access_token":"new","expires_in":60})",
       ChatGPTOAuthError::missingAccountID(), std::nullopt},
      {"undecodable answer", false, "[]", ChatGPTOAuthError::invalidTokenResponse(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The older items are cleared too, since the older-layout case leaves them behind and the next
    // case must not find them.
    store->deleteAll({std::string(CredentialAccount::kChatGPTOAuthCredential),
                      std::string(CredentialAccount::kChatGPTOAuthAccess),
                      std::string(CredentialAccount::kChatGPTOAuthRefresh),
                      std::string(CredentialAccount::kChatGPTOAuthMetadata)});
    if (c.olderLayoutOnly) {
      // Metadata that does not decode: no credential loads, but the refresh token is found.
      ASSERT_TRUE(store->setString("old", CredentialAccount::kChatGPTOAuthAccess));
      ASSERT_TRUE(store->setString("r", CredentialAccount::kChatGPTOAuthRefresh));
      ASSERT_TRUE(store->setString("{", CredentialAccount::kChatGPTOAuthMetadata));
    } else {
      storeCredential("old", "r", 10s, "acct");
    }
    // In the older-layout case this is nullopt, so the comparison after the error also proves that
    // no current credential was created.
    const auto before = stored();
    tokenServer->enqueue("/oauth/token", ScriptedResponse::json(c.answer));
    // The server lives through all cases and its count keeps growing, so each case compares with
    // the count taken just before its own call.
    auto requests = tokenServer->requestCount();
    auto token = service->validAccessToken();
    if (c.error) {
      try {
        env.wait(token, 5s);
        ADD_FAILURE() << "expected " << c.error->what();
      } catch (const ChatGPTOAuthError& error) {
        EXPECT_EQ(error, *c.error) << error.what();
      }
      EXPECT_EQ(stored(), before);
    } else {
      EXPECT_EQ(env.wait(token, 5s), c.written->accessToken);
      auto written = stored();
      ASSERT_TRUE(written);
      EXPECT_EQ(written->refreshToken, c.written->refreshToken);
      EXPECT_EQ(written->metadata.accountID, c.written->metadata.accountID);
      EXPECT_GT(written->metadata.expiresAt, platform::Runtime::clock().wallNow());
    }
    EXPECT_EQ(tokenServer->requestCount(), requests + 1);
    EXPECT_EQ(tokenServer->requests().back().body,
              "client_id=test_client&grant_type=refresh_token&refresh_token=r");
  }
}

}  // namespace
}  // namespace ondrel
