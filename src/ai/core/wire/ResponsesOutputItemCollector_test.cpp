/*
 * Drives the collector with a small reader over prepared server-sent event text. Most pass tests
 * go through run, which returns the pass's result and leaves what the caller would have seen in
 * forwarded, so both sides of the filter can be checked. One test calls record directly to cover
 * event naming and unreadable payloads. The last two start a pass themselves to observe a reader
 * error and a cancellation.
 */
#include "ai/core/wire/ResponsesOutputItemCollector.h"

#include <gtest/gtest.h>

#include <atomic>

#include "ai/core/AIStreamTestSupport.h"
#include "platform/async/TestEnvironment.h"

namespace ondrel {
namespace {

using Result = ResponsesOutputItemCollector::Result;

// This is a bare item; each test wraps it in an "item" member before use.
constexpr std::string_view kFunctionCall =
    R"({"type":"function_call","call_id":"c1","name":"query_notes","arguments":"{}"})";

// The fields are pasted after the type, so they must be empty or begin with a comma:
// `,"delta":"a"` gives an object with "type" and "delta". The blank line at the end closes the
// event.
std::string sse(std::string_view type, std::string_view fields) {
  return "data: {\"type\":\"" + std::string(type) + "\"" + std::string(fields) + "}\n\n";
}

// The chunks are queued and the stream is ended before anyone reads it. A failure therefore
// reaches the reader after the chunks, in place of the normal end.
platform::AsyncThrowingStream<std::string> bytesOf(std::vector<std::string> chunks,
                                                   std::exception_ptr failure = nullptr) {
  auto [stream, continuation] = platform::makeThrowingStream<std::string>();
  for (auto& chunk : chunks) continuation.yield(std::move(chunk));
  if (failure) {
    continuation.finishWithException(failure);
  } else {
    continuation.finish();
  }
  return std::move(stream);
}

// A small Responses event reader: text deltas, output items (also reported as replayable items,
// as the real reader does) and completion.
platform::Task<void> readResponses(platform::AsyncThrowingStream<std::string> bytes,
                                   AIEventContinuation inner, AIProvider provider,
                                   std::shared_ptr<ResponsesOutputItemCollector> collector) {
  auto events = SSEParser::events(std::move(bytes));
  while (auto event = co_await events.next()) {
    // Recording comes before the type check, so the collector also sees events this reader skips,
    // such as those known only by their event name.
    collector->record(*event);
    auto json = parseJSON(event->data);
    if (!json || !json->member("type") || !json->member("type")->isString()) continue;
    const auto& type = *json->member("type")->asString();
    if (type == "response.output_text.delta") {
      inner.yield(AIStreamEvent::assistantMessageDelta(*json->member("delta")->asString()));
    } else if (type == "response.output_item.done") {
      auto item = AIProviderResponseItem::make(provider, json->member("item")->serialized());
      inner.yield({AIStreamEvent::ProviderResponseItems{provider, {*item}}});
    } else if (type == "response.reasoning_summary_text.delta") {
      inner.yield(AIStreamEvent::reasoningSummaryDelta(*json->member("delta")->asString()));
    } else if (type == "response.completed") {
      inner.yield(AIStreamEvent::completed());
      // Only this branch finishes the stream explicitly. When the bytes run out without
      // "response.completed" the function simply returns, and the held-back text test relies on
      // the pass ending in that case too.
      inner.finish();
      co_return;
    }
  }
}

class ResponsesOutputItemCollectorTest : public ::testing::Test {
 protected:
  // Runs one pass for the codex provider and returns its result, filling forwarded on the way.
  Result run(std::vector<std::string> chunks, bool holdBack,
             ResponsesOutputItemCollector::EventConsumer consumer = readResponses) {
    auto [stream, continuation] = platform::makeThrowingStream<AIStreamEvent>();
    auto pass = ResponsesOutputItemCollector::collecting(bytesOf(std::move(chunks)), continuation,
                                                         AIProvider::codex, holdBack, consumer);
    auto result = env.wait(pass);
    // The pass leaves the outer stream open, so it has to be finished here or consuming it below
    // would not come to an end. Waiting for the pass first ensures that nothing is yielded after
    // the finish.
    continuation.finish();
    forwarded = env.wait(testing::consumeStream(std::move(stream))).events;
    return result;
  }

  platform::TestEnvironment env;
  std::vector<AIStreamEvent> forwarded;
};

TEST_F(ResponsesOutputItemCollectorTest, PassCollectsItemsAndForwardsTheAnswerButNotItsOwnItems) {
  // The closing brace is left off on purpose: substr(1) below drops the opening brace as well,
  // leaving a bare "item" member for sse to paste in and close.
  const auto item = "{\"item\":" + std::string(kFunctionCall);
  const auto delta = sse("response.output_text.delta", R"(,"delta":"Hello")");
  // The first event is cut after 20 bytes, in the middle of its type (`data: {"type":"respo`), so
  // the parser has to join chunks before it can read the event.
  auto result = run({delta.substr(0, 20), delta.substr(20),
                     sse("response.output_item.done", "," + item.substr(1)),
                     sse("response.output_item.done", "," + item.substr(1)),
                     sse("response.completed", R"(,"response":{})")},
                    false);
  EXPECT_TRUE(result.completed);
  ASSERT_EQ(result.items.size(), 2u);  // identical items are both kept
  // The kept item equals one made straight from the bare text, so the "item" wrapper is not part
  // of what is stored.
  EXPECT_EQ(result.items[0], *AIProviderResponseItem::make(AIProvider::codex, kFunctionCall));
  EXPECT_EQ(result.items[1], result.items[0]);
  EXPECT_TRUE(result.heldBackEvents.empty());
  // Neither the inner `completed` nor the pass's own replayable items reach the caller.
  EXPECT_EQ(forwarded, std::vector{AIStreamEvent::assistantMessageDelta("Hello")});
}

TEST_F(ResponsesOutputItemCollectorTest, HeldBackTextComesBackInOrderWhileOtherEventsStream) {
  // The reasoning event lies between two text deltas, which shows that holding text back neither
  // delays other events nor changes the order of the held ones.
  auto result = run({sse("response.output_text.delta", R"(,"delta":"a")"),
                     sse("response.reasoning_summary_text.delta", R"(,"delta":"think")"),
                     sse("response.output_text.delta", R"(,"delta":"b")")},
                    true);
  EXPECT_FALSE(result.completed);  // the reply ended without "response.completed"
  EXPECT_EQ(result.heldBackEvents, (std::vector{AIStreamEvent::assistantMessageDelta("a"),
                                                AIStreamEvent::assistantMessageDelta("b")}));
  EXPECT_EQ(forwarded, std::vector{AIStreamEvent::reasoningSummaryDelta("think")});
}

TEST_F(ResponsesOutputItemCollectorTest, ItemsOfAnotherProviderAreStillForwarded) {
  auto consumer = [](platform::AsyncThrowingStream<std::string>, AIEventContinuation inner,
                     AIProvider,
                     std::shared_ptr<ResponsesOutputItemCollector>) -> platform::Task<void> {
    // The pass runs for codex while these items name xaiAccount, so the provider comparison lets
    // them through. The list may be empty because the filter looks only at the provider.
    inner.yield({AIStreamEvent::ProviderResponseItems{AIProvider::xaiAccount, {}}});
    inner.finish();
    co_return;
  };
  run({}, false, consumer);
  EXPECT_EQ(forwarded.size(), 1u);
}

TEST_F(ResponsesOutputItemCollectorTest, RecordFallsBackToTheEventNameAndIgnoresWhatItCannotRead) {
  const std::string item = std::string(R"({"item":)") + std::string(kFunctionCall) + "}";
  // Each case gives the event, then the number of items and the completion flag expected
  // afterwards. In "type beats the event name" the name alone would set the flag, yet the
  // payload's type stores an item instead; that item, {"a":1}, also shows that an object needs no
  // particular members to be kept.
  struct Case {
    const char* label;
    SSEEvent event;
    std::size_t items;
    bool completed;
  } cases[] = {
      {"no type, event name", {"response.output_item.done", item}, 1, false},
      {"type not a string",
       {"response.output_item.done",
        std::string(R"({"type":7,"item":)") + std::string(kFunctionCall) + "}"},
       1,
       false},
      {"empty object takes the event name", {"response.completed", "{}"}, 0, true},
      {"type beats the event name",
       {"response.completed", R"({"type":"response.output_item.done","item":{"a":1}})"},
       1,
       false},
      {"not JSON", {"response.output_item.done", "{"}, 0, false},
      {"not an object", {"response.completed", "[1]"}, 0, false},
      {"no type and no name", {std::nullopt, item}, 0, false},
      {"item not an object",
       {std::nullopt, R"({"type":"response.output_item.done","item":[]})"},
       0,
       false},
  };
  // A new collector for each case keeps items and the flag from carrying over.
  for (const auto& c : cases) {
    ResponsesOutputItemCollector collector(AIProvider::xaiAccount);
    collector.record(c.event);
    EXPECT_EQ(collector.storedItems().size(), c.items) << c.label;
    EXPECT_EQ(collector.completedResponse(), c.completed) << c.label;
    for (const auto& stored : collector.storedItems()) {
      // The provider comes from the collector's constructor, as the event itself does not name
      // one.
      EXPECT_EQ(stored.provider, AIProvider::xaiAccount);
    }
  }
}

// The reader receives one good delta before the connection error, so the failure arises in the
// middle of a running pass and not at its start.
TEST_F(ResponsesOutputItemCollectorTest, ReaderErrorFailsThePass) {
  auto [stream, continuation] = platform::makeThrowingStream<AIStreamEvent>();
  auto pass = ResponsesOutputItemCollector::collecting(
      bytesOf({sse("response.output_text.delta", R"(,"delta":"a")")},
              std::make_exception_ptr(std::runtime_error("connection lost"))),
      continuation, AIProvider::codex, false, readResponses);
  // The original exception type comes through both the reader and the pass.
  EXPECT_THROW(env.wait(pass), std::runtime_error);
}

TEST_F(ResponsesOutputItemCollectorTest, CancellingThePassCancelsTheReader) {
  // The flag is shared so that the reader's coroutine and the test body look at the same value.
  auto readerCancelled = std::make_shared<std::atomic<bool>>(false);
  auto consumer = [readerCancelled](
                      platform::AsyncThrowingStream<std::string>, AIEventContinuation, AIProvider,
                      std::shared_ptr<ResponsesOutputItemCollector>) -> platform::Task<void> {
    try {
      // The hour is never waited out; the sleep only gives the reader a point at which
      // cancellation can reach it.
      co_await platform::sleepFor(std::chrono::hours(1));
    } catch (const platform::CancellationError&) {
      *readerCancelled = true;
      // Rethrowing lets the cancellation end the reader's task instead of looking like a normal
      // return.
      throw;
    }
  };
  auto [stream, continuation] = platform::makeThrowingStream<AIStreamEvent>();
  auto pass = ResponsesOutputItemCollector::collecting(bytesOf({}), continuation, AIProvider::codex,
                                                       false, consumer);
  // The reader has to be inside its sleep before the cancel; otherwise its catch block might not
  // be entered and the flag would stay false.
  env.runUntilIdle();
  pass.cancel();
  // Cancelling only requests the stop, so the tasks need another turn to unwind before the checks.
  env.runUntilIdle();
  EXPECT_TRUE(pass.isDone());
  EXPECT_TRUE(*readerCancelled);
}

}  // namespace
}  // namespace ondrel
