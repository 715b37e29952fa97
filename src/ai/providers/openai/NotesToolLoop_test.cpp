/*
 * Runs the notes tool loop against a scripted local server and checks how turns end when they
 * cannot finish. The first test drives whole turns through OpenAIAPIService, with replies queued
 * in advance, and compares the error, the number of HTTP requests and the number of notes queries.
 * The second calls streamWithNotesTool directly, because it needs the task in hand to cancel it
 * from inside a query.
 */
#include "ai/core/tools/NotesToolLoop.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/providers/openai/ChatGPTResponsesAIService.h"
#include "ai/providers/openai/OpenAIAPIService.h"
#include "notes/NotesQueryService.h"
#include "platform/InMemoryKeychain.h"
#include "platform/async/TestEnvironment.h"
#include "testing/ResponsesTestServer.h"

namespace ondrel {
namespace {

using platform::TestEnvironment;
using testing::ResponsesTestServer;

// Expected in full for the four table rows whose reply is refused because of its function calls.
constexpr const char* kInvalidResponse =
    "The AI provider returned an incomplete or invalid tool response. Try again.";

nlohmann::json functionCall(std::string callID, std::string name = "query_notes") {
  // Braced lists are evaluated left to right, so the id is built before callID is moved from;
  // call_1 gives the id fc_call_1. Putting call_id first would break the id.
  return {{"type", "function_call"},
          {"id", "fc_" + callID},
          {"call_id", std::move(callID)},
          {"name", std::move(name)},
          {"arguments", R"({"mode":"count","query":"tax"})"}};
}

// One scripted reply: Responses events, or an HTTP error when `status` is set.
struct Reply {
  std::vector<std::string> events;
  int status = 0;
  std::string errorBody;
};

// A reply that had begun to answer; one that is cut off without any output is already an empty
// reply for the reader.
Reply calls(const std::vector<nlohmann::json>& items, bool completed = true) {
  Reply reply;
  if (!completed)
    reply.events.push_back(R"({"type":"response.output_text.delta","delta":"Checking"})");
  for (const auto& item : items)
    reply.events.push_back(
        nlohmann::json{{"type", "response.output_item.done"}, {"item", item}}.dump());
  // The completed event carries an empty output array, so the calls can be learned only from the
  // output_item.done events before it.
  if (completed)
    reply.events.push_back(
        nlohmann::json{{"type", "response.completed"},
                       {"response", {{"id", "resp_0"}, {"output", nlohmann::json::array()}}}}
            .dump());
  return reply;
}

struct Outcome {
  std::vector<AIStreamEvent> events;
  std::string error;
};

// Takes the stream by value so that the coroutine frame owns it across suspensions. Events
// received before a failure are kept beside the error text, which stays empty when the stream ends
// normally.
platform::Task<Outcome> drain(AIEventStream stream) {
  Outcome outcome;
  try {
    while (auto event = co_await stream.next()) outcome.events.push_back(std::move(*event));
  } catch (const std::exception& error) {
    outcome.error = error.what();
  }
  co_return outcome;
}

// Answers any query with a count of 3. The counter is captured by reference, so it must outlive
// the service.
std::shared_ptr<NotesQueryService> countingNotes(int& queries) {
  return std::make_shared<NotesQueryService>(
      [&queries](NotesQuery) -> platform::Task<NotesQueryResult> {
        ++queries;
        co_return NotesQueryResult::count(3);
      });
}

// requests and queries are totals for the whole turn, including the rounds that succeeded before
// the failure.
struct FailedTurn {
  std::string name;
  std::vector<Reply> replies;
  std::string error;
  std::size_t requests;
  int queries;
};

// A refused reply runs none of its calls: in the first row the valid call_1 stands beside a wrong
// name, and queries stays 0. In the last two rows the first reply is good, so its query runs once
// and a second request goes out before the turn fails, giving 2 requests and 1 query.
TEST(NotesToolLoopTest, FailedTurnsEndWithTheirErrorAndSendNothingMore) {
  const std::vector<FailedTurn> table = {
      {"a function call of another name beside a valid call",
       {calls({functionCall("call_1"), functionCall("call_2", "web_search")})},
       kInvalidResponse,
       1,
       0},
      {"two calls with the same call id",
       {calls({functionCall("call_1"), functionCall("call_1")})},
       kInvalidResponse,
       1,
       0},
      {"a call in a reply that never completed",
       {calls({functionCall("call_1")}, false)},
       kInvalidResponse,
       1,
       0},
      {"a call in a follow-up that no longer offered the tool",
       {calls({functionCall("call_1")}), calls({functionCall("call_2")})},
       kInvalidResponse,
       2,
       1},
      {"a follow-up rejected by the server",
       {calls({functionCall("call_1")}),
        Reply{{}, 401, R"({"error":{"message":"Incorrect API key"}})"}},
       "OpenAI API returned status 401: Incorrect API key",
       2,
       1},
  };
  for (const auto& turn : table) {
    SCOPED_TRACE(turn.name);
    // Each row gets its own environment, server and counter, so its totals cannot include requests
    // or queries of another row.
    TestEnvironment env;
    auto server = ResponsesTestServer::start();
    auto store = std::make_shared<KeychainCredentialStore>(
        "com.ondrel.Ondrel.Test", true, std::make_shared<platform::InMemoryKeychain>(),
        std::make_shared<std::recursive_mutex>());
    ASSERT_TRUE(store->setString("sk-test", CredentialAccount::kOpenAIAPIKey));
    int queries = 0;
    auto service =
        std::make_shared<OpenAIAPIService>(store, platform::HttpClient::make(), "/nonexistent",
                                           server->baseUrl(), countingNotes(queries));
    for (const auto& reply : turn.replies) {
      if (reply.status)
        server->enqueueError(reply.status, reply.errorBody);
      else
        server->enqueueEvents(reply.events);
    }
    AIStreamRequest request;
    request.input.request = "How many tax notes?";
    request.model = "openai:gpt-6-sol";
    request.reasoningEffort = "none";
    request.allowsLocalNotesQuery = true;
    request.transportRetryPolicy = AITransportRetryPolicy::interactive();

    Outcome outcome = env.wait(drain(service->stream(request)));
    EXPECT_EQ(outcome.error, turn.error);
    // Shows that nothing is sent after the failing reply; for the 401 row it also shows that the
    // rejected follow-up is not retried.
    EXPECT_EQ(server->http().requestCount(), turn.requests);
    EXPECT_EQ(queries, turn.queries);
    EXPECT_TRUE(std::ranges::none_of(
        outcome.events, [](const auto& e) { return e.template is<AIStreamEvent::Completed>(); }));
    // The tool step of an earlier reply stays with the caller.
    EXPECT_EQ(std::ranges::any_of(
                  outcome.events,
                  [](const auto& e) { return e.template is<AIStreamEvent::ToolCallUpdated>(); }),
              turn.queries > 0);
  }
}

TEST(NotesToolLoopTest, CancellingTheTurnDuringAToolStepSendsNoFollowUp) {
  TestEnvironment env;
  auto server = ResponsesTestServer::start();
  server->enqueueEvents(calls({functionCall("call_1")}).events);
  // This reply should never be fetched; it is queued so that an unwanted follow-up would get a
  // normal answer and show up in the request count.
  server->enqueueEvents(ResponsesTestServer::textAnswer({"Three"}));

  // The query handler must cancel a task that does not exist yet when the handler is created, so
  // both share this holder, which is filled once the loop has been started.
  auto loop = std::make_shared<std::optional<platform::Task<void>>>();
  auto notes =
      std::make_shared<NotesQueryService>([loop](NotesQuery) -> platform::Task<NotesQueryResult> {
        (*loop)->cancel();
        // The query still succeeds after the cancel, so the loop itself has to notice the
        // cancellation; no error from the query stops it.
        co_return NotesQueryResult::count(3);
      });
  platform::HttpRequest http{.url = server->baseUrl() + "/v1/responses", .method = "POST"};
  http.headers.set("Content-Type", "application/json");
  http.body = R"({"model":"gpt-6-sol","stream":true,"input":[]})";
  AIStreamRequest request;
  request.allowsLocalNotesQuery = true;
  // Plugs the shared event reader into the loop and passes each raw event to the loop's collector.
  // The failed callback is a stub, as no HTTP error is expected here.
  NotesToolLoopProvider provider{
      .readReply =
          [](platform::AsyncThrowingStream<std::string> bytes, AIEventContinuation inner,
             AIProvider provider, std::shared_ptr<ResponsesOutputItemCollector> collector) {
            return ChatGPTResponsesAIService::consumeResponsesEventStream(
                std::move(bytes), std::move(inner), provider,
                [collector](const SSEEvent& event) { collector->record(event); });
          },
      .failed = [](int, std::string) { return std::make_exception_ptr(std::runtime_error("")); }};
  auto [stream, continuation] = platform::makeThrowingStream<AIStreamEvent>();
  *loop = streamWithNotesTool(std::move(http), request, std::move(provider), notes,
                              platform::HttpClient::make(), continuation);

  // Waits on the task itself, not the stream, so the cancellation arrives here as an exception.
  EXPECT_THROW(env.wait(**loop), platform::CancellationError);
  EXPECT_EQ(server->http().requestCount(), 1u);
}

}  // namespace
}  // namespace ondrel
