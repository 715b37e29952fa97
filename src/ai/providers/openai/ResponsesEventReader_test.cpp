/*
 * Checks how a scripted byte stream turns into reader events, and how single JSON payloads are
 * taken apart. The stream tests go through readChunks, which feeds raw chunks to the reader and
 * returns the yielded events together with the error text; read wraps JSON strings as server
 * events first. The expectations therefore cover order, repetition and the way a reply ends, not
 * just single values. The last test calls the payload functions directly, without a stream.
 */
#include <gtest/gtest.h>

#include "ai/providers/openai/ChatGPTResponsesAIService.h"
#include "platform/async/TestEnvironment.h"
#include "testing/ResponsesTestServer.h"

namespace ondrel {
namespace {

using Service = ChatGPTResponsesAIService;
using platform::TestEnvironment;
using testing::ResponsesTestServer;

// Holds both parts because a failing reply can yield events before it throws, and the tests
// compare those as well.
struct ReadOutcome {
  std::vector<AIStreamEvent> events;
  std::string error;  // empty when the reader returned normally
};

// The whole input is queued and closed before the reader starts, so the outcome depends on the
// chunk borders and not on timing.
platform::Task<ReadOutcome> readChunks(std::vector<std::string> chunks,
                                       std::optional<AIProvider> provider) {
  auto [bytes, producer] = platform::makeThrowingStream<std::string>();
  for (auto& chunk : chunks) producer.yield(std::move(chunk));
  producer.finish();
  auto [events, continuation] = platform::makeThrowingStream<AIStreamEvent>();
  ReadOutcome outcome;
  try {
    co_await Service::consumeResponsesEventStream(std::move(bytes), continuation, provider);
  } catch (const std::exception& error) {
    outcome.error = error.what();
    // The reader leaves the continuation open when it throws. Without this call the loop below
    // would wait for an end that never comes.
    continuation.finish();
  }
  while (auto event = co_await events.next()) outcome.events.push_back(std::move(*event));
  co_return outcome;
}

// For tests that do not care about chunk borders. No provider by default, which selects search
// results plus citations as the reported sources.
ReadOutcome read(const std::vector<std::string>& jsonEvents,
                 std::optional<AIProvider> provider = std::nullopt) {
  TestEnvironment env;
  return env.wait(readChunks(ResponsesTestServer::events(jsonEvents), provider));
}

// The action's source and the search result have different URLs, so a test can tell which of the
// two lists was reported.
const std::string kSearch =
    R"({"type":"response.output_item.done","item":{"type":"web_search_call","id":"ws_1",)"
    R"("status":"completed","action":{"query":"weather","sources":[{"url":"https://a.example/x"}]},)"
    R"("results":[{"url":"https://b.example","title":"B","snippet":"About b"}]}})";
// Same id and result as the image in kCompletedWithImage, so that playing both exercises the check
// for repeated images.
const std::string kImage =
    R"({"type":"response.output_item.done","item":{"type":"image_generation_call","id":"ig_1","result":"aGk="}})";
// Carries usage, a repeated image and a reasoning summary, but no answer text, so one closing
// event runs through several steps of finishAnswer.
const std::string kCompletedWithImage =
    R"({"type":"response.completed","response":{"usage":{"input_tokens":3,"output_tokens":4},)"
    R"("output":[{"type":"image_generation_call","id":"ig_1","result":"aGk="},)"
    R"({"type":"reasoning","summary":[{"type":"summary_text","text":"Thought"}]}]}})";

// Takes the stream read as a single chunk as the reference and compares each split with it. The
// "é" in the script is two bytes in UTF-8, so one-byte pieces cut through a character as well as
// through lines.
TEST(ResponsesEventReaderTest, SplittingTheBytesAnywhereGivesTheSameEvents) {
  std::vector<std::string> script = {
      R"({"type":"response.reasoning_summary_text.delta","delta":"Th"})",
      R"({"type":"response.output_text.delta","delta":"Hé"})",
      R"({"type":"response.output_text.delta","delta":"llo"})",
      kSearch,
      kImage,
      kCompletedWithImage};
  std::string whole;
  for (const auto& chunk : ResponsesTestServer::events(script)) whole += chunk;
  TestEnvironment env;
  ReadOutcome reference = env.wait(readChunks({whole}, std::nullopt));
  ASSERT_EQ(reference.error, "");
  for (std::size_t step : {1u, 2u, 3u, 7u, 64u}) {
    std::vector<std::string> pieces;
    // substr shortens the last piece when the length is not a multiple of the step, so no byte is
    // lost or read past the end.
    for (std::size_t at = 0; at < whole.size(); at += step)
      pieces.push_back(whole.substr(at, step));
    ReadOutcome split = env.wait(readChunks(pieces, std::nullopt));
    EXPECT_EQ(split.events, reference.events) << step;
  }
  // The image reported twice (done item and completed output) is yielded once, and no
  // assistantMessage follows the deltas.
  int images = 0, messages = 0;
  for (const auto& event : reference.events) {
    // The bool adds 0 or 1, which makes this a count of matching events.
    images += event.is<AIStreamEvent::GeneratedImage>();
    messages += event.is<AIStreamEvent::AssistantMessage>();
  }
  EXPECT_EQ(images, 1);
  EXPECT_EQ(messages, 0);
  EXPECT_TRUE(reference.events.back().is<AIStreamEvent::Completed>());
}

TEST(ResponsesEventReaderTest, AFinishedSummaryPartKeepsThePartsBeforeIt) {
  // Two parts, each ended by its text and its part event; then the turn fails.
  ReadOutcome outcome = read({
      R"({"type":"response.reasoning_summary_text.done","item_id":"rs_1","summary_index":0,"text":"First. "})",
      R"({"type":"response.reasoning_summary_part.done","item_id":"rs_1","summary_index":0,"part":{"type":"summary_text","text":"First. "}})",
      R"({"type":"response.reasoning_summary_text.done","item_id":"rs_1","summary_index":1,"text":"Second."})",
      R"({"type":"response.reasoning_summary_part.done","item_id":"rs_1","summary_index":1,"part":{"type":"summary_text","text":"Second."}})",
      R"({"type":"response.failed","response":{"error":{"message":"boom"}}})",
  });
  // Only whole-summary events are collected; each holds the full text so far, not an addition.
  std::vector<std::string> summaries;
  for (const auto& event : outcome.events) {
    if (const auto* summary = event.as<AIStreamEvent::ReasoningSummary>()) {
      summaries.push_back(summary->text);
    }
  }
  // The first two events share the key "rs_1/0" and the last two "rs_1/1". Each second event
  // overwrites its part with the same text, so the joined summary is repeated unchanged instead of
  // growing.
  EXPECT_EQ(summaries,
            (std::vector<std::string>{"First. ", "First. ", "First. Second.", "First. Second."}));
  // The failure comes after the four summaries, which stay in the outcome because they had already
  // been yielded.
  EXPECT_EQ(outcome.error, "ChatGPT response failed: boom");
}

TEST(ResponsesEventReaderTest, WebSearchActivityAndSources) {
  ReadOutcome outcome = read({kSearch, R"({"type":"response.completed","response":{}})"});
  ASSERT_EQ(outcome.error, "");
  // The position is part of the check: the tool call update comes before the sources of the same
  // event.
  const auto* update = outcome.events[0].as<AIStreamEvent::ToolCallUpdated>();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->update.id(), "ws_1");
  EXPECT_EQ(update->update.query(), "weather");
  EXPECT_EQ(update->update.status(), ChatMessage::ToolCall::Status::completed);
  const auto* sources = outcome.events[1].as<AIStreamEvent::WebSourcesDiscovered>();
  ASSERT_TRUE(sources);
  // Just the entry from "results" is expected. The action's URL belongs to the tool call for this
  // provider setting, and the script has no citations.
  ASSERT_EQ(sources->sources.size(), 1u);
  EXPECT_EQ(sources->sources[0].url, "https://b.example");
  EXPECT_EQ(sources->sources[0].description, "About b");
  // xAI reports citations only.
  ReadOutcome xai =
      read({kSearch, R"({"type":"response.completed","response":{}})"}, AIProvider::xaiAccount);
  // The script holds no citation, so the reported list is empty and no sources event may appear at
  // all.
  for (const auto& event : xai.events)
    EXPECT_FALSE(event.is<AIStreamEvent::WebSourcesDiscovered>());
}

// Each case gives the full list of expected events, so an extra or missing event fails too. The
// cases cover "[DONE]", bytes that simply end, a closing event and the two kinds of failure.
TEST(ResponsesEventReaderTest, EndingsAndFailures) {
  struct Case {
    std::vector<std::string> events;
    std::vector<AIStreamEvent> expected;
    std::string error;
  };
  const std::string done = R"({"type":"response.output_text.done","text":"Full"})";
  // In the case with three events, "Full" arrives twice but is yielded once, and it wins over
  // "Other". In the failure case the late delta is not expected, since the error ends the reading.
  // The last case shows that an empty delta does not suppress the gathered text.
  const std::vector<Case> cases = {
      // Text gathered from a done event is yielded at "[DONE]".
      {{done, "[DONE]"}, {AIStreamEvent::assistantMessage("Full"), AIStreamEvent::completed()}, ""},
      // A reply that says nothing before "[DONE]" is not a success.
      {{"[DONE]"}, {}, "ChatGPT finished without returning an answer."},
      {{}, {}, "ChatGPT finished without returning an answer."},
      {{done, R"({"type":"response.content_part.done","part":{"text":"Full"}})",
        R"({"type":"response.completed","response":{"output_text":"Other"}})"},
       {AIStreamEvent::assistantMessage("Full"), AIStreamEvent::completed()},
       ""},
      {{R"({"type":"response.completed","response":{"output":[{"type":"message","content":[)"
        R"({"type":"output_text","text":"A"},{"type":"output_text","text":"B"}]}]}})"},
       {AIStreamEvent::assistantMessage("AB"), AIStreamEvent::completed()},
       ""},
      {{R"({"type":"response.failed","response":{"error":{"message":"overloaded"}}})",
        R"({"type":"response.output_text.delta","delta":"late"})"},
       {},
       "ChatGPT response failed: overloaded"},
      {{R"({"type":"response.incomplete","response":{"incomplete_details":{"reason":"max_output_tokens"}}})"},
       {},
       "ChatGPT response failed: Response incomplete: max_output_tokens"},
      {{R"({"type":"response.output_text.delta","delta":""})", done},
       {AIStreamEvent::assistantMessage("Full"), AIStreamEvent::completed()},
       ""},
  };
  for (const auto& c : cases) {
    ReadOutcome outcome = read(c.events);
    // The number of events and, below, the error text are printed only to help tell which case
    // failed.
    EXPECT_EQ(outcome.error, c.error) << c.events.size();
    EXPECT_EQ(outcome.events, c.expected) << outcome.error;
  }
}

// The payload gives no type, so the SSE event name decides. The reply still completes without
// output, because the check for an empty reply belongs to "[DONE]" and to the end of the bytes,
// not to this event.
TEST(ResponsesEventReaderTest, EventNameStandsInForUnparsableData) {
  TestEnvironment env;
  ReadOutcome outcome =
      env.wait(readChunks({"event: response.completed\ndata: not json\n\n"}, std::nullopt));
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.events, std::vector<AIStreamEvent>{AIStreamEvent::completed()});
}

TEST(ResponsesPayloadTest, ExtractionRules) {
  auto parse = [](std::string_view text) { return parseJSON(text).value(); };
  // An empty "text" decides and hides "content", whereas the number in the next check is not a
  // string and lets "refusal" be used.
  EXPECT_EQ(Service::outputText(parse(R"({"text":"","content":"x"})")), std::nullopt);
  EXPECT_EQ(Service::outputText(parse(R"({"text":3,"refusal":"No"})")), "No");
  // A bare string is not reasoning, although outputText would accept one.
  EXPECT_EQ(Service::reasoningText(parse(R"("bare")")), std::nullopt);
  // The empty "text" on the event ends the search before "response" is opened.
  EXPECT_EQ(Service::reasoningSummaryText(
                R"({"text":"","response":{"output":[{"type":"reasoning","summary":"x"}]}})"),
            std::nullopt);
  EXPECT_EQ(Service::webSearchQuery(parse(R"({"queries":["","second"]})")), "second");
  EXPECT_EQ(Service::webSearchQuery(parse(R"({"query":"","action":{"query":"q"}})")), std::nullopt);
  // "searching" gives no status of its own here and no default is passed, so the call is left out.
  auto snapshots = Service::webSearchCallSnapshots(
      parse(R"({"type":"web_search_call","id":"w","status":"searching"})"), std::nullopt);
  EXPECT_TRUE(snapshots.empty());
  // "detail" is preferred to the nested message. When "error" is a plain string, the whole payload
  // serves as the message, and bytes that are not valid UTF-8 give the fixed text.
  EXPECT_EQ(Service::errorMessage(R"({"detail":"d","error":{"message":"m"}})"), "d");
  EXPECT_EQ(Service::errorMessage(R"({"error":"plain"})"), R"({"error":"plain"})");
  EXPECT_EQ(Service::errorMessage("\xff\xfe"), "Unknown error");
  // Three merges in a row on the same text: a longer version replaces it, a piece already
  // contained changes nothing, and new text is appended.
  std::optional<std::string> text = "Hello";
  Service::mergeCompletedText("Hello world", text);
  EXPECT_EQ(text, "Hello world");
  Service::mergeCompletedText("world", text);
  EXPECT_EQ(text, "Hello world");
  Service::mergeCompletedText("!", text);
  EXPECT_EQ(text, "Hello world!");
  // An empty "url" is not skipped in favour of "source_url"; the source is rejected.
  auto source =
      Service::webSource(*parseJSONObject(R"({"url":"","source_url":"https://a.example"})"));
  EXPECT_FALSE(source);
  auto trimmedSource =
      Service::webSource(*parseJSONObject(R"({"url":"  https://www.a.example/p ","name":""})"));
  ASSERT_TRUE(trimmedSource);
  EXPECT_EQ(trimmedSource->url, "https://www.a.example/p");
  EXPECT_EQ(trimmedSource->title, "a.example");
}

}  // namespace
}  // namespace ondrel
