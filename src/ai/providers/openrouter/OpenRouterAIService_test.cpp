/*
 * Drives the service against loopback servers that play OpenRouter, so requests and replies pass
 * through the real HTTP client. OpenRouterAIServiceTest covers turns: it queues scripted replies,
 * runs a turn, then checks the events and the request that the server recorded.
 * OpenRouterCatalogueTest does the same for the model list and the key check. Replies are queued
 * before the call that takes them, so the steps within a test depend on their order.
 */
#include "ai/providers/openrouter/OpenRouterAIService.h"

#include <gtest/gtest.h>

#include "ai/core/APIProviderTestSupport.h"
#include "ai/core/models/ProviderSettings.h"
#include "testing/ChatCompletionsTestServer.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using testing::ChatCompletionsTestServer;
using testing::ScriptedResponse;
using Reply = ChatCompletionsTestServer::Reply;

// A server-sent event ends with a blank line, hence the two newlines.
std::string event(const std::string& json) { return "data: " + json + "\n\n"; }

class OpenRouterAIServiceTest : public ::testing::Test, protected testing::APIProviderTestFixture {
 protected:
  void SetUp() override { server = ChatCompletionsTestServer::start("/api/v1/chat/completions"); }
  void TearDown() override {
    // The registration is static and would outlive the test, still pointing at a server that is
    // gone. Registering null replaces it.
    AIStreamProviderFactory::registerConcreteProvider(AIProvider::openRouter, nullptr);
  }
  // Builds a fresh service each time, around the factory, over the fixture's defaults and key
  // store. A key stored between two calls is therefore seen by the second.
  std::shared_ptr<OpenRouterAIService> service() {
    return std::make_shared<OpenRouterAIService>(defaults, notesQuery, store(),
                                                 platform::HttpClient::make(), server->baseUrl());
  }
  std::unique_ptr<ChatCompletionsTestServer> server;
};

TEST_F(OpenRouterAIServiceTest, AStreamedTurnYieldsTextCitationsAndUsageThroughTheFactory) {
  storeKey("openRouterAIAPIKey", " sk-or \n");
  registerOpenRouterProvider({server->baseUrl(), "https://ondrel.example"});
  // Four citations must become two sources: the second address equals the first once utm_source is
  // ignored, and the ftp address is not a web page. The text after [DONE] must not reach the
  // answer.
  server->enqueueEvents(std::vector<std::string>{
      event(R"({"choices":[{"delta":{"content":"See "}}]})"),
      event(
          R"({"choices":[{"delta":{"content":"this","annotations":[{"type":"url_citation","url_citation":{"url":"https://example.com/a?utm_source=x","title":" A page ","content":"About a"}}]}}]})"),
      event(
          R"({"choices":[{"delta":{"annotations":[{"type":"url_citation","url":"https://example.com/a"},{"type":"url_citation","url":"ftp://x.example"},{"type":"url_citation","url":"https://www.other.example/b"}]}}]})"),
      event(R"({"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":2,"total_tokens":5}})"),
      "data: [DONE]\n\n", event(R"({"choices":[{"delta":{"content":"ignored"}}]})")});
  AIStreamRequest turn = request("openrouter:openrouter/auto");
  turn.webSearchMode = AIWebSearchMode::autoMode;
  auto consumed = run(*factoryProvider(AIProvider::openRouter), turn);
  ASSERT_TRUE(testing::completed(consumed)) << testing::failureText(consumed);
  EXPECT_EQ(testing::answerText(consumed.events), "See this");
  std::vector<ChatMessage::WebSearchSource> sources;
  for (const auto& e : consumed.events)
    if (const auto* found = e.as<AIStreamEvent::WebSourcesDiscovered>())
      sources.insert(sources.end(), found->sources.begin(), found->sources.end());
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].title, "A page");
  EXPECT_EQ(sources[0].description, "About a");
  EXPECT_EQ(sources[1].title, "other.example");
  EXPECT_EQ(usageBuckets().at(0).reportedTokens, 5);

  auto sent = server->http().requests().at(0);
  EXPECT_EQ(sent.header("Authorization"), "Bearer sk-or");
  auto body = testing::bodyOf(sent.body);
  EXPECT_EQ(*body.find("model"), JSONValue("openrouter/auto"));
  const auto& tools = *body.find("tools")->asArray();
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(*tools[0].member("type"), JSONValue("openrouter:web_search"));
  // Auto mode offers the search but leaves its use to the model.
  EXPECT_FALSE(body.contains("tool_choice"));
}

TEST_F(OpenRouterAIServiceTest, ServerToolsAndOutputLimitFollowTheRequest) {
  storeKey("openRouterAIAPIKey", "k");
  // makeRequest only builds the request, so no key is read, no reply is queued and nothing is
  // sent.
  auto provider = service();
  AIStreamRequest turn = request("openrouter:openrouter/auto");
  turn.webSearchMode = AIWebSearchMode::on;
  turn.webFetchMode = AIWebFetchMode::providerNative;
  auto body = testing::bodyOf(provider->makeRequest(turn, "k").body);
  // Search is added before page reading, so the fetch tool is at index 1.
  const auto& tools = *body.find("tools")->asArray();
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(*tools[1].member("type"), JSONValue("openrouter:web_fetch"));
  EXPECT_EQ(*tools[1].member("parameters")->member("max_content_tokens"), JSONValue(5000));
  EXPECT_EQ(*body.find("tool_choice"), JSONValue("required"));
  turn.webSearchMode = AIWebSearchMode::off;
  turn.webFetchMode = AIWebFetchMode::off;
  body = testing::bodyOf(provider->makeRequest(turn, "k").body);
  EXPECT_FALSE(body.contains("tools"));
  EXPECT_FALSE(body.contains("tool_choice"));
  // The leading space hides the prefix from the check, which runs before trimming; trimming then
  // removes only the space.
  AIStreamRequest spaced = request(" openrouter:openrouter/auto");
  EXPECT_EQ(*testing::bodyOf(provider->makeRequest(spaced, "k").body).find("model"),
            JSONValue("openrouter:openrouter/auto"));
}

TEST_F(OpenRouterAIServiceTest, FailuresAreTyped) {
  // No key is stored yet, so the turn ends before a request and needs no queued reply.
  EXPECT_EQ(testing::failureText(run(*service(), request("openrouter:x/y"))),
            "Add an OpenRouter API key in Settings first.");
  storeKey("openRouterAIAPIKey", "k");
  server->enqueueError(402, "Insufficient credits");
  EXPECT_EQ(testing::failureText(run(*service(), request("openrouter:x/y"))),
            "OpenRouter returned status 402: Insufficient credits");
  server->enqueueEvents({"data: [DONE]\n\n"});
  EXPECT_EQ(testing::failureText(run(*service(), request("openrouter:x/y"))),
            "OpenRouter finished without returning an answer.");
  // The service's mid-stream error after text ends the turn as failed.
  server->enqueueEvents(
      {event(R"({"choices":[{"delta":{"content":"Half"}}]})"),
       event(
           R"({"error":{"code":502,"message":"Provider disconnected"},"choices":[{"delta":{"content":""},"finish_reason":"error"}]})"),
       "data: [DONE]\n\n"});
  // The second chunk carries a finish_reason beside its error. The error must win, and the text
  // yielded before it stays with the consumer.
  auto cut = run(*service(), request("openrouter:x/y"));
  EXPECT_EQ(testing::failureText(cut), "OpenRouter returned an error: Provider disconnected");
  EXPECT_EQ(testing::answerText(cut.events), "Half");

  server->enqueueError(429, "slow down");
  server->enqueue(Reply{.textPieces = {"ok"}});
  AIStreamRequest retried = request("openrouter:x/y");
  retried.transportRetryPolicy = AITransportRetryPolicy::interactive();
  auto task = testing::consumeStream(service()->stream(retried));
  // The 429 must have started the retry timer before the test clock moves; advancing earlier would
  // leave the whole delay still to run. The 1300 ms have to cover the first delay of the
  // interactive policy.
  ASSERT_TRUE(env.runUntil([&] { return env.clock().pendingTimers() > 0; }));
  env.advance(1300ms);
  EXPECT_TRUE(testing::completed(env.wait(task)));
}

TEST_F(OpenRouterAIServiceTest, TheNotesToolIsOfferedOnlyToModelsKnownToCallTools) {
  storeKey("openRouterAIAPIKey", "k");
  offerNotes();
  AIStreamRequest turn = request("openrouter:tools/model");
  turn.allowsLocalNotesQuery = true;
  // Nothing is recorded about this model yet, so it counts as unable to call tools, and the turn
  // goes direct although notes are offered and allowed.
  server->enqueue(Reply{.textPieces = {"direct"}});
  ASSERT_TRUE(testing::completed(run(*service(), turn)));
  EXPECT_FALSE(testing::bodyOf(server->http().requests().back().body).contains("tools"));

  // Keyed by the full identifier with its prefix, the same string that run looks up from
  // request.model.
  saveOpenRouterToolCallingSupport({{"openrouter:tools/model", true}}, *defaults);
  // One turn takes two replies: the first asks for query_notes, the second answers from the
  // result. The last recorded request is therefore the follow-up.
  server->enqueue(Reply{.toolCalls = {{"c1", "query_notes", R"({"mode":"count","query":"tax"})"}},
                        .finishReason = "tool_calls"});
  server->enqueue(Reply{.textPieces = {"3 notes"}});
  auto consumed = run(*service(), turn);
  ASSERT_TRUE(testing::completed(consumed)) << testing::failureText(consumed);
  EXPECT_EQ(testing::answerText(consumed.events), "3 notes");
  auto followUp = testing::bodyOf(server->http().requests().back().body);
  // OpenRouter keeps the tool declared, with nothing left to call.
  EXPECT_TRUE(followUp.contains("tools"));
  EXPECT_EQ(*followUp.find("tool_choice"), JSONValue("none"));
}

class OpenRouterCatalogueTest : public ::testing::Test {
 protected:
  // Returns the error text, or an empty string on success, so one comparison covers both outcomes.
  std::string failure(platform::Task<void> task) {
    try {
      env.wait(task);
    } catch (const std::exception& error) {
      return error.what();
    }
    return {};
  }
  platform::TestEnvironment env;
  std::unique_ptr<testing::LoopbackHttpServer> server = testing::LoopbackHttpServer::start();
};

// Five entries leave two: "openrouter:a/one" repeats "a/one", "b/pic" gives only images, and the
// last identifier is blank.
TEST_F(OpenRouterCatalogueTest, TextModelsWithToolSupportAndLimits) {
  server->enqueue("/api/v1/models", ScriptedResponse::json(R"({"data":[
    {"id":"a/one","name":"One","architecture":{"output_modalities":["text","image"]},
     "supported_parameters":["tools","tool_choice"],"context_length":32768,
     "top_provider":{"max_completion_tokens":8192}},
    {"id":"openrouter:a/one","name":"Dup"},
    {"id":"b/pic","name":"Pic","architecture":{"output_modalities":["image"]}},
    {"id":"c/two","name":"  ","supported_parameters":["tools"]},
    {"id":"  ","name":"Blank"}]})"));
  auto options =
      env.wait(OpenRouterAIService::fetchModels(platform::HttpClient::make(), server->baseUrl()));
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[0], (OpenRouterAIModelOption{"openrouter:a/one", "One", true, {32768, 8192}}));
  EXPECT_EQ(options[1].modelID, "openrouter:c/two");
  // The given name is only spaces, so the fallback made from the identifier must fill it.
  EXPECT_FALSE(options[1].displayName.empty());
  // "tools" without "tool_choice" counts as no support, not as unknown.
  EXPECT_EQ(options[1].supportsToolCalling, false);
  EXPECT_EQ(options[1].metadata, AIModelCatalogMetadata{});

  // The missing name fails the whole catalogue, but only after the request was made, so its
  // Authorization header can still be checked below.
  server->enqueue("/api/v1/models", ScriptedResponse::json(R"({"data":[{"id":"x"}]})"));
  EXPECT_THROW(env.wait(OpenRouterAIService::fetchModels("k", platform::HttpClient::make(),
                                                         server->baseUrl())),
               ProviderReplyDecodingError);
  EXPECT_EQ(server->requests().back().header("Authorization"), "Bearer k");
  // Well formed but empty, so the service's own error is expected here and not a decoding error.
  server->enqueue("/api/v1/models", ScriptedResponse::json(R"({"data":[]})"));
  EXPECT_THROW(
      env.wait(OpenRouterAIService::fetchModels(platform::HttpClient::make(), server->baseUrl())),
      OpenRouterAIServiceError);
}

TEST_F(OpenRouterCatalogueTest, TheKeyCheckSendsItsHeadersAndJudgesByStatus) {
  const OpenRouterEndpoints endpoints{server->baseUrl(), "https://ondrel.example"};
  server->enqueue("/api/v1/key", ScriptedResponse::json(R"({"data":{}})"));
  // The null session is allowed, and the empty result means that the key was accepted. The spaces
  // and newline around it must not reach the header.
  EXPECT_EQ(failure(OpenRouterAIService::verifyAPIKey(" sk \n", nullptr, endpoints)), "");
  auto sent = server->requests().at(0);
  EXPECT_EQ(sent.header("X-Api-Key"), "sk");
  EXPECT_EQ(sent.header("HTTP-Referer"), "https://ondrel.example");
  EXPECT_EQ(sent.header("X-OpenRouter-Title"), "Ondrel");
  EXPECT_EQ(sent.header("Accept"), "application/json");
  server->enqueue("/api/v1/key", ScriptedResponse::json(
                                     R"({"error":{"message":"No auth credentials found"}})", 401));
  EXPECT_EQ(failure(OpenRouterAIService::verifyAPIKey("sk", nullptr, endpoints)),
            "OpenRouter returned status 401: No auth credentials found");
  EXPECT_EQ(failure(OpenRouterAIService::verifyAPIKey("   ", nullptr, endpoints)),
            "Add an OpenRouter API key in Settings first.");
  // Three checks but two requests: the blank key is refused before anything is sent.
  EXPECT_EQ(server->requestCount(), 2u);
}

}  // namespace
}  // namespace ondrel
