/*
 * Runs the Google provider against a scripted Gemini server and checks the request body, the order
 * of events and the error texts. Replies are queued per model path, so the queued model has to
 * match the one in the turn. One test goes through the factory to see the usage recorded; the
 * others build the service or call its static functions directly. The failure test relies on the
 * order of its steps, because the key is stored partway through.
 */
#include "ai/providers/google/GoogleAIService.h"

#include <gtest/gtest.h>

#include "ai/core/APIProviderTestSupport.h"
#include "testing/GeminiTestServer.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using testing::GeminiTestServer;
using testing::ScriptedResponse;

// The negative prompt count must be read as 0. The total of 9 must be taken as reported, since
// adding up the corrected 0 and 4 would give 4.
constexpr const char* kUsage =
    R"({"promptTokenCount":-3,"candidatesTokenCount":4,"totalTokenCount":9,"thoughtsTokenCount":2})";

class GoogleAIServiceTest : public ::testing::Test, protected testing::APIProviderTestFixture {
 protected:
  // The server belongs to the fixture and goes away with it, but the factory's registration is
  // static. Clearing the entry keeps later tests from getting a provider aimed at a closed
  // address.
  void TearDown() override {
    AIStreamProviderFactory::registerConcreteProvider(AIProvider::googleAPI, nullptr);
  }
  std::shared_ptr<GoogleAIService> service() {
    return std::make_shared<GoogleAIService>(store(), platform::HttpClient::make(),
                                             server->baseUrl());
  }
  std::unique_ptr<GeminiTestServer> server = GeminiTestServer::start();
};

TEST_F(GoogleAIServiceTest, AGroundedTurnThroughTheFactory) {
  storeKey("googleAIAPIKey", " g-key ");
  registerGoogleProvider(server->baseUrl());
  // Only one of the three pages may survive: the first two are the same address once the tracking
  // parameter is ignored, and the third is not an HTTP link. The text pieces show that only the
  // outer blanks are trimmed.
  server->enqueue("gemini-3.8-flash",
                  {.candidateTexts = {"Paris ", "is the capital. "},
                   .grounding = {{"https://example.com/p?utm_medium=x", "Example"},
                                 {"https://example.com/p", "Dup"},
                                 {"ftp://example.com/f", "Bad"}},
                   .usageJSON = kUsage});
  AIStreamRequest turn = request("google:gemini-3.8-flash");
  turn.webSearchMode = AIWebSearchMode::on;
  turn.reasoningEffort = "HIGH";
  auto consumed = run(*factoryProvider(AIProvider::googleAPI), turn);
  ASSERT_TRUE(testing::completed(consumed)) << testing::failureText(consumed);
  const auto& events = consumed.events;
  // The usage event goes into the factory's usage store, not to the consumer.
  ASSERT_EQ(events.size(), 5u);
  // The expected order is the running call, the answer, the sources, the completed call and the
  // event that ends the turn.
  const auto* running = events[0].as<AIStreamEvent::ToolCallUpdated>();
  ASSERT_TRUE(running);
  EXPECT_EQ(running->update.status(), ChatMessage::ToolCall::Status::running);
  EXPECT_EQ(events[1], AIStreamEvent::assistantMessage("Paris is the capital."));
  ASSERT_EQ(events[2].as<AIStreamEvent::WebSourcesDiscovered>()->sources.size(), 1u);
  const auto* done = events[3].as<AIStreamEvent::ToolCallUpdated>();
  // With a different id the consumer would see a second search and the first would never finish.
  EXPECT_EQ(done->update.id(), running->update.id());
  EXPECT_EQ(done->update.status(), ChatMessage::ToolCall::Status::completed);
  auto bucket = usageBuckets().at(0);
  EXPECT_EQ(bucket.reportedTokens, 9);
  EXPECT_EQ(bucket.inputTokens, 0);  // a negative count is read as 0
  EXPECT_EQ(bucket.reasoningTokens, 2);

  auto sent = server->http().requests().at(0);
  EXPECT_EQ(sent.path, "/v1beta/models/gemini-3.8-flash:generateContent");
  EXPECT_EQ(sent.header("x-goog-api-key"), "g-key");
  auto body = testing::bodyOf(sent.body);
  EXPECT_EQ(body.find("tools")->serialized(), R"([{"google_search":{}}])");
  const auto* generation = body.find("generationConfig");
  EXPECT_EQ(*generation->member("thinkingConfig")->member("thinkingLevel"), JSONValue("high"));
  // The turn sets no limit itself; 64000 is the one derived from the model.
  EXPECT_EQ(*generation->member("maxOutputTokens"), JSONValue(64000));
  // Unlike the entries in contents, the system instruction is sent without a role.
  EXPECT_FALSE(body.find("systemInstruction")->member("role"));
}

TEST_F(GoogleAIServiceTest, HistoryAndCurrentTurnBecomeContents) {
  ChatMessage context;
  context.role = ChatMessage::Role::context;
  context.text = "ctx";
  ChatMessage blank;
  blank.role = ChatMessage::Role::user;
  blank.text = "   ";
  ChatMessage answer;
  answer.role = ChatMessage::Role::assistant;
  answer.text = " An answer ";
  AIStreamRequest turn = request("google:gemini-2");
  // Only the answer survives from the history: the context message is skipped by role and the
  // blank one has no text. With the current turn that makes two entries.
  turn.history = {context, blank, answer};
  turn.input.userPreferences = "Be brief";
  // The model argument, not the one in the turn, decides the URL, and its blank has to be escaped.
  auto http = GoogleAIService::makeURLRequest(turn, "k", "gemini 2", 0, true, "https://g.example");
  EXPECT_EQ(http.url, "https://g.example/v1beta/models/gemini%202:generateContent");
  auto body = testing::bodyOf(http.body);
  const auto& contents = *body.find("contents")->asArray();
  ASSERT_EQ(contents.size(), 2u);
  EXPECT_EQ(contents[0].serialized(), R"({"role":"model","parts":[{"text":"An answer"}]})");
  // The preferences and the request are separate parts of the same user entry.
  EXPECT_EQ(contents[1].member("parts")->asArray()->size(), 2u);
  EXPECT_FALSE(body.contains("tools"));
  EXPECT_FALSE(body.find("generationConfig")->member("thinkingConfig"));
}

TEST_F(GoogleAIServiceTest, FailuresAreTypedAndTheSearchCallIsWithdrawn) {
  AIStreamRequest turn = request("google:gemini-3.8-flash");
  turn.webSearchMode = AIWebSearchMode::autoMode;
  auto missing = run(*service(), turn);
  EXPECT_EQ(testing::failureText(missing), "Add a Google API key in Settings first.");
  // The search was announced before the key was looked up, so the failed turn yields the running
  // call and then its withdrawal.
  ASSERT_EQ(missing.events.size(), 2u);
  EXPECT_TRUE(missing.events[1].is<AIStreamEvent::ToolCallDiscarded>());
  storeKey("googleAIAPIKey", "k");
  // Needs the key stored just above; without it the missing key would be reported before the model
  // name is checked.
  EXPECT_EQ(testing::failureText(run(*service(), request("google:"))),
            "Google AI model is invalid.");

  server->enqueueError("gemini-3.8-flash", 400, "API key not valid.");
  EXPECT_EQ(testing::failureText(run(*service(), turn)),
            "Google AI returned status 400: API key not valid.");
  // An empty error body gives an empty message, so the text ends right after the colon and its
  // blank.
  server->http().enqueue(GeminiTestServer::path("gemini-3.8-flash"),
                         ScriptedResponse::text("", 500));
  EXPECT_EQ(testing::failureText(run(*service(), request("google:gemini-3.8-flash"))),
            "Google AI returned status 500: ");
  // A part without text is well formed, so this must fail as an empty answer and not as a decoding
  // error.
  server->http().enqueue(
      GeminiTestServer::path("gemini-3.8-flash"),
      ScriptedResponse::json(R"({"candidates":[{"content":{"parts":[{"inlineData":{}}]}}]})"));
  auto empty = run(*service(), turn);
  EXPECT_EQ(testing::failureText(empty), "Google AI finished without returning an answer.");
  EXPECT_TRUE(empty.events.back().is<AIStreamEvent::ToolCallDiscarded>());
  // The answer is fine, but candidatesTokenCount is missing from a usage block that is present,
  // and that fails the whole turn.
  server->http().enqueue(
      GeminiTestServer::path("gemini-3.8-flash"),
      ScriptedResponse::json(
          R"({"candidates":[{"content":{"parts":[{"text":"x"}]}}],"usageMetadata":{"promptTokenCount":1,"totalTokenCount":1}})"));
  EXPECT_FALSE(testing::failureText(run(*service(), request("google:gemini-3.8-flash"))).empty());

  // 429 is retried on the clock even for a searching turn.
  server->enqueueError("gemini-3.8-flash", 429, "quota");
  server->enqueue("gemini-3.8-flash", {.candidateTexts = {"ok"}});
  turn.transportRetryPolicy = AITransportRetryPolicy::interactive();
  auto task = testing::consumeStream(service()->stream(turn));
  // The retry timer has to exist before the clock moves, or the advance would pass without firing
  // it.
  ASSERT_TRUE(env.runUntil([&] { return env.clock().pendingTimers() > 0; }));
  env.advance(1300ms);
  auto retried = env.wait(task);
  EXPECT_TRUE(testing::completed(retried)) << testing::failureText(retried);
  // The retried answer has no grounding pages, so the search call is withdrawn just before the
  // turn completes, even though the turn succeeded.
  EXPECT_TRUE(retried.events[retried.events.size() - 2].is<AIStreamEvent::ToolCallDiscarded>());
}

TEST_F(GoogleAIServiceTest, TheKeyCheckSendsOneTokenAndJudgesTheStatus) {
  auto check = [&](std::string key) -> std::string {
    try {
      env.wait(GoogleAIService::verifyAPIKey(std::move(key), platform::HttpClient::make(),
                                             server->baseUrl()));
    } catch (const std::exception& error) {
      return error.what();
    }
    return {};
  };
  // Fails before anything is sent, so the first recorded request below belongs to the "good" key.
  EXPECT_EQ(check("  "), "Add a Google API key in Settings first.");
  server->http().enqueue(GeminiTestServer::path("gemini-3.1-flash-lite"),
                         ScriptedResponse::text("not json"));
  EXPECT_EQ(check("good"), "");
  auto body = testing::bodyOf(server->http().requests().at(0).body);
  // Comparing the whole object also proves that the probe's effort of "none" adds no
  // thinkingConfig.
  EXPECT_EQ(body.find("generationConfig")->serialized(), R"({"maxOutputTokens":1})");
  server->enqueueError("gemini-3.1-flash-lite", 403, "Permission denied");
  EXPECT_EQ(check("bad"), "Google AI returned status 403: Permission denied");
}

}  // namespace
}  // namespace ondrel
