/*
 * Checks the connection's sign-in, cancellation and sign-out paths by driving its tasks step by
 * step on a test executor. The ChatGPT side uses the real service with a loopback token server, an
 * in-memory keychain and a recording browser, while the xAI side uses a fake whose sign-ins stay
 * suspended until a test resumes them. Tests first run the executor until a sign-in has reached
 * its page or continuation, and only then cancel or complete it. The fixture counts change
 * notifications, and most paths let the executor go idle before comparing that count.
 */
#include "ai/providers/openai/AIAccountConnection.h"

#include <gtest/gtest.h>

#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/providers/openai/SignInTestSupport.h"
#include "platform/Crypto.h"
#include "platform/InMemoryKeychain.h"
#include "platform/NotificationCenter.h"
#include "platform/async/Continuation.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/Workspace.h"
#include "testing/LoopbackHttpServer.h"

namespace ondrel {
namespace {

using platform::TestEnvironment;
using testing::LoopbackHttpServer;
using testing::ScriptedResponse;
using namespace std::chrono_literals;

constexpr std::string_view kClaim = testing::kTestAccountClaim;
using testing::jwtFor;
using testing::RecordingBrowser;

// Entries at the same index in deviceCodeHandlers and pending belong to the same signIn call.
// Attempt numbers start at one and the indexes at zero, so the first attempt is "xai-1" with
// pending[0].
class FakeXAIService : public XAIAccountAuthenticating {
 public:
  bool hasStoredCredential() override {
    if (failRead) throw std::runtime_error("The keychain is locked.");
    return stored;
  }
  std::string beginSignInAttempt() override { return "xai-" + std::to_string(++begun); }
  platform::Task<XAIAccountInfo> signIn(
      std::string attemptID, std::function<void(XAIDeviceCodeInfo)> onDeviceCode) override {
    // Handlers are kept after their attempt ends, which lets a test deliver a late code.
    deviceCodeHandlers.push_back(std::move(onDeviceCode));
    co_return co_await platform::withContinuation<XAIAccountInfo>(
        [this](platform::Continuation<XAIAccountInfo> c) { pending.push_back(c); });
  }
  void cancelSignIn(const std::string&) override {
    // Ends the newest sign-in whatever identifier is passed. A test must therefore wait until
    // signIn has added its continuation before it cancels.
    pending.back().resumeThrowing(XAIOAuthError::cancelled());
  }
  void signOut() override { stored = false; }
  void clearSignInCredentialOwner(const std::string& attemptID) override {
    clearedOwners.push_back(attemptID);
  }
  std::mutex& refreshLock() override { return lock; }

  // Atomic because the connection reads the stored state on a background thread while the test
  // sets these from its own.
  std::atomic<bool> stored = false;
  std::atomic<bool> failRead = false;
  int begun = 0;
  std::vector<std::function<void(XAIDeviceCodeInfo)>> deviceCodeHandlers;
  std::vector<platform::Continuation<XAIAccountInfo>> pending;
  std::vector<std::string> clearedOwners;
  std::mutex lock;
};

// Returns the text after the first "name=" without percent-decoding, or an empty string if there
// is none. In "?code=c&state=ab", asking for "state" gives "ab": no '&' follows, so the length is
// oversized and substr stops at the end of the string.
std::string queryValue(const std::string& url, const std::string& name) {
  auto start = url.find(name + "=");
  if (start == std::string::npos) return "";
  start += name.size() + 1;
  return url.substr(start, url.find('&', start) - start);
}

// The account identifier appears only inside the id_token, so the service has to read it from that
// token's claim.
std::string tokenJSON(const std::string& accountID) {
  return R"({"access_token":"a","refresh_token":"r","id_token":")" + jwtFor(accountID) +
         R"(","expires_in":3600})";
}

// Every varying field derives from the user code, so two calls with the same code build equal
// values and the expected page address is known.
XAIDeviceCodeInfo deviceCode(std::string userCode) {
  return {userCode, "https://verify.example.test/" + userCode, 5, {}, "device-" + userCode};
}

class AIAccountConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The workspace is shared by the whole process, so pages opened by an earlier test would
    // otherwise be counted here.
    platform::Workspace::shared().reset();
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
    connection = AIAccountConnection::make(service, xai);
    observer = platform::NotificationCenter::defaultCenter()->addObserver(
        std::string(kAIAccountConnectionChangedNotification),
        [this](const platform::Notification& note) {
          // any_cast throws on any other type, so this also pins down the type the notification
          // carries.
          auto sender = std::any_cast<std::shared_ptr<AIAccountConnection>>(note.object);
          EXPECT_EQ(sender, connection);
          ++notifications;
        });
  }

  void storeAccount(const std::string& accountID) {
    // Expires an hour after the test clock's current time, so the stored credential is not already
    // out of date.
    ChatGPTOAuthCredential credential{
        "access", "refresh", {platform::Runtime::clock().wallNow() + 1h, accountID}};
    ASSERT_TRUE(
        store->setString(encodeCredential(credential), CredentialAccount::kChatGPTOAuthCredential));
  }

  // Plays the browser for the sign-in whose authorize page was opened at `index`.
  void completeBrowserStep(std::size_t index = 0) {
    ASSERT_TRUE(env.runUntil([&] { return browser->opened().size() > index; }, 5s));
    auto url = browser->opened().at(index);
    auto redirect = queryValue(url, "redirect_uri");
    auto port = redirect.substr(std::string("http://localhost:").size());
    port = port.substr(0, port.find('/'));
    // Sends back the state from the authorize page, tying the callback to that sign-in. The wait
    // covers only the browser's request, so tests await the sign-in task separately.
    env.wait(client->data({.url = "http://127.0.0.1:" + port +
                                  "/auth/callback?code=c&state=" + queryValue(url, "state")}),
             5s);
  }

  // Declared first and so destroyed last, after the services and the connection that run on it.
  TestEnvironment env;
  std::unique_ptr<LoopbackHttpServer> tokenServer;
  std::shared_ptr<KeychainCredentialStore> store;
  std::shared_ptr<RecordingBrowser> browser = std::make_shared<RecordingBrowser>();
  std::shared_ptr<ChatGPTOAuthService> service;
  std::shared_ptr<FakeXAIService> xai = std::make_shared<FakeXAIService>();
  std::shared_ptr<AIAccountConnection> connection;
  std::shared_ptr<platform::HttpClient> client = platform::HttpClient::make();
  platform::NotificationCenter::Token observer;
  int notifications = 0;
};

TEST_F(AIAccountConnectionTest, ChatGPTSignInShowsTheAccountAndRefusesASecondAttemptMeanwhile) {
  tokenServer->enqueue("/oauth/token", ScriptedResponse::json(tokenJSON("acct-7")));
  auto first = connection->signInWithChatGPT();
  // Once the page has opened, the first attempt is recorded and suspended, so the second call
  // meets the busy flag.
  ASSERT_TRUE(env.runUntil([&] { return !browser->opened().empty(); }, 5s));
  EXPECT_TRUE(connection->isSigningInWithChatGPT.peek());
  EXPECT_FALSE(env.wait(connection->signInWithChatGPT()));
  completeBrowserStep();
  EXPECT_TRUE(env.wait(first, 5s));
  env.runUntilIdle();

  EXPECT_EQ(connection->chatGPTAccountID.peek(), "acct-7");
  EXPECT_TRUE(connection->isChatGPTSignedIn());
  EXPECT_FALSE(connection->isSigningInWithChatGPT.peek());
  EXPECT_EQ(connection->chatGPTSignInAttemptID(), std::nullopt);
  // The refused call opened no page of its own.
  EXPECT_EQ(browser->opened().size(), 1u);
  EXPECT_EQ(notifications, 1);
  // Acknowledged: a later cancellation no longer removes the new credential.
  EXPECT_EQ(service->storedAccountID(), "acct-7");
}

TEST_F(AIAccountConnectionTest, CancellingANewChatGPTSignInKeepsTheAccountThatIsStillSignedIn) {
  storeAccount("acct-old");
  env.wait(connection->refreshChatGPTSignedInState());
  ASSERT_EQ(connection->chatGPTAccountID.peek(), "acct-old");

  auto signIn = connection->signInWithChatGPT();
  ASSERT_TRUE(env.runUntil([&] { return !browser->opened().empty(); }, 5s));
  // The cancellation returns true and retires the attempt while the browser step is still
  // outstanding.
  EXPECT_TRUE(env.wait(connection->cancelChatGPTSignIn(), 5s));
  EXPECT_EQ(connection->chatGPTAccountID.peek(), "acct-old");
  // The retired attempt still finishes in the browser; its result is dropped.
  tokenServer->enqueue("/oauth/token", ScriptedResponse::json(tokenJSON("acct-new")));
  completeBrowserStep();
  // The sign-in resumes to find its identifier gone and returns false before touching the account
  // or the error.
  EXPECT_FALSE(env.wait(signIn, 5s));
  env.runUntilIdle();

  EXPECT_EQ(connection->chatGPTAccountID.peek(), "acct-old");
  EXPECT_EQ(connection->chatGPTError.peek(), "");
  EXPECT_FALSE(connection->isSigningInWithChatGPT.peek());
  // The one notification comes from the cancellation; the dropped sign-in posts none.
  EXPECT_EQ(notifications, 1);
}

// signOutChatGPT cancels the running attempt, which posts once, and then signs out, which posts
// again. The late token response for "acct-new" must bring back neither the shown account nor a
// stored one.
TEST_F(AIAccountConnectionTest, ChatGPTSignOutDuringASignInPostsTwiceAndForgetsTheAccount) {
  storeAccount("acct-old");
  auto signIn = connection->signInWithChatGPT();
  ASSERT_TRUE(env.runUntil([&] { return !browser->opened().empty(); }, 5s));
  EXPECT_TRUE(env.wait(connection->signOutChatGPT(), 5s));
  tokenServer->enqueue("/oauth/token", ScriptedResponse::json(tokenJSON("acct-new")));
  completeBrowserStep();
  EXPECT_FALSE(env.wait(signIn, 5s));
  env.runUntilIdle();

  EXPECT_EQ(connection->chatGPTAccountID.peek(), std::nullopt);
  EXPECT_EQ(service->storedAccountID(), std::nullopt);
  EXPECT_EQ(notifications, 2);
}

TEST_F(AIAccountConnectionTest, CancellingWithoutARunningAttemptChangesNothingAndPostsNothing) {
  // Stands for a sheet left open by a failed attempt: cancelling closes it although no attempt is
  // recorded.
  connection->isPresentingXAISignInSheet.set(true);
  EXPECT_TRUE(env.wait(connection->cancelChatGPTSignIn()));
  EXPECT_TRUE(env.wait(connection->cancelXAISignIn()));
  env.runUntilIdle();
  EXPECT_FALSE(connection->isPresentingXAISignInSheet.peek());
  EXPECT_EQ(connection->chatGPTCancellationAttemptID(), std::nullopt);
  EXPECT_EQ(notifications, 0);
}

TEST_F(AIAccountConnectionTest, WritingAnEqualValueDoesNotNotify) {
  const auto before = connection->chatGPTError.announcementCount();
  // The error starts out as an empty string, so this writes an equal value and the count must not
  // move.
  connection->chatGPTError.set("");
  EXPECT_EQ(connection->chatGPTError.announcementCount(), before);
  connection->xaiDeviceCode.set(deviceCode("ABCD"));
  const auto after = connection->xaiDeviceCode.announcementCount();
  // A separately built but equal device code, so the comparison is by value and not by identity.
  connection->xaiDeviceCode.set(deviceCode("ABCD"));
  EXPECT_EQ(connection->xaiDeviceCode.announcementCount(), after);
}

TEST_F(AIAccountConnectionTest, BlankAccountIdentifiersDoNotCountAsSignedIn) {
  connection->chatGPTAccountID.set(" \n\t ");
  EXPECT_FALSE(connection->isChatGPTSignedIn());
  // Surrounding spaces do not matter as long as something other than whitespace remains.
  connection->chatGPTAccountID.set("  acct ");
  EXPECT_TRUE(connection->isChatGPTSignedIn());
}

TEST_F(AIAccountConnectionTest, XAISignInShowsTheCodeOpensThePageAndSignsIn) {
  // Nothing to open or copy before a code arrives.
  auto& pasteboard = platform::Pasteboard::general();
  pasteboard.clearContents();
  // A known text on the pasteboard reveals both an unwanted copy and an unwanted clearing.
  pasteboard.setString("before", platform::Pasteboard::kString);
  connection->copyXAIUserCode();
  connection->openXAIVerificationPage();
  EXPECT_EQ(pasteboard.string(platform::Pasteboard::kString), "before");
  EXPECT_TRUE(platform::Workspace::shared().openedURLs().empty());

  auto signIn = connection->signInWithXAI();
  ASSERT_TRUE(env.runUntil([&] { return xai->pending.size() == 1; }, 5s));
  EXPECT_TRUE(connection->isPresentingXAISignInSheet.peek());
  // Calls the handler from another thread, as a service may. The join makes sure the hop to the
  // main executor is queued before the executor is run until idle.
  std::thread([handler = xai->deviceCodeHandlers[0]] { handler(deviceCode("WXYZ")); }).join();
  env.runUntilIdle();
  EXPECT_EQ(connection->xaiDeviceCode.peek(), deviceCode("WXYZ"));
  EXPECT_EQ(platform::Workspace::shared().openedURLs(),
            std::vector<std::string>{"https://verify.example.test/WXYZ"});
  connection->copyXAIUserCode();
  EXPECT_EQ(pasteboard.string(platform::Pasteboard::kString), "WXYZ");

  xai->pending[0].resume(XAIAccountInfo{});
  EXPECT_TRUE(env.wait(signIn));
  env.runUntilIdle();
  EXPECT_TRUE(connection->isXAISignedIn.peek());
  EXPECT_FALSE(connection->isPresentingXAISignInSheet.peek());
  EXPECT_EQ(connection->xaiDeviceCode.peek(), std::nullopt);
  // The first attempt gave up its ownership of the credential exactly once.
  EXPECT_EQ(xai->clearedOwners, std::vector<std::string>{"xai-1"});
  EXPECT_EQ(notifications, 1);
}

TEST_F(AIAccountConnectionTest, AFailedXAISignInKeepsTheSheetAndALateCodeOfItIsIgnored) {
  auto first = connection->signInWithXAI();
  ASSERT_TRUE(env.runUntil([&] { return xai->pending.size() == 1; }, 5s));
  xai->deviceCodeHandlers[0](deviceCode("OLD1"));
  env.runUntilIdle();
  // An ordinary runtime_error is not a cancellation, so the sign-in takes the failure path: the
  // sheet and code stay, the stored state is read again, and the message is put back after that
  // read.
  xai->pending[0].resumeThrowing(std::runtime_error("The device code expired."));
  EXPECT_FALSE(env.wait(first));
  EXPECT_TRUE(connection->isPresentingXAISignInSheet.peek());
  EXPECT_EQ(connection->xaiDeviceCode.peek(), deviceCode("OLD1"));
  EXPECT_EQ(connection->xaiError.peek(), "The device code expired.");
  EXPECT_FALSE(connection->isSigningInWithXAI.peek());
  // Closing the sheet the way a view would must not start or revive an attempt.
  connection->isPresentingXAISignInSheet.set(false);
  EXPECT_FALSE(connection->isSigningInWithXAI.peek());

  auto second = connection->signInWithXAI();
  ASSERT_TRUE(env.runUntil([&] { return xai->pending.size() == 2; }, 5s));
  const auto opened = platform::Workspace::shared().openedURLs().size();
  // The handler belongs to "xai-1" while "xai-2" is recorded, so the code is dropped on the main
  // executor. The shown code stays empty because the second sign-in cleared "OLD1", and the number
  // of opened pages does not grow.
  xai->deviceCodeHandlers[0](deviceCode("OLD2"));
  env.runUntilIdle();
  EXPECT_EQ(connection->xaiDeviceCode.peek(), std::nullopt);
  EXPECT_EQ(platform::Workspace::shared().openedURLs().size(), opened);
  EXPECT_EQ(notifications, 0);
  // Ends the second sign-in, whose task would otherwise still be suspended when the fixture is
  // torn down.
  EXPECT_TRUE(env.wait(connection->cancelXAISignIn()));
  EXPECT_FALSE(env.wait(second));
}

TEST_F(AIAccountConnectionTest, CancellingANewXAISignInKeepsTheStoredAccountSignedIn) {
  // The fake's cancellation leaves this flag alone, so the read after cancelling finds the earlier
  // credential and the account stays signed in.
  xai->stored = true;
  EXPECT_TRUE(env.wait(connection->refreshXAISignedInState()));
  auto signIn = connection->signInWithXAI();
  ASSERT_TRUE(env.runUntil([&] { return xai->pending.size() == 1; }, 5s));
  EXPECT_TRUE(env.wait(connection->cancelXAISignIn()));
  EXPECT_FALSE(env.wait(signIn));
  env.runUntilIdle();
  EXPECT_TRUE(connection->isXAISignedIn.peek());
  EXPECT_FALSE(connection->isPresentingXAISignInSheet.peek());
  EXPECT_EQ(connection->xaiError.peek(), "");
  EXPECT_EQ(notifications, 1);
}

TEST_F(AIAccountConnectionTest, AnUnreadableXAIKeychainShowsTheFailure) {
  // Starts as signed in, so the check below proves that the failed read clears the flag.
  connection->isXAISignedIn.set(true);
  xai->failRead = true;
  EXPECT_FALSE(env.wait(connection->refreshXAISignedInState()));
  EXPECT_FALSE(connection->isXAISignedIn.peek());
  EXPECT_EQ(connection->xaiError.peek(), "The keychain is locked.");
}

}  // namespace
}  // namespace ondrel
