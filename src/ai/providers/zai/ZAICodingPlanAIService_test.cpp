/*
 * Drives the GLM Coding Plan chat provider against two local HTTP servers, one for the global
 * region and one for China, so that each request can be inspected afterwards. A typical test
 * stores a key, queues scripted replies on the server it expects to be asked, runs one turn, then
 * checks the emitted events and the recorded requests. Replies must be queued before the turn
 * runs, and a turn that falls back from streaming uses up two. Services built within one test
 * share the key store and defaults, so a region saved by one turn is still there for the next.
 */
#include "ai/providers/zai/ZAICodingPlanAIService.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "ai/core/APIProviderTestSupport.h"
#include "ai/core/models/ProviderSettings.h"
#include "platform/Crypto.h"
#include "platform/Logger.h"
#include "testing/ChatCompletionsTestServer.h"
#include "testing/MainExecutorWatchedFile.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using testing::ChatCompletionsTestServer;
using testing::ScriptedResponse;
using Reply = ChatCompletionsTestServer::Reply;

constexpr const char* kPath = "/api/coding/paas/v4/chat/completions";

class ZAICodingPlanAIServiceTest : public ::testing::Test,
                                   protected testing::APIProviderTestFixture {
 protected:
  void SetUp() override {
    global = ChatCompletionsTestServer::start(kPath);
    china = ChatCompletionsTestServer::start(kPath);
    // Each base URL stops before /chat/completions, which the service adds to reach kPath. The
    // servers are started first because the URLs come from them.
    endpoints = {global->baseUrl() + "/api/coding/paas/v4",
                 china->baseUrl() + "/api/coding/paas/v4"};
  }
  void TearDown() override {
    // The factory's registration is static and would outlast the fixture; left in place, it could
    // hand a later test a provider whose endpoints point at stopped servers.
    AIStreamProviderFactory::registerConcreteProvider(AIProvider::zaiCodingPlan, nullptr);
  }
  std::shared_ptr<ZAICodingPlanAIService> service(std::string region = "US") {
    return std::make_shared<ZAICodingPlanAIService>(
        notesQuery, store(), defaults, platform::HttpClient::make(), dir.path(), endpoints, region);
  }
  // The bytes are all 'x' and not a real picture, so tests that use these files show that
  // acceptance goes by name and size, not by content.
  void writeFile(const std::string& name, std::size_t size) {
    std::ofstream(dir.path() / name, std::ios::binary) << std::string(size, 'x');
  }

  std::unique_ptr<ChatCompletionsTestServer> global;
  std::unique_ptr<ChatCompletionsTestServer> china;
  ZAICodingPlanEndpoints endpoints;
};

TEST_F(ZAICodingPlanAIServiceTest, AStreamedTurnThroughTheFactoryRecordsUsage) {
  storeKey("zaiCodingPlanAPIKey", "glm-key");
  registerZAICodingPlanProvider(endpoints);
  global->enqueueSplit(
      Reply{.textPieces = {"He", "llo"},
            .reasoningPieces = {"mull"},
            .usageJSON = R"({"prompt_tokens":4,"completion_tokens":2,"total_tokens":6})"},
      3);
  // The zai: prefix is dropped from the model name sent, and the effort xhigh goes out as max for
  // this model.
  AIStreamRequest turn = request("zai:glm-5.2");
  turn.reasoningEffort = "xhigh";
  auto consumed = run(*factoryProvider(AIProvider::zaiCodingPlan), turn);
  ASSERT_TRUE(testing::completed(consumed)) << testing::failureText(consumed);
  EXPECT_EQ(testing::answerText(consumed.events), "Hello");
  EXPECT_EQ(testing::reasoningText(consumed.events), "mull");
  EXPECT_EQ(usageBuckets().at(0).reportedTokens, 6);
  auto body = testing::bodyOf(global->http().requests().at(0).body);
  EXPECT_EQ(*body.find("thinking"), JSONValue(JSONValue::Object{{"type", "enabled"}}));
  EXPECT_EQ(*body.find("reasoning_effort"), JSONValue("max"));
  EXPECT_EQ(*body.find("model"), JSONValue("glm-5.2"));
}

TEST_F(ZAICodingPlanAIServiceTest, ThinkingAndEffortFollowTheModelTable) {
  struct Case {
    std::string model, effort;
    // An empty optional means that no value is returned for the parameter, which is different from
    // an explicit "disabled".
    std::optional<std::string> thinking, effortParameter;
  };
  // The rows cover the edges of the mapping: the zai: prefix and padding or capitals in the effort
  // are ignored, flash gets thinking but no effort value, and an effort the model does not take,
  // such as low on glm-5.2 or max on glm-4.5-air, yields nothing for either parameter.
  const std::vector<Case> cases = {{"glm-5.3", "low", "enabled", "low"},
                                   {"glm-5.3-flash", "medium", "enabled", {}},
                                   {"zai:glm-5.3", " High ", "enabled", "high"},
                                   {"glm-5.2", "none", "disabled", {}},
                                   {"glm-5.2", "xhigh", "enabled", "max"},
                                   {"glm-5.2", "low", {}, {}},
                                   {"glm-4.5-air", "none", "disabled", {}},
                                   {"glm-4.5-air", "high", "enabled", {}},
                                   {"glm-4.5-air", "max", {}, {}}};
  for (const auto& c : cases) {
    EXPECT_EQ(ZAICodingPlanAIService::thinking(c.model, c.effort), c.thinking)
        << c.model << c.effort;
    EXPECT_EQ(ZAICodingPlanAIService::reasoningEffortParameter(c.model, c.effort),
              c.effortParameter)
        << c.model << c.effort;
  }
}

// A stream that carries reasoning but no answer text still counts as empty: the service writes one
// log record and repeats the question once with streaming off.
TEST_F(ZAICodingPlanAIServiceTest, AnEmptyStreamIsLoggedAndAskedOnceWithoutStreaming) {
  storeKey("zaiCodingPlanAPIKey", "k");
  std::vector<platform::LogRecord> records;
  std::mutex lock;
  platform::Logger::setMinimumLevel(platform::LogLevel::debug);
  // The sink captures records and lock by reference, so it has to be removed before they go out of
  // scope. The mutex covers appends from whichever thread logs, and the category filter keeps
  // other records out of the count.
  platform::Logger::setSink([&](const platform::LogRecord& record) {
    std::lock_guard guard(lock);
    if (record.category == "ZAICodingPlanAIService") records.push_back(record);
  });
  global->enqueue(Reply{.reasoningPieces = {"a", "b", "c"}});
  global->http().enqueue(
      kPath,
      ScriptedResponse::json(
          R"({"choices":[{"message":{"content":"Whole answer","reasoning_content":"why"}}],"usage":{"prompt_tokens":1,"completion_tokens":1,"total_tokens":2}})"));
  auto consumed = run(*service(), request("zai:glm-5.3"));
  ASSERT_TRUE(testing::completed(consumed)) << testing::failureText(consumed);
  EXPECT_EQ(testing::answerText(consumed.events), "Whole answer");
  auto requests = global->http().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Accept"), "text/event-stream");
  EXPECT_NE(requests[1].header("Accept"), "text/event-stream");
  EXPECT_EQ(*testing::bodyOf(requests[1].body).find("stream"), JSONValue(false));
  // With the sink gone nothing appends any more, so records can be read without the lock, and the
  // second scenario below adds none.
  platform::Logger::setSink(nullptr);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].message.find("events=5; invalidJSON=0; topLevelKeys=[choices,id,object]"),
            std::string::npos)
      << records[0].message;

  // When the repeat has no content either, the turn fails, yet the reasoning from that repeat
  // still reaches the caller.
  global->enqueue(Reply{});
  global->http().enqueue(
      kPath, ScriptedResponse::json(
                 R"({"choices":[{"message":{"content":"","reasoning_content":"only why"}}]})"));
  auto empty = run(*service(), request("zai:glm-5.3"));
  EXPECT_EQ(testing::failureText(empty), "GLM Coding Plan finished without returning an answer.");
  EXPECT_EQ(testing::reasoningText(empty.events), "only why");
}

// The steps build on each other: after the first check only the China key exists, so later turns
// go to the china server although service() passes the region US, and that is where their replies
// are queued.
TEST_F(ZAICodingPlanAIServiceTest, RegionKeysAndFailuresAreTyped) {
  EXPECT_EQ(testing::failureText(run(*service(), request("zai:glm-5.3"))),
            "Add a GLM Coding Plan API key in Settings first.");
  storeKey("zaiCodingPlanChinaAPIKey", "cn-key");
  china->enqueue(Reply{.textPieces = {"你好"}});
  ASSERT_TRUE(testing::completed(run(*service(), request("zai:glm-5.3"))));
  EXPECT_EQ(china->http().requests().at(0).header("Authorization"), "Bearer cn-key");
  EXPECT_EQ(defaults->stringValue(settings::kZAICodingPlanRegion), "china");

  // Only blanks remain after the prefix, so the model is refused; no reply is queued for this
  // turn.
  EXPECT_EQ(testing::failureText(run(*service(), request("zai:  "))), "GLM model is invalid.");
  china->enqueueError(401, "token expired");
  EXPECT_EQ(testing::failureText(run(*service(), request("zai:glm-5.3"))),
            "GLM Coding Plan returned status 401: token expired");
  // An error chunk after text is the plan's error, not a complete answer.
  auto events = ChatCompletionsTestServer::chunks(Reply{.textPieces = {"Par"}});
  // Inserted ahead of the stream's closing event, so the error arrives after "Par" and before the
  // stream ends.
  events.insert(events.end() - 1, "data: {\"error\":{\"message\":\"sensitive content\"}}\n\n");
  china->enqueueEvents(events);
  auto cut = run(*service(), request("zai:glm-5.3"));
  EXPECT_EQ(testing::failureText(cut), "GLM Coding Plan returned an error: sensitive content");
  EXPECT_EQ(testing::countOf<AIStreamEvent::Completed>(cut.events), 0);
}

// Attachments of the current turn are checked strictly and refused by throwing, while images in
// the history that cannot be used are dropped, so an old conversation can still be continued.
TEST_F(ZAICodingPlanAIServiceTest, OnlyFlashTakesImagesAndGoneHistoryImagesAreSkipped) {
  storeKey("zaiCodingPlanAPIKey", "k");
  writeFile("shot.JPG", 10);
  writeFile("big.png", ZAICodingPlanAIService::kMaximumImageBytes + 1);
  // The limit is inclusive: this file passes, while big.png, one byte longer, is refused.
  writeFile("exact.png", ZAICodingPlanAIService::kMaximumImageBytes);
  writeFile("anim.gif", 10);
  const auto path = [&](const char* name) { return (dir.path() / name).string(); };
  // validateAttachments reports by throwing, so an empty string here means the files were
  // accepted.
  auto error = [&](std::vector<std::string> files, std::string model) -> std::string {
    try {
      ZAICodingPlanAIService::validateAttachments(files, model);
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  };
  EXPECT_EQ(
      error({path("shot.JPG")}, "glm-5.3"),
      "GLM-5.3 Flash supports image attachments only. Remove \"shot.JPG\" or choose an image.");
  EXPECT_EQ(error({path("shot.JPG"), path("exact.png")}, "glm-5.3-flash"), "");
  // big.png comes first and is too large, yet anim.gif is named: types are checked for the whole
  // list before sizes.
  EXPECT_EQ(
      error({path("big.png"), path("anim.gif")}, "glm-5.3-flash"),
      "GLM-5.3 Flash supports image attachments only. Remove \"anim.gif\" or choose an image.");
  EXPECT_EQ(error({path("big.png")}, "glm-5.3-flash"),
            "\"big.png\" is too large to send. Remove it or choose a smaller file.");

  // History: a vanished image and one outside the store are left out; a present one is sent.
  ChatMessage earlier;
  earlier.role = ChatMessage::Role::assistant;
  earlier.text = "";
  earlier.imageAttachments = {
      {"jpeg", "shot.JPG", 10}, {"png", "deleted.png", 10}, {"png", "../outside.png", 10}};
  AIStreamRequest turn = request("zai:glm-5.3-flash");
  turn.history = {earlier};
  turn.attachments = {path("shot.JPG")};
  global->enqueue(Reply{.textPieces = {"seen"}});
  ASSERT_TRUE(testing::completed(run(*service(), turn)));
  auto messages =
      *testing::bodyOf(global->http().requests().back().body).find("messages")->asArray();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(*messages[1].member("role"), JSONValue("assistant"));
  const auto& parts = *messages[1].member("content")->asArray();
  // One part remains: the two unusable images are gone, and the empty text adds no part of its
  // own.
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_TRUE(parts[0]
                  .member("image_url")
                  ->member("url")
                  ->asString()
                  ->starts_with("data:image/jpeg;base64,"));
  EXPECT_TRUE(messages[2].member("content")->isArray());
}

TEST_F(ZAICodingPlanAIServiceTest, AttachmentsAreReadOffTheMainExecutor) {
  storeKey("zaiCodingPlanAPIKey", "k");
  testing::MainExecutorWatchedFile photo(dir.path() / "photo.png", "png bytes");
  AIStreamRequest turn = request("zai:glm-5.3-flash");
  turn.attachments = {photo.path().string()};
  global->enqueue(Reply{.textPieces = {"seen"}});
  ASSERT_TRUE(testing::completed(run(*service(), turn)));
  // Asserted first because mainExecutorWasFree would say nothing useful about a file that was not
  // opened.
  ASSERT_TRUE(photo.wasOpened());
  EXPECT_TRUE(photo.mainExecutorWasFree());
  EXPECT_NE(global->http().requests().back().body.find(platform::base64Encode("png bytes")),
            std::string::npos);
}

// The first round streams and comes back empty, the repeat without streaming returns a tool call,
// and the round after the query stays without streaming, which gives the three requests counted
// below.
TEST_F(ZAICodingPlanAIServiceTest, TheNotesToolRetriesAnEmptyRoundWithoutStreaming) {
  storeKey("zaiCodingPlanAPIKey", "k");
  offerNotes();
  global->enqueue(Reply{});
  global->http().enqueue(
      kPath,
      ScriptedResponse::json(
          R"({"choices":[{"message":{"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function","function":{"name":"query_notes","arguments":"{\"mode\":\"count\",\"query\":\"tax\"}"}}]},"finish_reason":"tool_calls"}]})"));
  global->http().enqueue(
      kPath,
      ScriptedResponse::json(
          R"({"choices":[{"message":{"role":"assistant","content":"Three notes."},"finish_reason":"stop"}]})"));
  AIStreamRequest turn = request("zai:glm-5.3");
  turn.allowsLocalNotesQuery = true;
  turn.webSearchMode = AIWebSearchMode::autoMode;
  auto consumed = run(*service(), turn);
  ASSERT_TRUE(testing::completed(consumed)) << testing::failureText(consumed);
  EXPECT_EQ(testing::answerText(consumed.events), "Three notes.");
  EXPECT_EQ(queries->size(), 1u);
  auto requests = global->http().requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[1].header("Accept"), "text/event-stream");
  EXPECT_EQ(*testing::bodyOf(requests[2].body).find("stream"), JSONValue(false));
}

TEST_F(ZAICodingPlanAIServiceTest, TheKeyCheckSendsOneTokenWithoutStreaming) {
  auto check = [&](std::string key) -> std::string {
    try {
      env.wait(ZAICodingPlanAIService::verifyAPIKey(std::move(key), ZAICodingPlanRegion::global,
                                                    platform::HttpClient::make(), endpoints));
    } catch (const std::exception& error) {
      return error.what();
    }
    return {};
  };
  // An empty object has no choices, yet the key passes: a successful response is enough and no
  // answer is needed.
  global->http().enqueue(kPath, ScriptedResponse::json("{}"));
  EXPECT_EQ(check("good"), "");
  auto sent = global->http().requests().at(0);
  EXPECT_NE(sent.header("Accept"), "text/event-stream");
  auto body = testing::bodyOf(sent.body);
  EXPECT_EQ(*body.find("max_tokens"), JSONValue(1));
  EXPECT_EQ(*body.find("stream"), JSONValue(false));
  EXPECT_EQ(*body.find("reasoning_effort"), JSONValue("low"));
  global->enqueueError(401, "invalid api key");
  EXPECT_EQ(check("bad"), "GLM Coding Plan returned status 401: invalid api key");
}

}  // namespace
}  // namespace ondrel
