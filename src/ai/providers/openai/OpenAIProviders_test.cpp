/*
 * Checks the provider registration from the outside: the default host, a streamed answer through
 * the registered maker, and the ChatGPT account check. The streaming test runs against a local
 * server and an in-memory keychain, so it needs no real key. Makers, live checks and the app
 * credential store are registered globally, so each test sets up what it relies on before using
 * it.
 */
#include "ai/providers/openai/OpenAIProviders.h"

#include <gtest/gtest.h>

#include "ai/core/AIProviderAvailability.h"
#include "ai/core/AIStreamProviderFactory.h"
#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/providers/openai/ChatGPTOAuthRecords.h"
#include "platform/InMemoryKeychain.h"
#include "platform/URL.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "testing/ResponsesTestServer.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;

TEST(OpenAIProvidersTest, TheOpenAIAPIHasAUsableHostWithoutBuildSettings) {
  // An API key must be enough: the build's host is a real https address, not a blank to fill in.
  auto url = platform::URL::parse(OpenAIProviderEndpoints::build().openAIAPIBaseURL);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
}

TEST(OpenAIProvidersTest, TheRegisteredOpenAIMakerStreamsFromTheGivenServer) {
  platform::TestEnvironment env;
  auto keychain = std::make_shared<platform::InMemoryKeychain>();
  configureAppCredentialStore({"com.ondrel.Ondrel.Test", false, keychain});
  // The key is written through the same factory call the registered maker uses, so the service
  // made below finds it.
  ASSERT_TRUE(AIStreamProviderFactory::makeCredentialStore()->setString(
      "sk-test", CredentialAccount::kOpenAIAPIKey));
  auto server = testing::ResponsesTestServer::start();
  // The answer is queued before the request is sent, and in two pieces, so "Hello" comes out only
  // if the deltas are joined in order.
  server->enqueueEvents(testing::ResponsesTestServer::textAnswer({"Hel", "lo"}));
  registerOpenAIProviders({.openAIAPIBaseURL = server->baseUrl(), .chatGPTBackendBaseURL = ""});
  EXPECT_TRUE(AIStreamProviderFactory::hasConcreteProvider(AIProvider::codex));

  auto provider = AIStreamProviderFactory::makeProvider(
      AIProvider::openAIAPI, platform::UserDefaults::inMemory(), nullptr, false);
  AIStreamRequest request;
  request.input.request = "Hi";
  request.model = "openai:gpt-5.5";
  auto text = platform::spawn([provider, request]() -> platform::Task<std::string> {
    auto stream = provider->stream(request);
    std::string text;
    // The loop ends when the stream gives no further event; events other than text deltas are
    // passed over.
    while (auto event = co_await stream.next()) {
      if (auto* delta = std::get_if<AIStreamEvent::AssistantMessageDelta>(&event->payload)) {
        text += delta->text;
      }
    }
    co_return text;
  });
  EXPECT_EQ(env.wait(text, 5s), "Hello");
  EXPECT_EQ(server->http().requests().at(0).header("Authorization"), "Bearer sk-test");
}

TEST(OpenAIProvidersTest, TheChatGPTLiveCheckReadsTheGivenStoreAndOtherChecksStay) {
  AIProviderAvailability::LiveChecks others;
  // This check plays the part of another provider's and has to be registered first, or the test
  // could not show that it survives.
  others.xaiHasStoredCredential = [](std::shared_ptr<CredentialStoring>) { return true; };
  AIProviderAvailability::registerLiveChecks(others);
  // The braces pass blank endpoints, not the default argument; no provider is made here, so the
  // hosts are not used.
  registerOpenAIProviders({});

  auto checks = AIProviderAvailability::registeredLiveChecks();
  ASSERT_TRUE(checks.xaiHasStoredCredential);
  ASSERT_TRUE(checks.chatGPTStoredAccountID);
  auto store = std::make_shared<KeychainCredentialStore>(
      "com.ondrel.Ondrel.Test", true, std::make_shared<platform::InMemoryKeychain>(),
      std::make_shared<std::recursive_mutex>());
  // The empty store is asked first. The same check then finds "acct-9" after the write, which
  // shows that it reads the store at call time.
  EXPECT_EQ(checks.chatGPTStoredAccountID(store), std::nullopt);
  ChatGPTOAuthCredential credential{"a", "r", {platform::WallTime{}, "acct-9"}};
  ASSERT_TRUE(
      store->setString(encodeCredential(credential), CredentialAccount::kChatGPTOAuthCredential));
  EXPECT_EQ(checks.chatGPTStoredAccountID(store), "acct-9");
  // Leaves no live checks behind for tests that run later in the process.
  AIProviderAvailability::registerLiveChecks({});
}

}  // namespace
}  // namespace ondrel
