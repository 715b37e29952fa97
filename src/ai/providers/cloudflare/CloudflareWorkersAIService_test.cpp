/*
 * Runs the Cloudflare provider against a scripted test server: a test queues replies, runs a turn
 * or a static call, then compares the events or error text with the requests the server recorded.
 * The fixture puts the account identifier into the user defaults, and turn tests store the token
 * themselves. The catalogue tests build on the same fixture but read the paged model list instead
 * of a turn. Recorded requests add up over a test, so the indexes and counts depend on the order
 * of its calls.
 */
#include "ai/providers/cloudflare/CloudflareWorkersAIService.h"

#include <gtest/gtest.h>

#include "ai/core/APIProviderTestSupport.h"
#include "ai/core/models/ProviderSettings.h"
#include "testing/WorkersAITestServer.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedResponse;
using testing::WorkersAITestServer;
using Service = CloudflareWorkersAIService;

// Same text as Service::kTestModelName, so replies scripted on its run path also serve the token
// check.
constexpr std::string_view kLlama = "@cf/meta/llama-3.2-1b-instruct";

class CloudflareWorkersAIServiceTest : public ::testing::Test,
                                       protected testing::APIProviderTestFixture {
 protected:
  // The blanks are deliberate: the server is started for "acct-1", so a turn reaches a scripted
  // path only when the provider trims the stored identifier.
  void SetUp() override { defaults->set(settings::kCloudflareWorkersAIAccountID, " acct-1 "); }
  void TearDown() override {
    // The registration outlives the fixture and holds this server's URL. Clearing it keeps a later
    // test from being given a provider for a server that is gone.
    AIStreamProviderFactory::registerConcreteProvider(AIProvider::cloudflareWorkersAI, nullptr);
  }
  // Bypasses the factory and with it the usage recording, so a usage event stays visible in the
  // consumed events.
  std::shared_ptr<Service> service() {
    return std::make_shared<Service>(defaults, store(), platform::HttpClient::make(),
                                     server->baseUrl());
  }
  std::unique_ptr<WorkersAITestServer> server = WorkersAITestServer::start("acct-1");
};

TEST_F(CloudflareWorkersAIServiceTest, ACatalogueModelAnswersThroughTheRunEndpointAndTheFactory) {
  // Blanks again: the Authorization header further down is expected to hold the bare "cf-token".
  storeKey("cloudflareWorkersAIAPIToken", " cf-token ");
  registerCloudflareWorkersAIProvider(server->baseUrl());
  server->enqueueRunAnswer(kLlama, "  Hello from the edge \n",
                           R"({"prompt_tokens":5,"completion_tokens":3,"total_tokens":8})");
  auto consumed = run(*factoryProvider(AIProvider::cloudflareWorkersAI),
                      request("cloudflare:" + std::string(kLlama)));
  ASSERT_TRUE(testing::completed(consumed)) << testing::failureText(consumed);
  // The factory's usage recording takes the usage event into the store.
  ASSERT_EQ(consumed.events.size(), 2u);
  // The scripted answer had two leading blanks and a trailing " \n"; the message event carries the
  // text without them.
  EXPECT_EQ(consumed.events[0], AIStreamEvent::assistantMessage("Hello from the edge"));
  EXPECT_EQ(usageBuckets().at(0).reportedTokens, 8);
  EXPECT_EQ(usageBuckets().at(0).inputTokens, 5);
  auto sent = server->http().requests().at(0);
  EXPECT_EQ(sent.path, server->runPath(kLlama));
  EXPECT_EQ(sent.header("Authorization"), "Bearer cf-token");
  auto body = testing::bodyOf(sent.body);
  // The run endpoint takes a single "prompt" where the chat endpoint takes "messages". A turn
  // sends no "max_tokens"; the token check below does.
  EXPECT_TRUE(body.contains("prompt"));
  EXPECT_FALSE(body.contains("max_tokens"));
}

TEST_F(CloudflareWorkersAIServiceTest, OtherModelsUseTheChatEndpoint) {
  storeKey("cloudflareWorkersAIAPIToken", "t");
  server->enqueueChatAnswer("Chat answer",
                            R"({"prompt_tokens":1,"completion_tokens":1,"total_tokens":2})");
  // "@hf/" also starts with "@" but is not "@cf/", so it has to go to the chat endpoint.
  auto consumed = run(*service(), request("cloudflare:@hf/some/model"));
  ASSERT_TRUE(testing::completed(consumed)) << testing::failureText(consumed);
  // Usage, message and completion: one event more than through the factory, where the recording
  // takes the usage event out.
  ASSERT_EQ(consumed.events.size(), 3u);
  EXPECT_TRUE(consumed.events[0].is<AIStreamEvent::UsageReported>());
  EXPECT_EQ(consumed.events[1], AIStreamEvent::assistantMessage("Chat answer"));
  auto sent = server->http().requests().at(0);
  EXPECT_EQ(sent.path, server->chatPath());
  auto body = testing::bodyOf(sent.body);
  EXPECT_EQ(*body.find("model"), JSONValue("@hf/some/model"));
  EXPECT_TRUE(body.contains("messages"));
}

TEST_F(CloudflareWorkersAIServiceTest, FailuresAreTyped) {
  storeKey("cloudflareWorkersAIAPIToken", "  ");
  // A token of blanks counts as a missing one.
  EXPECT_EQ(testing::failureText(run(*service(), request("cloudflare:@cf/x/y"))),
            "Add a Cloudflare API token in Settings first.");
  defaults->set(settings::kCloudflareWorkersAIAccountID, "  ");
  // Account and token are both blank now, and the account is the one reported: it is checked
  // before the token.
  EXPECT_EQ(testing::failureText(run(*service(), request("cloudflare:@cf/x/y"))),
            "Add a Cloudflare Account ID in Settings first.");
  defaults->set(settings::kCloudflareWorkersAIAccountID, "acct-1");
  storeKey("cloudflareWorkersAIAPIToken", "t");
  EXPECT_EQ(testing::failureText(run(*service(), request("cloudflare:  "))),
            "Choose a Cloudflare Workers AI model first.");
  EXPECT_EQ(server->http().requestCount(), 0u);

  server->enqueueError(server->runPath(kLlama), 403, "Authentication error");
  // The name comes without the "cloudflare:" prefix; a service called directly accepts the bare
  // form as well.
  EXPECT_EQ(testing::failureText(run(*service(), request(std::string(kLlama)))),
            "Cloudflare Workers AI returned status 403: Authentication error");
  // A body that is not JSON is shown as it stands after the status.
  server->http().enqueue(server->chatPath(), ScriptedResponse::text("upstream down", 500));
  EXPECT_EQ(testing::failureText(run(*service(), request("cloudflare:m/x"))),
            "Cloudflare Workers AI returned status 500: upstream down");
  server->http().enqueue(server->chatPath(), ScriptedResponse::json(R"({"choices":[]})"));
  EXPECT_EQ(testing::failureText(run(*service(), request("cloudflare:m/x"))),
            "Cloudflare Workers AI finished without returning an answer.");
  // An empty "response" is final: the "text" beside it is not taken as a substitute.
  server->http().enqueue(
      server->runPath(kLlama),
      ScriptedResponse::json(R"({"result":{"response":"","text":"t"},"errors":[]})"));
  EXPECT_EQ(testing::failureText(run(*service(), request(std::string(kLlama)))),
            "Cloudflare Workers AI finished without returning an answer.");
  // Unlike the envelope above, this one has no "errors". It is refused as undecodable although it
  // holds a text.
  server->http().enqueue(server->runPath(kLlama),
                         ScriptedResponse::json(R"({"result":{"response":"x"}})"));
  EXPECT_THROW(std::rethrow_exception(run(*service(), request(std::string(kLlama))).failure),
               ProviderReplyDecodingError);

  // A server error of a tool-free turn is retried on the clock.
  server->http().enqueue(server->chatPath(), ScriptedResponse::text("busy", 503));
  server->enqueueChatAnswer("later");
  AIStreamRequest turn = request("cloudflare:m/x");
  turn.transportRetryPolicy = AITransportRetryPolicy::interactive();
  auto task = testing::consumeStream(service()->stream(turn));
  // The clock may only be advanced once the retry has set its timer; moved earlier, the delay
  // would start after the jump and never run out.
  ASSERT_TRUE(env.runUntil([&] { return env.clock().pendingTimers() > 0; }));
  // Must cover the whole first retry delay, or the wait below would not end.
  env.advance(1300ms);
  EXPECT_TRUE(testing::completed(env.wait(task)));
}

TEST_F(CloudflareWorkersAIServiceTest, TheAccountIsOnePathSegment) {
  // Each "/", "?" and "#" of the account is percent-encoded, so the ".." parts are no path
  // segments of their own. The slashes of the model name stay, as they belong to the run path.
  auto url = Service::endpointURL("acct/../../x?y#z", kLlama, "https://api.example");
  ASSERT_TRUE(url);
  EXPECT_EQ(*url,
            "https://api.example/client/v4/accounts/acct%2F..%2F..%2Fx%3Fy%23z/ai/run/@cf/meta/"
            "llama-3.2-1b-instruct");
  // A blank model gives no URL at all, not one that ends in "run/".
  EXPECT_FALSE(Service::endpointURL("a", "  ", "https://api.example"));
}

TEST_F(CloudflareWorkersAIServiceTest, TheTokenCheckPostsOneTokenToTheTestModel) {
  // Gives the text of the exception, or "" when the check passed.
  auto check = [&](std::string account, std::string token) -> std::string {
    try {
      env.wait(Service::verifyAPIToken(std::move(account), std::move(token),
                                       platform::HttpClient::make(), server->baseUrl()));
    } catch (const std::exception& error) {
      return error.what();
    }
    return {};
  };
  EXPECT_EQ(check(" ", "t"), "Add a Cloudflare Account ID in Settings first.");
  EXPECT_EQ(check("acct-1", " "), "Add a Cloudflare API token in Settings first.");
  // The body is not JSON and the check still passes: a success status is enough.
  server->http().enqueue(server->runPath(kLlama), ScriptedResponse::text("whatever"));
  EXPECT_EQ(check("acct-1", "t"), "");
  // Index 0 is the accepted check, because the two blank inputs before it sent nothing.
  EXPECT_EQ(*testing::bodyOf(server->http().requests().at(0).body).find("max_tokens"),
            JSONValue(1));
  server->enqueueError(server->runPath(kLlama), 401, "Invalid API Token");
  EXPECT_EQ(check("acct-1", "t"), "Cloudflare Workers AI returned status 401: Invalid API Token");
}

// Account and token go straight into fetchModels here, so neither the stored settings nor a stored
// key plays a part.
class CloudflareCatalogueTest : public CloudflareWorkersAIServiceTest {
 protected:
  std::vector<CloudflareWorkersAIModelOption> fetch() {
    return env.wait(
        Service::fetchModels("acct-1", "t", platform::HttpClient::make(), server->baseUrl()));
  }
  // The range is half open: names(100, 100) gives model-100 to model-199.
  static std::vector<std::string> names(int from, int count) {
    std::vector<std::string> out;
    for (int i = from; i < from + count; ++i)
      out.push_back("@cf/vendor/model-" + std::to_string(i));
    return out;
  }
};

TEST_F(CloudflareCatalogueTest, PagesAreReadUntilTheLastAndDeduplicated) {
  server->serveCatalogue({names(0, 100), names(100, 100), names(200, 37)});
  auto models = fetch();
  // 100 + 100 + 37 models, no name twice.
  EXPECT_EQ(models.size(), 237u);
  EXPECT_EQ(server->http().requestCount(), 3u);
  // Pages count from 1, so the second request asks for page 2.
  EXPECT_EQ(server->http().requests().at(1).target, server->searchPath() + "?page=2&per_page=100");
  EXPECT_EQ(models[0].modelID, "cloudflare:@cf/vendor/model-0");
  EXPECT_EQ(models[0].displayName, "Model 0");

  // The extra argument 1 makes one full page the last: the count goes from 3 to 4. Without it, as
  // in the next test, a full page is followed by another request.
  server->serveCatalogue({names(0, 100)}, 1);
  EXPECT_EQ(fetch().size(), 100u);
  EXPECT_EQ(server->http().requestCount(), 4u);
}

TEST_F(CloudflareCatalogueTest, AServiceThatIgnoresPagingIsReadOnce) {
  // Every page answers the same 100 models: the second adds nothing new, so reading stops.
  server->serveCatalogue({names(0, 100)});
  EXPECT_EQ(fetch().size(), 100u);
  EXPECT_EQ(server->http().requestCount(), 2u);
}

TEST_F(CloudflareCatalogueTest, EntriesAndNamesFollowTheCatalogueRules) {
  // Five entries, three models. The first has a blank in its name and no slash in its id, so
  // "model" is used; the second has a URL as name, so the id nested in "properties" is found; the
  // third repeats the first; "solo" has no slash and is dropped.
  server->http().setHandler(server->searchPath(), [](const testing::RecordedRequest&) {
    return ScriptedResponse::json(R"({"result":[
      {"name":"has space","id":"1234-uuid","model":"@cf/meta/llama-3.2-1b-instruct"},
      {"name":"https://x.example/a/b","properties":{"inner":{"id":"acme/nested-8B"}}},
      {"name":"@cf/meta/llama-3.2-1b-instruct","display_name":"dup"},
      {"id":"solo"},
      {"name":"a/b-c","display_name":"  ","title":"Titled"}]})");
  });
  auto models = fetch();
  ASSERT_EQ(models.size(), 3u);
  // The first entry of a repeated model wins: the name is built from the identifier, not taken
  // from the later "dup".
  EXPECT_EQ(models[0], (CloudflareWorkersAIModelOption{"cloudflare:@cf/meta/llama-3.2-1b-instruct",
                                                       "Llama 3.2 1b Instruct"}));
  EXPECT_EQ(models[1].modelID, "cloudflare:acme/nested-8B");
  // Past the first character a word is lowercased, so "8B" becomes "8b".
  EXPECT_EQ(models[1].displayName, "Nested 8b");
  // The blank "display_name" is passed over for "title".
  EXPECT_EQ(models[2].displayName, "Titled");

  server->http().setHandler(server->searchPath(), [](const testing::RecordedRequest&) {
    return ScriptedResponse::json(R"({"result":[]})");
  });
  try {
    fetch();
    // Reached only when fetch() returns; without it a missing exception would pass unnoticed.
    ADD_FAILURE();
  } catch (const CloudflareWorkersAIServiceError& error) {
    EXPECT_STREQ(error.what(), "Cloudflare did not return any Workers AI models.");
  }
  EXPECT_EQ(Service::displayName(""), "");
  // Prefix and vendor path are dropped, the hyphens become blanks.
  EXPECT_EQ(Service::displayName("cloudflare:@cf/x/model-2024-7b"), "Model 2024 7b");
}

}  // namespace
}  // namespace ondrel
