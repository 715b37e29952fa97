/*
 * Tests the gathering of a tool-calling reply on three levels. Some tests read a streamed response
 * from a loopback server and check both the finished pass and the events it yielded. Others call
 * apply with hand-written chunks, to reach merging and validation rules without a stream. The last
 * one drives consumeChunk directly for replies that carry an error.
 */
#include "ai/core/wire/internal/ChatCompletionToolPass.h"

#include <gtest/gtest.h>

#include "platform/HttpClient.h"
#include "platform/async/TestEnvironment.h"
#include "testing/ChatCompletionsTestServer.h"

namespace ondrel {
namespace {

using platform::TestEnvironment;
using testing::ChatCompletionsTestServer;

// Keeps the gathered state next to the events, since both are produced by the same read.
struct ToolPassResult {
  ChatCompletionToolPass pass;
  std::vector<AIStreamEvent> events;
};

// Returns only when the stream ends, so the continuation must be finished before this is awaited.
platform::Task<std::vector<AIStreamEvent>> drain(AIEventStream stream) {
  std::vector<AIStreamEvent> events;
  while (auto event = co_await stream.next()) events.push_back(*event);
  co_return events;
}

// Reads the body as server-sent events with search and fetch off. The events wait in the stream
// until the read is over and are then drained in the same task.
ToolPassResult readToolPassFromServer(TestEnvironment& env, const std::string& url) {
  auto client = platform::HttpClient::make();
  auto task = platform::spawn([client, url]() -> platform::Task<ToolPassResult> {
    auto response = co_await client->send({.url = url, .method = "POST"});
    auto [stream, continuation] = platform::makeThrowingStream<AIStreamEvent>();
    auto pass =
        co_await ChatCompletionToolPass::read(std::move(response.body), false, continuation,
                                              AIWebSearchMode::off, AIWebFetchMode::off, {});
    // Without this the drain below would wait forever, because read does not finish the
    // continuation.
    continuation.finish();
    co_return ToolPassResult{std::move(pass), co_await drain(std::move(stream))};
  });
  return env.wait(task);
}

TEST(ChatCompletionToolPassTest, AssemblesToolCallsStreamedInFragmentsFromALoopbackServer) {
  TestEnvironment env;
  auto server = ChatCompletionsTestServer::start();
  ChatCompletionsTestServer::Reply reply;
  reply.textPieces = {"Let me ", "look."};
  reply.reasoningPieces = {"thinking"};
  reply.toolCalls = {
      {"call_a", "query_notes", R"({"mode":"candidates","query":"plans","limit":5})"},
      {"call_b", "query_notes", R"({"query":"recipes"})"}};
  // Splits each arguments text, so the JSON parses only if the pieces are joined in order and
  // under the right call.
  reply.argumentFragments = 4;
  reply.finishReason = "tool_calls";
  reply.usageJSON = R"({"prompt_tokens":12,"completion_tokens":8,"total_tokens":20})";
  server->enqueue(reply, std::chrono::milliseconds(2));

  auto result = readToolPassFromServer(env, server->url());

  auto calls = result.pass.requestedToolCalls(AIProvider::openRouter);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].callID, "call_a");
  ASSERT_TRUE(calls[0].request);  // the fragments were joined into the whole arguments text
  EXPECT_EQ(calls[0].request->query.text, "plans");
  EXPECT_EQ(calls[0].request->query.limit, 5);
  EXPECT_EQ(calls[1].callID, "call_b");
  EXPECT_EQ(result.pass.content, "Let me look.");

  // The fragments of the tool calls yield no events of their own: only reasoning, text and usage
  // appear, in the order they were sent.
  std::vector<AIStreamEvent> expected{
      AIStreamEvent::reasoningSummaryDelta("thinking"),
      AIStreamEvent::assistantMessageDelta("Let me "),
      AIStreamEvent::assistantMessageDelta("look."),
      AIStreamEvent::usageReported({"chatcmpl-test", 12, std::nullopt, 8, std::nullopt, 20})};
  EXPECT_EQ(result.events, expected);

  // The rebuilt message must carry the reasoning under its original key and the arguments as one
  // joined string.
  auto message = JSONValue(result.pass.assistantMessage());
  EXPECT_EQ(*message.member("reasoning_content"), JSONValue("thinking"));
  const auto* toolCalls = message.member("tool_calls")->asArray();
  ASSERT_EQ(toolCalls->size(), 2u);
  EXPECT_EQ(*(*toolCalls)[0].member("function")->member("arguments"),
            JSONValue(R"({"mode":"candidates","query":"plans","limit":5})"));
}

// The server sends another chunk after the marker; reading on would give "ab".
TEST(ChatCompletionToolPassTest, StopsReadingAtDoneMarker) {
  TestEnvironment env;
  auto server = testing::LoopbackHttpServer::start();
  server->enqueue(
      "/s", testing::ScriptedResponse::sse(
                {"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n", "data: [DONE]\n\n",
                 "data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n\n"}));
  auto result = readToolPassFromServer(env, server->url("/s"));
  EXPECT_EQ(result.pass.content, "a");
}

JSONValue::Object chunk(const std::string& json) { return *parseJSONObject(json); }

TEST(ChatCompletionToolPassTest, RejectsMalformedToolCallFragments) {
  struct Case {
    const char* label;
    std::string chunk;
  };
  // The first case lacks the index a delta needs; the other two lie just outside the range 0 to
  // 31.
  const Case cases[] = {
      {"delta fragment without index",
       R"({"choices":[{"delta":{"tool_calls":[{"id":"x","function":{"name":"query_notes"}}]}}]})"},
      {"index 32", R"({"choices":[{"delta":{"tool_calls":[{"index":32}]}}]})"},
      {"negative index", R"({"choices":[{"delta":{"tool_calls":[{"index":-1}]}}]})"},
  };
  for (const auto& c : cases) {
    // A fresh pass for each case keeps one failure from affecting the next.
    ChatCompletionToolPass pass;
    EXPECT_THROW(pass.apply(chunk(c.chunk)), NotesQueryProviderError) << c.label;
  }
  // 31 is the last index allowed, and a fragment with nothing but an index is accepted at this
  // stage.
  ChatCompletionToolPass accepted;
  EXPECT_NO_THROW(
      accepted.apply(chunk(R"({"choices":[{"delta":{"tool_calls":[{"index":31}]}}]})")));
}

TEST(ChatCompletionToolPassTest, WholeMessageNumbersCallsByPositionAndReplacesContent) {
  ChatCompletionToolPass pass;
  // Streamed first, so the test can tell replacing from appending, which would give "oldnew".
  pass.apply(chunk(R"({"choices":[{"delta":{"content":"old"}}]})"));
  // The calls have no index and are numbered 0 and 1 by position. The second has no arguments, yet
  // it still counts as a requested call.
  pass.apply(chunk(R"({"choices":[{"finish_reason":"tool_calls","message":{"content":"new",
      "tool_calls":[{"id":"c1","type":"function","function":{"name":"query_notes","arguments":"{}"}},
                    {"id":"c2","type":"function","function":{"name":"query_notes"}}]}}]})"));
  EXPECT_EQ(pass.content, "new");
  auto calls = pass.requestedToolCalls(AIProvider::deepseek);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].callID, "c2");
  // Missing arguments become the empty text in the replayed item.
  EXPECT_EQ(*pass.functionCallItems(AIProvider::deepseek)[1].payload.member("arguments"),
            JSONValue(""));
}

TEST(ChatCompletionToolPassTest, RequestedCallsCheckFinishReasonIdsTypeAndName) {
  // Writes the index explicitly because the calls are sent inside a delta.
  auto call = [](std::string id, std::string name, int index) {
    return R"({"index":)" + std::to_string(index) + R"(,"id":")" + id +
           R"(","type":"function","function":{"name":")" + name + R"(","arguments":"{}"}})";
  };
  struct Case {
    const char* label;
    std::string calls;
    std::string finish;
    bool fails;
  };
  // The repeated id sits at indices 0 and 1, so two separate calls are stored and the duplicate is
  // found only when they are requested. In each failing case apply itself must succeed, since only
  // the request is expected to throw.
  const Case cases[] = {
      {"cut-off answer", call("a", "query_notes", 0), "length", true},
      {"repeated id", call("a", "query_notes", 0) + "," + call("a", "query_notes", 1), "tool_calls",
       true},
      {"other function", call("a", "delete_notes", 0), "tool_calls", true},
      {"stop is accepted", call("a", "query_notes", 0), "stop", false},
  };
  for (const auto& c : cases) {
    ChatCompletionToolPass pass;
    pass.apply(chunk(R"({"choices":[{"finish_reason":")" + c.finish +
                     R"(","delta":{"tool_calls":[)" + c.calls + "]}}]}"));
    if (c.fails) {
      EXPECT_THROW(pass.requestedToolCalls(AIProvider::openRouter), NotesQueryProviderError)
          << c.label;
    } else {
      EXPECT_EQ(pass.requestedToolCalls(AIProvider::openRouter).size(), 1u) << c.label;
    }
  }
  // The same "length" that fails a tool call is harmless when there are no calls: the list is just
  // empty.
  ChatCompletionToolPass noCalls;
  noCalls.apply(chunk(R"({"choices":[{"finish_reason":"length","delta":{"content":"x"}}]})"));
  EXPECT_TRUE(noCalls.requestedToolCalls(AIProvider::openRouter).empty());
}

// Two entries with index 0 merge into one: text is joined to "xy", while type takes the later
// value "b".
TEST(ChatCompletionToolPassTest, MergesReasoningDetailsByIndex) {
  ChatCompletionToolPass pass;
  pass.apply(chunk(
      R"({"choices":[{"delta":{"reasoning_details":[{"index":0,"type":"a","text":"x"}]}}]})"));
  pass.apply(chunk(
      R"({"choices":[{"delta":{"reasoning_details":[{"index":0,"type":"b","text":"y"}]}}]})"));
  ASSERT_EQ(pass.reasoningDetails.size(), 1u);
  EXPECT_EQ(*pass.reasoningDetails[0].find("text"), JSONValue("xy"));
  EXPECT_EQ(*pass.reasoningDetails[0].find("type"), JSONValue("b"));
}

TEST(ChatCompletionToolPassTest, ChunkWithErrorMemberFails) {
  TestEnvironment env;
  auto [stream, continuation] = platform::makeThrowingStream<AIStreamEvent>();
  ChatCompletionToolPass pass;
  ChatCompletionChunkState state;
  // A null error still fails the chunk. The pass can be used again afterwards, because
  // consumeChunk throws before it applies anything.
  EXPECT_THROW(pass.consumeChunk(R"({"error":null})", continuation, state, AIWebSearchMode::off,
                                 AIWebFetchMode::off, {}),
               NotesQueryProviderError);
  EXPECT_THROW(
      pass.consumeChunk("[1]", continuation, state, AIWebSearchMode::off, AIWebFetchMode::off, {}),
      NotesQueryProviderError);
  // An error the provider words is the failure the user reads.
  try {
    // With a message present the failure must carry the provider's own words, so the handlers
    // below tell it apart from the general error.
    pass.consumeChunk(R"({"error":{"message":"Rate limit reached for requests"}})", continuation,
                      state, AIWebSearchMode::off, AIWebFetchMode::off, {});
    ADD_FAILURE() << "no failure";
  } catch (const NotesQueryProviderError&) {
    ADD_FAILURE() << "read as an invalid tool response";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "Rate limit reached for requests");
  }
}

}  // namespace
}  // namespace ondrel
