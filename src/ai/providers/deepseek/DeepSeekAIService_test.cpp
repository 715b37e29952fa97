/*
 * Runs the DeepSeek provider against two scripted servers, one for chat completions and one for
 * the responses protocol, and checks both the requests sent and the events that come back. A turn
 * test stores a key, queues the replies, starts the turn and then reads the recorded request or
 * the collected events. Replies have to be queued before the turn that uses them. The base URL
 * given to the provider must belong to the server for the road its model takes, because nothing
 * else links the two. The mapping and attachment rules are static functions and are called without
 * a server.
 */
#include "ai/providers/deepseek/DeepSeekAIService.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ai/core/APIProviderTestSupport.h"
#include "testing/ChatCompletionsTestServer.h"
#include "testing/MainExecutorWatchedFile.h"
#include "testing/ResponsesTestServer.h"
#include "testing/TestImages.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using testing::ChatCompletionsTestServer;
using Reply = ChatCompletionsTestServer::Reply;

class DeepSeekAIServiceTest : public ::testing::Test, protected testing::APIProviderTestFixture {
 protected:
  void SetUp() override {
    chat = ChatCompletionsTestServer::start("/chat/completions");
    responses = testing::ResponsesTestServer::start("/responses");
  }
  // The factory's registration is static and outlives the test, so the entry is overwritten here.
  // Otherwise a later test could get a provider aimed at a server that no longer exists.
  void TearDown() override {
    AIStreamProviderFactory::registerConcreteProvider(AIProvider::deepseek, nullptr);
  }
  // Bypasses the factory, so a test can aim the provider at either server just by passing its base
  // URL.
  std::shared_ptr<DeepSeekAIService> service(const std::string& baseURL) {
    return std::make_shared<DeepSeekAIService>(notesQuery, store(), platform::HttpClient::make(),
                                               dir.path(), baseURL);
  }

  std::unique_ptr<ChatCompletionsTestServer> chat;
  std::unique_ptr<testing::ResponsesTestServer> responses;
};

TEST_F(DeepSeekAIServiceTest, TheChatRoadStreamsReasoningTextAndUsageThroughTheFactory) {
  // The blanks around the key must not reach the wire: the Authorization header below is expected
  // to be exactly "Bearer sk-ds".
  storeKey("deepseekAIAPIKey", " sk-ds ");
  registerDeepSeekProvider(chat->baseUrl());
  chat->enqueueSplit(
      Reply{
          .textPieces = {"Bonjour", " à toi"},
          .reasoningPieces = {"Let me think"},
          .usageJSON =
              R"({"prompt_tokens":9,"completion_tokens":4,"total_tokens":13,"completion_tokens_details":{"reasoning_tokens":2}})"},
      11);
  AIStreamRequest turn = request("deepseek:deepseek-reasoner");
  // Padding and case are normalized before the effort is mapped, so " HIGH " has to arrive in the
  // body as "high" with thinking enabled.
  turn.reasoningEffort = " HIGH ";
  auto consumed = run(*factoryProvider(AIProvider::deepseek), turn);

  ASSERT_TRUE(testing::completed(consumed)) << testing::failureText(consumed);
  EXPECT_EQ(testing::answerText(consumed.events), "Bonjour à toi");
  EXPECT_EQ(testing::reasoningText(consumed.events), "Let me think");
  ASSERT_EQ(usageBuckets().size(), 1u);
  // 13 is the reply's total, 9 prompt plus 4 completion tokens. The 2 reasoning tokens are a
  // detail of the completion count and are not added again.
  EXPECT_EQ(usageBuckets()[0].reportedTokens, 13);
  auto sent = chat->http().requests().at(0);
  EXPECT_EQ(sent.header("Authorization"), "Bearer sk-ds");
  auto body = testing::bodyOf(sent.body);
  EXPECT_EQ(*body.find("model"), JSONValue("deepseek-reasoner"));
  EXPECT_EQ(*body.find("thinking"), JSONValue(JSONValue::Object{{"type", "enabled"}}));
  EXPECT_EQ(*body.find("reasoning_effort"), JSONValue("high"));
  EXPECT_EQ(*body.find("stream"), JSONValue(true));
}

TEST_F(DeepSeekAIServiceTest, EffortsMapToThinkingAndReasoning) {
  struct Case {
    std::string effort;
    std::optional<std::string> thinking, chatEffort, responsesEffort;
  };
  // Columns are the effort, then the expected results of chatThinking, chatReasoningEffort and
  // responsesReasoningEffort; {} means no value. The roads differ in two rows: "none" disables
  // thinking on chat but is passed on as an effort on responses, and "xhigh" gives nothing on chat
  // but becomes "high" on responses. "medium", an empty effort and an unknown word give nothing on
  // either road.
  const std::vector<Case> cases = {{"none", "disabled", {}, "none"},
                                   {"low", "enabled", "low", "low"},
                                   {"medium", {}, {}, {}},
                                   {"high", "enabled", "high", "high"},
                                   {"xhigh", {}, {}, "high"},
                                   {"max", "enabled", "max", "max"},
                                   {"", {}, {}, {}},
                                   {"turbo", {}, {}, {}}};
  for (const auto& c : cases) {
    // The streamed effort names the failing row, since all rows share these three assertions.
    EXPECT_EQ(DeepSeekAIService::chatThinking(c.effort), c.thinking) << c.effort;
    EXPECT_EQ(DeepSeekAIService::chatReasoningEffort(c.effort), c.chatEffort) << c.effort;
    EXPECT_EQ(DeepSeekAIService::responsesReasoningEffort(c.effort), c.responsesEffort) << c.effort;
  }
  // The model name works with or without its provider prefix. With search off the flash names
  // still take the responses road while deepseek-chat does not, which is why the deepseek-chat
  // turns in the other tests are aimed at the chat server.
  EXPECT_TRUE(DeepSeekAIService::usesResponsesAPI("deepseek:deepseek-flash", AIWebSearchMode::off));
  EXPECT_TRUE(DeepSeekAIService::usesResponsesAPI("deepseek-v4-flash", AIWebSearchMode::off));
  EXPECT_FALSE(DeepSeekAIService::usesResponsesAPI("deepseek:deepseek-chat", AIWebSearchMode::off));
  EXPECT_TRUE(DeepSeekAIService::usesResponsesAPI("deepseek:deepseek-v4-pro", AIWebSearchMode::on));
}

TEST_F(DeepSeekAIServiceTest, TheResponsesRoadSendsTheConvertedBodyAndReadsTheSharedEvents) {
  storeKey("deepseekAIAPIKey", "sk-ds");
  // The answer comes in two pieces that split a word, so "Searched" appears only if they are
  // joined without a separator.
  responses->enqueueEvents(testing::ResponsesTestServer::textAnswer({"Sea", "rched"}));
  AIStreamRequest turn = request("deepseek:deepseek-v4-pro");
  turn.webSearchMode = AIWebSearchMode::on;
  turn.reasoningEffort = "xhigh";
  auto consumed = run(*service(responses->baseUrl()), turn);
  ASSERT_TRUE(testing::completed(consumed)) << testing::failureText(consumed);
  EXPECT_EQ(testing::answerText(consumed.events), "Searched");
  auto sent = responses->http().requests().at(0);
  EXPECT_EQ(sent.path, "/responses");
  auto body = testing::bodyOf(sent.body);
  EXPECT_EQ(*body.find("model"), JSONValue("deepseek-v4-pro"));
  // With search switched on, the model is not left to decide whether to call a tool.
  EXPECT_EQ(*body.find("tool_choice"), JSONValue("required"));
  // "xhigh" has no counterpart of its own on this road and is lowered to "high", as in the effort
  // table above.
  EXPECT_EQ(*body.find("reasoning"), JSONValue(JSONValue::Object{{"effort", "high"}}));
  // The converted body must leave these keys out altogether; sending them with a null or default
  // value would fail here too.
  for (auto key : {"store", "include", "parallel_tool_calls", "text"})
    EXPECT_FALSE(body.contains(key)) << key;
}

TEST_F(DeepSeekAIServiceTest, AttachmentsAreReadOffTheMainExecutor) {
  storeKey("deepseekAIAPIKey", "sk-ds");
  const std::string png = testing::makePNG(testing::noiseImage(4, 4, 1));
  // The watched file records whether it was opened and whether the main executor was free at that
  // time, so the test can tell a background read from a blocking one.
  testing::MainExecutorWatchedFile photo(dir.path() / "photo.png", png);
  responses->enqueueEvents(testing::ResponsesTestServer::textAnswer({"seen"}));
  AIStreamRequest turn = request("deepseek:deepseek-v4-flash");
  turn.attachments = {photo.path().string()};
  auto consumed = run(*service(responses->baseUrl()), turn);
  ASSERT_TRUE(testing::completed(consumed)) << testing::failureText(consumed);
  // Asserted first because the executor check says something about reading only if the file was
  // really opened.
  ASSERT_TRUE(photo.wasOpened());
  EXPECT_TRUE(photo.mainExecutorWasFree());
  // The image travels inside the JSON body as a base64 data URL, with the media type matching the
  // PNG file.
  EXPECT_NE(responses->http().requests().back().body.find("data:image/png;base64,"),
            std::string::npos);
}

TEST_F(DeepSeekAIServiceTest, FailuresAreTypedAndNameDeepSeek) {
  // Built before any key is stored and used again afterwards. The later turns succeed in reaching
  // the server only because the key is looked up for each turn, not when the provider is
  // constructed.
  auto provider = service(chat->baseUrl());
  EXPECT_EQ(testing::failureText(run(*provider, request("deepseek:deepseek-chat"))),
            "Add a DeepSeek API key in Settings first.");
  storeKey("deepseekAIAPIKey", "sk");
  AIStreamRequest searching = request("deepseek:deepseek-chat");
  // Asking for search on a model without it fails the turn, even in autoMode, instead of quietly
  // answering without a search.
  searching.webSearchMode = AIWebSearchMode::autoMode;
  EXPECT_EQ(testing::failureText(run(*provider, searching)),
            "DeepSeek web search is not available for \"deepseek-chat\".");
  // Only blanks follow the prefix, so the name is empty once trimmed.
  EXPECT_EQ(testing::failureText(run(*provider, request("deepseek:  "))),
            "DeepSeek model is invalid.");
  // The three failures so far must be found before anything is sent. A request that slipped out
  // would also use up a queued reply and shift the ones below.
  EXPECT_EQ(chat->http().requestCount(), 0u);

  chat->enqueueError(402, "Insufficient Balance");
  EXPECT_EQ(testing::failureText(run(*provider, request("deepseek:deepseek-chat"))),
            "DeepSeek returned status 402: Insufficient Balance");
  // Reasoning alone does not count as an answer: a stream that ends normally without text is still
  // a failure.
  chat->enqueue(Reply{.reasoningPieces = {"only thinking"}});
  EXPECT_EQ(testing::failureText(run(*provider, request("deepseek:deepseek-chat"))),
            "DeepSeek finished without returning an answer.");

  // An error chunk after text is a failed turn, not a short answer.
  auto events = ChatCompletionsTestServer::chunks(Reply{.textPieces = {"Part"}});
  // The error goes in front of the reply's last event, so it arrives after the text but before the
  // reply's own end.
  events.insert(events.end() - 1, "data: {\"error\":{\"message\":\"overloaded\"}}\n\n");
  chat->enqueueEvents(events);
  auto cut = run(*provider, request("deepseek:deepseek-chat"));
  EXPECT_EQ(testing::failureText(cut), "DeepSeek response failed: overloaded");
  // A failed turn must not also report completion, or a consumer would keep the partial text as a
  // finished answer.
  EXPECT_EQ(testing::countOf<AIStreamEvent::Completed>(cut.events), 0);

  // Vision rules: the chat models take no file; SVG is never an image here.
  const auto svg = (dir.path() / "logo.svg").string();
  // The temporary stream is closed at the end of the statement, so the file is complete on disk
  // before it is validated.
  std::ofstream(svg) << "<svg/>";
  // The upper-case extension and the three bytes that are no real picture both have to pass, so
  // validation ignores case and does not decode the image.
  const auto png = (dir.path() / "shot.PNG").string();
  std::ofstream(png) << "png";
  EXPECT_NO_THROW(DeepSeekAIService::validateAttachments({}, "deepseek-chat"));
  EXPECT_NO_THROW(DeepSeekAIService::validateAttachments({png}, "deepseek-flash"));
  try {
    DeepSeekAIService::validateAttachments({svg}, "deepseek-flash");
    // Reached only if nothing was thrown. A try block is used instead of EXPECT_THROW because the
    // message, with the file name in it, is compared as well.
    ADD_FAILURE();
  } catch (const DeepSeekAIServiceError& error) {
    EXPECT_STREQ(
        error.what(),
        "DeepSeek Vision supports image attachments only. Remove \"logo.svg\" or choose an "
        "image.");
  }
  // The same PNG was accepted for deepseek-flash above, so here it is the model and not the file
  // that is refused.
  EXPECT_THROW(DeepSeekAIService::validateAttachments({png}, "deepseek-v4-pro"),
               DeepSeekAIServiceError);
}

TEST_F(DeepSeekAIServiceTest, AToolFreeTurnIsRetriedAfterA500AndASearchingTurnIsNot) {
  storeKey("deepseekAIAPIKey", "sk");
  chat->enqueueError(500, "hiccup");
  chat->enqueue(Reply{.textPieces = {"ok"}});
  AIStreamRequest turn = request("deepseek:deepseek-chat");
  turn.transportRetryPolicy = AITransportRetryPolicy::interactive();
  // The stream is consumed in a task rather than with run(), because the test must move the clock
  // while the turn waits for its retry.
  auto task = testing::consumeStream(service(chat->baseUrl())->stream(turn));
  // Waits until the retry delay has armed its timer. Advancing the clock earlier would move time
  // before there is a timer to fire, and the turn would keep waiting.
  ASSERT_TRUE(env.runUntil([&] { return env.clock().pendingTimers() > 0; }));
  env.advance(1300ms);
  EXPECT_TRUE(testing::completed(env.wait(task)));

  responses->enqueueError(500, R"({"error":{"message":"hiccup"}})");
  AIStreamRequest searching = request("deepseek:deepseek-v4-pro");
  searching.webSearchMode = AIWebSearchMode::autoMode;
  searching.transportRetryPolicy = AITransportRetryPolicy::interactive();
  EXPECT_EQ(testing::failureText(run(*service(responses->baseUrl()), searching)),
            "DeepSeek returned status 500: hiccup");
  // One request shows that the 500 was final for a searching turn, although its retry policy is
  // the same as that of the tool-free turn above.
  EXPECT_EQ(responses->http().requestCount(), 1u);
}

TEST_F(DeepSeekAIServiceTest, TheNotesToolRunsOnTheChatRoad) {
  storeKey("deepseekAIAPIKey", "sk");
  offerNotes();
  // The first reply only asks for the tool; the answer comes from the second, requested after the
  // notes query has run. One turn therefore makes two requests and one query.
  chat->enqueue(Reply{.toolCalls = {{"c1", "query_notes", R"({"mode":"count","query":"tax"})"}},
                      .finishReason = "tool_calls"});
  chat->enqueue(Reply{.textPieces = {"Three."}});
  AIStreamRequest turn = request("deepseek:deepseek-reasoner");
  turn.allowsLocalNotesQuery = true;
  auto consumed = run(*service(chat->baseUrl()), turn);
  ASSERT_TRUE(testing::completed(consumed)) << testing::failureText(consumed);
  EXPECT_EQ(testing::answerText(consumed.events), "Three.");
  EXPECT_EQ(queries->size(), 1u);
  EXPECT_EQ(chat->http().requestCount(), 2u);
}

TEST_F(DeepSeekAIServiceTest, TheKeyCheckSendsOneTokenToTheResponsesEndpoint) {
  // Turns the outcome into text: an empty string means the key was accepted, anything else is the
  // error's message.
  auto check = [&](std::string key) -> std::string {
    try {
      env.wait(DeepSeekAIService::verifyAPIKey(std::move(key), platform::HttpClient::make(),
                                               responses->baseUrl()));
    } catch (const std::exception& error) {
      return error.what();
    }
    return {};
  };
  // The body is not JSON, yet the key must be accepted, so a successful check depends on the
  // status and not on the content.
  responses->http().enqueue("/responses", testing::ScriptedResponse::text("anything"));
  EXPECT_EQ(check("  sk-good \n"), "");
  auto sent = responses->http().requests().at(0);
  EXPECT_EQ(sent.header("Authorization"), "Bearer sk-good");
  // The check asks for a plain reply, matching "stream": false in the body, so it must not
  // announce an event stream.
  EXPECT_NE(sent.header("Accept"), "text/event-stream");
  auto body = testing::bodyOf(sent.body);
  EXPECT_EQ(*body.find("model"), JSONValue("deepseek-flash"));
  EXPECT_EQ(*body.find("stream"), JSONValue(false));
  EXPECT_EQ(*body.find("max_output_tokens"), JSONValue(1));
  EXPECT_EQ(*body.find("reasoning"), JSONValue(JSONValue::Object{{"effort", "none"}}));
  responses->enqueueError(401, R"({"error":{"message":"Authentication Fails"}})");
  EXPECT_EQ(check("sk-bad"), "DeepSeek returned status 401: Authentication Fails");
  // A server's message is shown capped, without cutting a character ("é" is two bytes).
  std::string long_;
  // Makes 40,000 bytes, well above the cap of 16,384. The cap is an even number, so the expected
  // text ends after 8,192 whole characters.
  for (int i = 0; i < 20'000; ++i) long_ += "\xC3\xA9";
  responses->enqueueError(401, R"({"error":{"message":")" + long_ + R"("}})");
  EXPECT_EQ(check("sk-bad"), "DeepSeek returned status 401: " + long_.substr(0, 16'384));
}

}  // namespace
}  // namespace ondrel
