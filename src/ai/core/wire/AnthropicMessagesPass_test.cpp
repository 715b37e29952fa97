/*
 * Checks the Messages pass from both ends. Two tests send a request to a loopback server through
 * `readFromServer`, which gathers the pass, the yielded events and any exception into one result.
 * The others skip the network: they feed decoded JSON objects straight to `handle`, or messages to
 * the request builder. Events go through a throwing stream, so a test that inspects them must
 * finish the continuation before draining it.
 */
#include "ai/core/wire/AnthropicMessagesPass.h"

#include <gtest/gtest.h>

#include "platform/HttpClient.h"
#include "platform/async/TestEnvironment.h"
#include "testing/AnthropicTestServer.h"

namespace ondrel {
namespace {

using platform::TestEnvironment;
using testing::AnthropicTestServer;

// `pass` is set when the read returned and `error` when it threw. `events` is filled either way,
// with whatever was yielded before the read ended.
struct PassResult {
  std::optional<AnthropicMessagesPass> pass;
  std::vector<AIStreamEvent> events;
  std::exception_ptr error;
};

PassResult readFromServer(TestEnvironment& env, const std::string& url) {
  auto client = platform::HttpClient::make();
  auto task = platform::spawn([client, url]() -> platform::Task<PassResult> {
    auto response = co_await client->send({.url = url, .method = "POST"});
    auto [stream, continuation] = platform::makeThrowingStream<AIStreamEvent>();
    PassResult result;
    try {
      // The `false` makes the pass read the body as streamed events instead of one JSON message.
      result.pass =
          co_await AnthropicMessagesPass::read(std::move(response.body), false, continuation);
    } catch (...) {
      // Kept instead of rethrown, so that the events yielded before the failure can still be
      // collected below.
      result.error = std::current_exception();
    }
    // The loop below ends only once the stream is finished. The pass leaves that to its caller, so
    // without this call the drain would wait forever.
    continuation.finish();
    while (auto event = co_await stream.next()) result.events.push_back(*event);
    co_return result;
  });
  return env.wait(task);
}

TEST(AnthropicMessagesPassTest, ReadsAStreamedToolUseFromALoopbackServer) {
  TestEnvironment env;
  auto server = AnthropicTestServer::start();
  AnthropicTestServer::Reply reply;
  reply.thinking = "t";
  reply.textPieces = {"Checking ", "notes."};
  reply.toolUses = {{"toolu_1", "query_notes", R"({"query":"trip"})"}};
  reply.stopReason = "tool_use";
  reply.inputTokens = 10;
  reply.cacheReadInputTokens = 5;
  reply.outputTokens = 7;
  server->enqueue(reply, std::chrono::milliseconds(1));

  auto result = readFromServer(env, server->url());
  ASSERT_FALSE(result.error);
  const auto& pass = *result.pass;
  EXPECT_TRUE(pass.hasText);
  EXPECT_TRUE(pass.didStop);
  // The reported input is 15, the 10 input tokens plus the 5 read from the cache, and the total is
  // 15 + 7 = 22. The tool use yields no event of its own; it is found only through the pass
  // afterwards.
  std::vector<AIStreamEvent> expected{
      AIStreamEvent::reasoningSummaryDelta("t"), AIStreamEvent::assistantMessageDelta("Checking "),
      AIStreamEvent::assistantMessageDelta("notes."),
      AIStreamEvent::usageReported({"msg_test", 15, 5, 7, std::nullopt, 22})};
  EXPECT_EQ(result.events, expected);

  auto calls = pass.requestedToolUses(AIProvider::opencode);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].callID, "toolu_1");
  // Here the arguments stay the JSON text as it was streamed, while the rebuilt assistant turn
  // below holds the same input as a parsed value.
  EXPECT_EQ(*pass.toolUseItems(AIProvider::opencode)[0].payload.member("arguments"),
            JSONValue(R"({"query":"trip"})"));

  auto turn = JSONValue(pass.assistantContentBlocks());
  const auto& content = *turn.member("content")->asArray();
  // One block each for thinking, text and tool use: the two text pieces belong to a single block
  // although they were yielded as two deltas.
  ASSERT_EQ(content.size(), 3u);
  EXPECT_EQ(*content[0].member("signature"), JSONValue("sig"));
  EXPECT_EQ(*content[2].member("input"), *parseJSON(R"({"query":"trip"})"));
}

TEST(AnthropicMessagesPassTest, CutOffStreamIsIncompleteAndErrorEventFails) {
  TestEnvironment env;
  auto server = AnthropicTestServer::start();
  AnthropicTestServer::Reply reply;
  reply.textPieces = {"partial"};
  // The stream then ends after its text with no stop event, which has to surface as an error even
  // though text has arrived.
  reply.sendStop = false;
  server->enqueue(reply);
  auto cut = readFromServer(env, server->url());
  ASSERT_TRUE(cut.error);
  EXPECT_THROW(std::rethrow_exception(cut.error), AnthropicMessagesStreamError);

  server->enqueueErrorEvent("Overloaded");
  auto failed = readFromServer(env, server->url());
  try {
    std::rethrow_exception(failed.error);
  } catch (const AnthropicMessagesStreamError& error) {
    // Equality covers the code and the message, so an `incomplete` error would not pass here.
    EXPECT_EQ(error, AnthropicMessagesStreamError::failed("Overloaded"));
  }
}

// The literal must hold a JSON object, because the parse result is dereferenced without a check.
JSONValue::Object object(const std::string& json) { return *parseJSONObject(json); }

TEST(AnthropicMessagesPassTest, RejectsOutOfRangeBlocksAndBadToolUses) {
  TestEnvironment env;
  auto [stream, continuation] = platform::makeThrowingStream<AIStreamEvent>();
  // With at most 64 blocks the valid indexes are 0 to 63, so these are the nearest values outside
  // the range. Each gets a new pass, so neither depends on state left by the other.
  for (const char* index : {"64", "-1"}) {
    AnthropicMessagesPass pass;
    EXPECT_THROW(pass.handle(object(std::string(R"({"type":"content_block_start","index":)") +
                                    index + R"(,"content_block":{"type":"text"}})"),
                             continuation),
                 NotesQueryProviderError);
  }
  AnthropicMessagesPass pass;
  // Block 3 was never started, so there is nothing for the delta to extend.
  EXPECT_THROW(
      pass.handle(object(R"({"type":"content_block_delta","index":3,"delta":{}})"), continuation),
      NotesQueryProviderError);

  AnthropicMessagesPass cutOff;
  cutOff.handle(
      object(
          R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"a","name":"query_notes"}})"),
      continuation);
  // The block has an id and a name, but the answer stopped at the token limit. Asking for its
  // calls must throw instead of returning a call whose input may be cut short.
  cutOff.stopReason = "max_tokens";
  EXPECT_THROW(cutOff.requestedToolUses(AIProvider::opencode), NotesQueryProviderError);
}

TEST(AnthropicMessagesPassTest, RequestBodyMergesRolesJoinsSystemAndKeepsOnlyImageDataURLs) {
  using Part = ChatCompletionMessage::Content::Part;
  // The two user messages become one turn. Of the four image URLs only the first survives: the
  // others have a non-image type, an empty payload, or are no data URL. The empty assistant
  // message leaves no turn, hence the single output message.
  std::vector<ChatCompletionMessage> messages{
      {"system", {std::string("x")}},
      {"system", {std::string("y")}},
      {"user", {std::string("one")}},
      {"user",
       {ChatCompletionMessage::Content::Parts{{Part::ImageURL{"data:image/png;base64,AAAA"}},
                                              {Part::ImageURL{"data:text/plain;base64,AAAA"}},
                                              {Part::ImageURL{"data:image/png;base64,"}},
                                              {Part::ImageURL{"https://example.com/a.png"}},
                                              {Part::Text{"two"}}}}},
      {"assistant", {std::string("")}},
  };
  auto body = JSONValue(anthropicMessagesRequestBody("m", messages, -5, true));
  EXPECT_EQ(*body.member("system"), JSONValue("x\n\ny"));
  // The requested limit of -5 is raised to 1.
  EXPECT_EQ(*body.member("max_tokens"), JSONValue(1));
  const auto& out = *body.member("messages")->asArray();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(*out[0].member("content"), *parseJSON(R"([{"type":"text","text":"one"},
              {"type":"image","source":{"type":"base64","media_type":"image/png","data":"AAAA"}},
              {"type":"text","text":"two"}])"));
}

TEST(AnthropicMessagesPassTest, WholeMessageYieldsThinkingThenText) {
  TestEnvironment env;
  auto [stream, continuation] = platform::makeThrowingStream<AIStreamEvent>();
  AnthropicMessagesPass pass;
  // A whole message leaves nothing more to read, so `handle` returns false. Its texts arrive as
  // complete events, not deltas. The count "12" is accepted although it is a string, while "12a"
  // is dropped, so the total of 12 is the input alone.
  EXPECT_FALSE(pass.handle(object(R"({"type":"message","id":"m1","stop_reason":"end_turn",
      "content":[{"type":"thinking","thinking":"t"},{"type":"text","text":"x"}],
      "usage":{"input_tokens":"12","output_tokens":"12a"}})"),
                           continuation));
  continuation.finish();
  auto task = platform::spawn(
      [s = std::move(stream)]() mutable -> platform::Task<std::vector<AIStreamEvent>> {
        std::vector<AIStreamEvent> events;
        while (auto e = co_await s.next()) events.push_back(*e);
        co_return events;
      });
  std::vector<AIStreamEvent> expected{
      AIStreamEvent::reasoningSummary("t"), AIStreamEvent::assistantMessage("x"),
      AIStreamEvent::usageReported({"m1", 12, std::nullopt, std::nullopt, std::nullopt, 12})};
  EXPECT_EQ(env.wait(task), expected);
}

}  // namespace
}  // namespace ondrel
