#include "ai/providers/openai/ChatGPTOAuthService.h"

#include <gtest/gtest.h>

#include "ai/core/KeychainCredentialStore.h"
#include "ai/providers/openai/ChatGPTOAuthLoopbackServer.h"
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

constexpr std::string_view kClaim = "https://api.example.test/auth";

class RecordingBrowser : public BrowserLauncher {
 public:
  bool open(const std::string& url) override {
    std::lock_guard guard(mutex);
    urls.push_back(url);
    return true;
  }
  std::vector<std::string> opened() {
    std::lock_guard guard(mutex);
    return urls;
  }
  std::mutex mutex;
  std::vector<std::string> urls;
};

std::string jwtFor(const std::string& accountID) {
  std::string json =
      R"({")" + std::string(kClaim) + R"(":{"chatgpt_account_id":")" + accountID + R"("}})";
  return "h." +
         platform::base64UrlEncode(
             std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size())) +
         ".s";
}

std::vector<std::pair<std::string, std::string>> queryItems(const std::string& url) {
  std::vector<std::pair<std::string, std::string>> items;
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

std::string formValue(const std::string& body, const std::string& name) {
  for (auto& [key, value] : queryItems("?" + body)) {
    if (key == name) return value;
  }
  return "";
}

class ChatGPTOAuthServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tokenServer = LoopbackHttpServer::start();
    store = std::make_shared<KeychainCredentialStore>(
        "com.ondrel.Ondrel.Test", true, std::make_shared<platform::InMemoryKeychain>(),
        std::make_shared<std::recursive_mutex>());
    service =
        ChatGPTOAuthService::make(store, platform::HttpClient::make(),
                                  ChatGPTOAuthConfiguration{.authBaseURL = tokenServer->baseUrl(),
                                                            .clientID = "test_client",
                                                            .accountClaimKey = std::string(kClaim),
                                                            .callbackPort = 0},
                                  browser, std::make_shared<OAuthCredentialCoordinator>());
  }

  std::string tokenJSON(const std::string& access, const std::string& account,
                        int expiresIn = 3600) {
    return R"({"access_token":")" + access + R"(","refresh_token":"refresh-)" + access +
           R"(","id_token":")" + jwtFor(account) + R"(","expires_in":)" +
           std::to_string(expiresIn) + "}";
  }

  // Plays the browser: waits for the authorize URL and requests the callback it redirects to.
  std::string completeBrowserStep(std::size_t index = 0, std::string code = "the-code") {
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
    auto reply = env.wait(client->data({.url = "http://127.0.0.1:" + port +
                                               "/auth/callback?code=" + code + "&state=" + state}),
                          5s);
    EXPECT_EQ(reply.body, ChatGPTOAuthLoopbackServer::kSuccessPage);
    return url;
  }

  std::optional<ChatGPTOAuthCredential> stored() {
    auto text = store->readString(CredentialAccount::kChatGPTOAuthCredential);
    if (!text || !*text) return std::nullopt;
    return decodeCredential(**text);
  }

  TestEnvironment env;
  std::unique_ptr<LoopbackHttpServer> tokenServer;
  std::shared_ptr<KeychainCredentialStore> store;
  std::shared_ptr<RecordingBrowser> browser = std::make_shared<RecordingBrowser>();
  std::shared_ptr<ChatGPTOAuthService> service;
  std::shared_ptr<platform::HttpClient> client = platform::HttpClient::make();
};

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
  EXPECT_EQ(codeChallenge(formValue(exchange.body, "code_verifier")), items[4].second);
  auto redirect = items[2].second;
  ASSERT_TRUE(redirect.starts_with("http://localhost:") && redirect.ends_with("/auth/callback"))
      << redirect;
  auto port = redirect.substr(17, redirect.size() - 17 - 14);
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
  backend->enqueueError(401, R"({"detail":"expired"})");
  backend->enqueueEvents(testing::ResponsesTestServer::textAnswer({"Hello"}));
  tokenServer->enqueue("/oauth/token",
                       ScriptedResponse::json(R"({"access_token":"second","expires_in":3600})"));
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

TEST_F(ChatGPTOAuthServiceTest, RefreshesATokenWithAtMost300SecondsLeft) {
  auto now = platform::Runtime::clock().wallNow();
  for (int left : {301, 300}) {
    SCOPED_TRACE(left);
    ChatGPTOAuthCredential credential{"stored", "r", {now + std::chrono::seconds(left), "acct"}};
    ASSERT_TRUE(
        store->setString(encodeCredential(credential), CredentialAccount::kChatGPTOAuthCredential));
    tokenServer->enqueue("/oauth/token",
                         ScriptedResponse::json(R"({"access_token":"new","expires_in":3600})"));
    EXPECT_EQ(env.wait(service->validAccessToken(), 5s), left == 301 ? "stored" : "new");
  }
  EXPECT_EQ(tokenServer->requestCount(), 1u);
}

TEST_F(ChatGPTOAuthServiceTest, ARejectedRefreshTokenDeletesEveryItem) {
  ChatGPTOAuthCredential credential{"old", "r", {platform::Runtime::clock().wallNow(), "acct"}};
  ASSERT_TRUE(
      store->setString(encodeCredential(credential), CredentialAccount::kChatGPTOAuthCredential));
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
  EXPECT_THROW(env.wait(service->validAccessToken(), 5s), ChatGPTOAuthError);
}

TEST_F(ChatGPTOAuthServiceTest, CancellingACommittedUnacknowledgedAttemptDeletesItsCredential) {
  tokenServer->enqueue("/oauth/token", ScriptedResponse::json(tokenJSON("first", "acct-7")));
  auto attempt = service->beginSignInAttempt();
  auto signIn = service->signIn(attempt);
  completeBrowserStep();
  env.wait(signIn, 5s);
  ASSERT_TRUE(stored());
  service->cancelSignIn(attempt);
  EXPECT_FALSE(stored());
}

TEST_F(ChatGPTOAuthServiceTest, ARetiredAttemptExchangesItsCodeButStoresNothing) {
  tokenServer->enqueue("/oauth/token", ScriptedResponse::json(tokenJSON("first", "acct-7")));
  auto attempt = service->beginSignInAttempt();
  auto signIn = service->signIn(attempt);
  ASSERT_TRUE(env.runUntil([&] { return !browser->opened().empty(); }, 5s));
  service->cancelSignIn(attempt);
  completeBrowserStep();
  EXPECT_THROW(env.wait(signIn, 5s), platform::CancellationError);
  EXPECT_EQ(tokenServer->requestCount(), 1u);
  EXPECT_FALSE(stored());
}

}  // namespace
}  // namespace ondrel
