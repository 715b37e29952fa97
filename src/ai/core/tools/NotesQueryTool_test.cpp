/*
 * Follows a notes tool call from its argument text to the request body sent back to the model.
 * Small helpers build provider items, parse them and run the calls against a stub query service,
 * gathering both the outputs meant for the model and the events meant for the turn's stream. The
 * tool state is passed by reference, so running twice with the same state imitates two replies
 * within one response. Many expectations compare exact text, because the model reads these outputs
 * and the wording steers its next call.
 */
#include "ai/core/tools/NotesQueryTool.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "ai/core/AIStreamTestSupport.h"
#include "ai/core/tools/internal/NotesToolWireFormat.h"
#include "notes/NotesQuickOpenError.h"
#include "platform/async/TestEnvironment.h"

namespace ondrel {
namespace {

using platform::TestEnvironment;
using Error = NotesQueryArgumentError;
using Status = ChatMessage::ToolCall::Status;
using Kind = ChatMessage::ToolCall::Kind;

// Wraps any payload without checking it, so tests can also build items that are malformed or are
// no tool call at all.
AIProviderResponseItem functionCall(JSONValue::Object payload) {
  return {AIProvider::openAIAPI, JSONValue(std::move(payload))};
}

// Dereferences the parse result, so type and name must match exactly, and the call id must not be
// empty or parsing throws. Bad arguments are fine here: the call carries them as an argumentError
// until it is executed.
NotesQueryFunctionCall callWith(std::string callID, std::string arguments) {
  return *NotesQueryTool::parseFunctionCall(functionCall({{"type", "function_call"},
                                                          {"name", "query_notes"},
                                                          {"call_id", callID},
                                                          {"arguments", arguments}}));
}

// An empty result means that the text was accepted as a request.
std::optional<Error> errorOf(std::string_view text) {
  auto parsed = NotesQueryTool::parseArguments(text);
  if (auto* error = std::get_if<Error>(&parsed)) return *error;
  return std::nullopt;
}

// The expectation does not stop the helper. If parsing gave an error, the text is reported first,
// then std::get throws and ends the test.
NotesQueryToolRequest requestOf(std::string_view text) {
  auto parsed = NotesQueryTool::parseArguments(text);
  EXPECT_TRUE(std::holds_alternative<NotesQueryToolRequest>(parsed)) << text;
  return std::get<NotesQueryToolRequest>(parsed);
}

// The environment is shared by the whole process, so the zone set for a test is put back
// afterwards; otherwise later tests would inherit it.
class NotesQueryToolTest : public ::testing::Test {
 protected:
  // Calendar dates in a fixed zone, so the day boundaries below do not depend on the machine.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer from getenv. An unset variable stays
    // distinct from an empty one, so that it can be restored as unset.
    savedTZ_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "Europe/Berlin", 1);
    // Makes the C library read the changed variable; without it, local time conversions could keep
    // using the earlier zone.
    tzset();
  }
  void TearDown() override {
    if (savedTZ_)
      setenv("TZ", savedTZ_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> savedTZ_;
};

TEST_F(NotesQueryToolTest, ArgumentsAreValidatedInOrder) {
  struct Case {
    const char* arguments;
    std::optional<Error> error;
  };
  // Rows with two faults fix the order of the checks: a missing mode is reported before a bad
  // date, and created_after before modified_before. Mode ignores case but not surrounding spaces,
  // blank filters count as absent, and a limit of the wrong type is no error.
  const Case cases[] = {
      {R"([])", Error::malformedArguments()},
      {R"(null)", Error::malformedArguments()},
      {R"({"mode":"count")", Error::malformedArguments()},
      {R"({"mode":1})", Error::malformedArguments()},
      {R"({})", Error::unsupportedMode()},
      {R"({"mode":" count","query":"tax"})", Error::unsupportedMode()},
      {R"({"mode":"COUNT","query":"tax"})", std::nullopt},
      {R"({"mode":"count"})", Error::missingFilter()},
      {R"({"mode":"count","query":"   "})", Error::missingFilter()},
      {R"({"mode":"count","created_after":"  "})", Error::missingFilter()},
      {R"({"mode":"candidates","created_after":"2024-03-01T10:15:00Z"})", std::nullopt},
      {R"({"mode":"candidates","created_after":"2024-03-01 10:15"})",
       Error::invalidDate("created_after")},
      {R"({"mode":"candidates","created_after":"2024-3-1"})", Error::invalidDate("created_after")},
      {R"({"mode":"candidates","created_after":"2024-02-30"})",
       Error::invalidDate("created_after")},
      {R"({"mode":"candidates","created_after":"03/01/2024"})",
       Error::invalidDate("created_after")},
      {R"({"mode":"candidates","created_after":"20240301"})", Error::invalidDate("created_after")},
      {R"({"mode":"count","created_after":"x","modified_before":"y"})",
       Error::invalidDate("created_after")},
      {R"({"created_after":"x"})", Error::unsupportedMode()},
      {R"({"mode":"count","created_after":"2024-03-01","created_before":"2024-03-01"})",
       Error::emptyDateRange("created")},
      {R"({"mode":"count","created_after":"2024-03-01","created_before":"2024-03-02"})",
       std::nullopt},
      {R"({"mode":"count","modified_after":"2024-03-05","modified_before":"2024-03-02"})",
       Error::emptyDateRange("modified")},
      {R"({"mode":"count","query":"tax","folder":"Work","limit":true})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.arguments), c.error) << c.arguments;
  // The end day is excluded, so 2024-03-01 to 2024-03-01 holds no instant and is refused, while
  // 2024-03-01 to 2024-03-02 covers one full day.
  EXPECT_EQ(Error::emptyDateRange("created").message(),
            "created_after must be earlier than created_before, which is exclusive.");
  EXPECT_EQ(Error::invalidDate("created_after").code(), "invalid_date:created_after");
}

TEST_F(NotesQueryToolTest, LimitIsLenientAndClamped) {
  const std::pair<const char*, std::int64_t> cases[] = {{"", 10},
                                                        {R"(,"limit":0)", 1},
                                                        {R"(,"limit":-5)", 1},
                                                        {R"(,"limit":50)", 20},
                                                        {R"(,"limit":7.9)", 7},
                                                        {R"(,"limit":"12")", 12},
                                                        {R"(,"limit":" 3 ")", 3},
                                                        {R"(,"limit":"ten")", 10},
                                                        {R"(,"limit":null)", 10},
                                                        {R"(,"limit":{})", 10}};
  for (const auto& [member, limit] : cases) {
    // Each member brings its own leading comma, so the empty one leaves valid JSON without a limit
    // and tests the default.
    const std::string text = std::string(R"({"mode":"candidates","query":"q")") + member + "}";
    EXPECT_EQ(requestOf(text).query.limit, limit) << text;
  }
}

TEST_F(NotesQueryToolTest, DatesBecomeLocalDayStartsAndDisplayTextFallsBackToThem) {
  auto request = requestOf(R"({"mode":"candidates","created_after":"2024-03-01T10:15:00Z"})");
  // The time of day is dropped from the timestamp, and a range with one end shows just that date.
  EXPECT_EQ(request.displayText, "2024-03-01");
  // Midnight in Berlin (UTC+1 in March) is 23:00 UTC the day before.
  EXPECT_EQ(request.query.createdAfter,
            platform::WallTime(std::chrono::sys_days(std::chrono::year(2024) / 2 / 29)) +
                std::chrono::hours(23));
  EXPECT_EQ(
      requestOf(R"({"mode":"count","modified_after":"2024-01-01","modified_before":"2024-02-01"})")
          .displayText,
      "2024-01-01 \u2013 2024-02-01");
  // Query text, trimmed, takes precedence over the dates as display text.
  EXPECT_EQ(
      requestOf(R"({"mode":"count","query":" tax ","created_after":"2024-01-01"})").displayText,
      "tax");
}

// Items of another type, with a missing name or with a name in different case are skipped
// silently; a matching item without a usable call id is an error.
TEST_F(NotesQueryToolTest, CallsAreRecognisedOnlyByExactTypeAndName) {
  auto calls = NotesQueryTool::functionCalls(
      {functionCall({{"type", "message"}}),
       functionCall({{"type", "function_call"}, {"name", "Query_Notes"}, {"call_id", "x"}}),
       functionCall({{"type", "function_call"}, {"call_id", "y"}}),
       functionCall({{"type", "function_call"},
                     {"name", "query_notes"},
                     {"id", ""},
                     {"call_id", "c1"},
                     {"arguments", JSONValue(JSONValue::Object{{"mode", "count"}})}})});
  ASSERT_EQ(calls.size(), 1u);
  // The empty item id falls back to the call id. Arguments given as an object instead of JSON text
  // do not throw; the call is kept with an error, so it can still be answered.
  EXPECT_EQ(calls[0].id, "c1");
  EXPECT_EQ(calls[0].argumentError, Error::malformedArguments());
  // The valid first call does not save the list: an empty call id leaves no way to address an
  // output, so the whole parse throws.
  EXPECT_THROW(
      NotesQueryTool::functionCalls(
          {functionCall({{"type", "function_call"},
                         {"name", "query_notes"},
                         {"call_id", "ok"},
                         {"arguments", R"({"mode":"count","query":"a"})"}}),
           functionCall({{"type", "function_call"}, {"name", "query_notes"}, {"call_id", ""}})}),
      NotesQueryToolError);
}

struct Execution {
  std::vector<NotesQueryToolOutput> outputs;
  std::vector<AIStreamEvent> events;
};

// The events stay in the stream until execution is over. The continuation must be finished before
// the stream is consumed, or the reader would wait for an end that never comes.
Execution runExecute(TestEnvironment& env, std::vector<NotesQueryFunctionCall> calls,
                     NotesQueryToolState& state) {
  auto [stream, continuation] = platform::makeThrowingStream<AIStreamEvent>();
  Execution result;
  result.outputs = env.wait(NotesQueryTool::execute(std::move(calls), continuation, state));
  continuation.finish();
  result.events = env.wait(testing::consumeStream(std::move(stream))).events;
  return result;
}

// The event must be a tool call update, since the cast result is dereferenced unchecked.
const AIToolCallUpdate& update(const AIStreamEvent& event) {
  return event.as<AIStreamEvent::ToolCallUpdated>()->update;
}

TEST_F(NotesQueryToolTest, OneQueryPerResponseAndLaterCallsAreRefused) {
  TestEnvironment env;
  std::vector<NotesQuery> queries;
  // Records each query it receives, so the test can tell a call that reached the service from one
  // that was refused beforehand.
  auto service = std::make_shared<NotesQueryService>(
      [&](NotesQuery query) -> platform::Task<NotesQueryResult> {
        queries.push_back(query);
        co_return NotesQueryResult::count(3);
      });
  NotesQueryToolState state{service};
  auto first = runExecute(env,
                          {callWith("a", R"({"mode":"count","query":"tax"})"),
                           callWith("b", R"({"mode":"count","query":"rent"})")},
                          state);
  ASSERT_EQ(queries.size(), 1u);
  // The refused call still gets an output under its own id, in call order.
  EXPECT_EQ(first.outputs, (std::vector<NotesQueryToolOutput>{
                               {"a", R"({"count":3,"scope":"aggregate_count"})"},
                               {"b", "Ondrel allows one Apple Notes query per response."}}));
  // The call that ran yields a running and a completed event; the refused one yields a single
  // failed event, without its query text.
  ASSERT_EQ(first.events.size(), 3u);
  EXPECT_EQ(update(first.events[0]).status(), Status::running);
  EXPECT_EQ(update(first.events[1]).status(), Status::completed);
  EXPECT_EQ(update(first.events[1]).kind(), Kind::noteCount);
  EXPECT_EQ(update(first.events[1]).query(), "tax");
  EXPECT_EQ(update(first.events[2]).status(), Status::failed);
  EXPECT_EQ(update(first.events[2]).query(), std::nullopt);
  // A rejected call after the query gets the one-query text and is not counted.
  auto later = runExecute(env, {callWith("c", "{}")}, state);
  EXPECT_EQ(later.outputs[0].output, "Ondrel allows one Apple Notes query per response.");
  EXPECT_EQ(state.rejectedCount, 0);
}

TEST_F(NotesQueryToolTest, RejectedCallsInviteOneCorrectionThenStop) {
  TestEnvironment env;
  auto service = std::make_shared<NotesQueryService>(
      [](NotesQuery) -> platform::Task<NotesQueryResult> { co_return NotesQueryResult::count(0); });
  NotesQueryToolState state{service};
  auto result = runExecute(
      env,
      {callWith("a", R"({"mode":"count"})"), callWith("b", "[]"), callWith("c", R"({"mode":"x"})")},
      state);
  // After the first rejection the count is 1 and the tool remains callable, so the text invites a
  // correction. The second brings it to 2, where toolCallable turns false and the text tells the
  // model to stop.
  EXPECT_EQ(result.outputs[0].output,
            "Apple Notes query was not run. Provide query text, a date range, or both. Correct the "
            "arguments and call query_notes again.");
  EXPECT_EQ(result.outputs[1].output,
            "Apple Notes query was not run. The arguments were not a valid JSON object. Do not "
            "call query_notes again in this response.");
  EXPECT_EQ(result.events.size(), 2u);  // the first rejection stays quiet
  // Counting goes on past the limit: all three calls are rejected, yet none uses up the query.
  EXPECT_EQ(state.rejectedCount, 3);
  EXPECT_FALSE(state.queryUsed);
  EXPECT_FALSE(state.toolCallable());
}

TEST_F(NotesQueryToolTest, MissingServiceAndFailingQueriesGetFixedTexts) {
  TestEnvironment env;
  // A default state has no service, so the tool is not callable from the start.
  NotesQueryToolState none;
  auto absent = runExecute(
      env, {callWith("a", R"({"mode":"count","query":"x"})"), callWith("b", "{}")}, none);
  // The missing service is checked before the arguments: "{}" lacks a mode, yet it gets the
  // unavailable text and does not count as rejected.
  EXPECT_EQ(absent.outputs[1].output, "Apple Notes search is unavailable in Ondrel right now.");
  EXPECT_EQ(absent.events.size(), 2u);
  EXPECT_EQ(none.rejectedCount, 0);
  EXPECT_FALSE(none.queryUsed);

  auto failing =
      std::make_shared<NotesQueryService>([](NotesQuery) -> platform::Task<NotesQueryResult> {
        // The co_return after the throw is never reached but makes the lambda a coroutine, so the
        // error arrives through the awaited task and not from the call itself.
        throw NotesQuickOpenError::notesDatabaseAccessRequired();
        co_return NotesQueryResult::count(0);
      });
  NotesQueryToolState state{failing};
  auto failed = runExecute(env, {callWith("a", R"({"mode":"candidates","query":"tax"})")}, state);
  EXPECT_EQ(failed.outputs[0].output,
            "Ondrel could not query Apple Notes. Ask the user to verify Notes database access in "
            "Settings.");
  // Running comes first because the query did start. The failed event keeps the query text and a
  // short reason, while the model gets a longer text with advice.
  ASSERT_EQ(failed.events.size(), 2u);
  EXPECT_EQ(update(failed.events[1]).status(), Status::failed);
  EXPECT_EQ(update(failed.events[1]).query(), "tax");
  EXPECT_EQ(update(failed.events[1]).failureReason(), "Could not query Apple Notes");
  // A query that fails still spends the one allowed per response.
  EXPECT_TRUE(state.queryUsed);
}

TEST_F(NotesQueryToolTest, CandidateOutputIsCompactSortedAndLeavesOutMissingValues) {
  const auto at = platform::WallTime(std::chrono::sys_days(std::chrono::year(2024) / 3 / 1)) +
                  std::chrono::hours(9) + std::chrono::minutes(30);
  // The first note has a blank snippet and an open URL; the other two share an id and have neither
  // dates nor URL.
  auto result = NotesQueryResult::candidates(
      {{"n1", "Caf\u00e9", "A \u203A B", at, at, " ", "applenotes://showNote?identifier=U1"},
       {"n2", "Plain", "A", std::nullopt, std::nullopt, "tax text", std::nullopt},
       {"n2", "Again", "A", std::nullopt, std::nullopt, "second", std::nullopt}});
  // Keys are in alphabetical order, slashes are escaped, and absent values are left out instead of
  // written as null. Times are in UTC despite the Berlin zone of the fixture. The non-ASCII
  // characters sit in ordinary literals because raw strings do not process escapes.
  EXPECT_EQ(
      NotesQueryTool::encodeResultOutput(result),
      R"({"results":[{"created_at":"2024-03-01T09:30:00Z","folder_path":"A )"
      "\u203A"
      R"( B","id":"n1","modified_at":"2024-03-01T09:30:00Z","open_url":"applenotes:\/\/showNote?identifier=U1","snippet":" ","title":"Caf)"
      "\u00e9"
      R"("},{"folder_path":"A","id":"n2","snippet":"tax text","title":"Plain"},{"folder_path":"A","id":"n2","snippet":"second","title":"Again"}],"scope":"metadata_and_matching_snippets"})");
  // Three candidates give one source; n1 is the only one with an open URL.
  ASSERT_EQ(NotesQueryTool::noteSources(result).size(), 1u);
  // The blank snippet of n1 gives no excerpt, and for the repeated n2 the first snippet wins,
  // although the encoded output above lists both.
  EXPECT_EQ(NotesQueryTool::noteExcerpts(result),
            (std::map<std::string, std::string>{{"n2", "tax text"}}));
}

TEST_F(NotesQueryToolTest, CancelledExecutionThrowsBeforeAnyCall) {
  TestEnvironment env;
  NotesQueryToolState state;
  auto [stream, continuation] = platform::makeThrowingStream<AIStreamEvent>();
  auto task =
      platform::spawn([&, continuation]() -> platform::Task<std::vector<NotesQueryToolOutput>> {
        co_return co_await NotesQueryTool::execute({callWith("a", "{}")}, continuation, state);
      });
  // Cancelled before the environment waits on it, so the request is already pending when execution
  // looks for it.
  task.cancel();
  // Cancellation leaves as an exception, unlike a failing query, which becomes an output text for
  // the model.
  EXPECT_THROW(env.wait(task), platform::CancellationError);
  EXPECT_EQ(state.rejectedCount, 0);
}

TEST(NotesToolWireFormatTest, ToolIsDeclaredInEachFormAndReplacedNotDuplicated) {
  // Starts with an include list and parallel calls switched on, to show that the first is extended
  // and the second overridden.
  JSONValue::Object responses{{"stream", true},
                              {"store", false},
                              {"include", JSONValue::array({"x"})},
                              {"parallel_tool_calls", true}};
  notesToolRequestBody(responses, AIProvider::openAIAPI, NotesToolWireFormat::responses, true);
  const auto& tool = (*responses.find("tools")->asArray())[0];
  EXPECT_EQ(*tool.member("name"), JSONValue("query_notes"));
  // The neutral definition has no "strict"; the wire form adds it.
  EXPECT_EQ(*tool.member("strict"), JSONValue(false));
  EXPECT_EQ(*responses.find("tool_choice"), JSONValue("auto"));
  EXPECT_EQ(*responses.find("parallel_tool_calls"), JSONValue(false));
  auto again = responses;
  notesToolRequestBody(again, AIProvider::openAIAPI, NotesToolWireFormat::responses, true);
  // Applying the same settings twice changes nothing. The tool loop relies on this, as it updates
  // one body before the first request and again after each round of outputs; otherwise tools and
  // include entries would pile up.
  EXPECT_EQ(again, responses);
  EXPECT_EQ(*again.find("include"), JSONValue::array({"x", "reasoning.encrypted_content"}));
  // Once the tool is no longer callable, the Responses form drops both the declaration and the
  // choice.
  notesToolRequestBody(again, AIProvider::openAIAPI, NotesToolWireFormat::responses, false);
  EXPECT_FALSE(again.contains("tools"));
  EXPECT_FALSE(again.contains("tool_choice"));

  JSONValue::Object chat{
      {"tools", JSONValue::array({JSONValue::object(
                                      {{"type", "function"},
                                       {"function", JSONValue::object({{"name", "query_notes"}})}}),
                                  JSONValue::object({{"name", "other"}})})}};
  notesToolRequestBody(chat, AIProvider::openRouter, NotesToolWireFormat::chatCompletions, false);
  const auto& tools = *chat.find("tools")->asArray();
  // The old entry is recognised by its nested name, removed and declared afresh at the end, so the
  // unrelated tool moves to the front and the count stays at two.
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(*tools[0].member("name"), JSONValue("other"));
  // In the chat form "type" belongs to the outer object, beside "function", and must not be
  // repeated inside it.
  EXPECT_EQ(tools[1].member("function")->member("type"), nullptr);
  EXPECT_EQ(*tools[1].member("function")->member("strict"), JSONValue(false));
  EXPECT_EQ(*chat.find("tool_choice"), JSONValue("auto"));

  JSONValue::Object anthropic;
  notesToolRequestBody(anthropic, AIProvider::opencode, NotesToolWireFormat::anthropicMessages,
                       false);
  // Here a tool that may not be called stays declared, and the choice "none" is what holds the
  // model back.
  EXPECT_EQ(*anthropic.find("tool_choice"), JSONValue::object({{"type", "none"}}));
  EXPECT_TRUE((*anthropic.find("tools")->asArray())[0].member("input_schema")->isObject());
}

}  // namespace
}  // namespace ondrel
