/*
 * Checks both sides of the OpenAI-compatible provider: the events or error a consumer gets, and
 * the path, headers and body a scripted server recorded. The turn tests share a fixture that saves
 * one configuration, "cfg-1", pointing at its server; replies are queued first and used up in
 * order by the requests that follow. Retry delays run on the test environment's clock, which a
 * test moves by hand. The model-list tests use a smaller fixture, as fetchModels gets its inputs
 * as arguments, and the base URL table needs no server at all.
 */
#include "ai/providers/custom/CustomOpenAIService.h"

#include <gtest/gtest.h>

#include "ai/core/APIProviderTestSupport.h"
#include "ai/core/models/ProviderSettings.h"
#include "testing/ChatCompletionsTestServer.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using testing::ChatCompletionsTestServer;
using Reply = ChatCompletionsTestServer::Reply;

class CustomOpenAIServiceTest : public ::testing::Test, protected testing::APIProviderTestFixture {
 protected:
  void SetUp() override {
    registerCustomOpenAIProvider();
    server = ChatCompletionsTestServer::start("/v1/chat/completions");
    // The trailing slash is deliberate: the server listens on "/v1/chat/completions", so every
    // turn also shows that the path is joined with a single slash.
    configure(server->baseUrl() + "/v1/");
  }
  void TearDown() override {
    // Registration is shared by the whole process, so it is taken back after each test.
    AIStreamProviderFactory::registerConcreteProvider(AIProvider::customOpenAI, nullptr);
  }
  // Replaces the whole saved list with this one configuration. A test may call it again, and the
  // next turn sees the change because the settings are read at every turn.
  void configure(std::string baseURL, bool enabled = true) {
    saveCustomOpenAIProviders({{"cfg-1", "Local", std::move(baseURL), {model()}, enabled}},
                              *defaults);
  }
  // The middle part must match the id saved by configure; the last part is the name sent to the
  // server.
  std::string model() const { return "custom-openai:cfg-1:local-model"; }
  // Passes no session, so the tests run with the one the service makes for itself, redirects
  // refused.
  std::shared_ptr<CustomOpenAIService> service() {
    return std::make_shared<CustomOpenAIService>(notesQuery, store(), defaults);
  }

  std::unique_ptr<ChatCompletionsTestServer> server;
};

TEST_F(CustomOpenAIServiceTest, ALoopbackEndpointAnswersATurnThroughTheFactory) {
  // The account is the provider's prefix followed by the configuration's id. The blanks and the
  // line break must be gone from the header checked below.
  storeKey("customOpenAIAPIKey.cfg-1", "  sk-local \n");
  Reply reply{.textPieces = {"Hel", "lo ", "wörld"},
              .reasoningPieces = {"think", "ing"},
              .usageJSON = R"({"prompt_tokens":7,"completion_tokens":5,"total_tokens":12})"};
  // Cut at every odd byte count: inside lines, inside "ö", between the two "\n".
  server->enqueueSplit(reply, 7);
  // Goes through the factory because the usage buckets read below are filled by its recording.
  auto provider = factoryProvider(AIProvider::customOpenAI);
  auto consumed = run(*provider, request(model()));

  ASSERT_TRUE(testing::completed(consumed)) << testing::failureText(consumed);
  EXPECT_EQ(testing::answerText(consumed.events), "Hello wörld");
  // Text and reasoning are collected apart, so reasoning that leaked into the answer would fail
  // the line above.
  EXPECT_EQ(testing::reasoningText(consumed.events), "thinking");
  auto buckets = usageBuckets();
  ASSERT_EQ(buckets.size(), 1u);
  EXPECT_EQ(buckets[0].provider, AIProvider::customOpenAI);
  // The server's own total of 12 is what gets recorded.
  EXPECT_EQ(buckets[0].reportedTokens, 12);
  auto sent = server->http().requests().at(0);
  EXPECT_EQ(sent.path, "/v1/chat/completions");
  EXPECT_EQ(sent.header("Authorization"), "Bearer sk-local");
  EXPECT_EQ(sent.header("Accept"), "text/event-stream");
  auto body = testing::bodyOf(sent.body);
  EXPECT_EQ(*body.find("model"), JSONValue("local-model"));
  EXPECT_EQ(*body.find("stream"), JSONValue(true));
  // A turn that offers no notes carries no tool list, and no limit on the answer is sent.
  EXPECT_FALSE(body.contains("tools"));
  EXPECT_FALSE(body.contains("max_tokens"));
}

TEST_F(CustomOpenAIServiceTest, WithoutAKeyNoAuthorizationIsSent) {
  for (std::string key : {"", "   "}) {
    // The first round runs with no key stored at all, the second with a key of blanks. The order
    // matters, since a stored key stays for the rest of the test.
    if (!key.empty()) storeKey("customOpenAIAPIKey.cfg-1", key);
    server->enqueue(Reply{.textPieces = {"ok"}});
    ASSERT_TRUE(testing::completed(run(*service(), request(model()))));
    // Both rounds share one server, so back() is the request of this round.
    EXPECT_EQ(server->http().requests().back().header("Authorization"), "");
  }
}

TEST_F(CustomOpenAIServiceTest, FailuresBeforeAnyRequestAreTyped) {
  struct Case {
    std::string model;
    std::string baseURL;
    bool enabled;
    std::string error;
  };
  const std::string local = server->baseUrl();
  // In order: no configuration in the name, no model part, a disabled configuration, a blank
  // model, and a remote host over plain HTTP.
  const std::vector<Case> cases = {
      {"local-model", local, true, "Configure the OpenAI-compatible API in Settings first."},
      {"custom-openai:cfg-1", local, true,
       "Configure the OpenAI-compatible API in Settings first."},
      {model(), local, false, "Configure the OpenAI-compatible API in Settings first."},
      {"custom-openai:cfg-1:  ", local, true, "Select an OpenAI-compatible model first."},
      {model(), "http://api.example.com/v1", true,
       "Enter a valid HTTPS or local HTTP API base URL."},
  };
  for (const auto& c : cases) {
    configure(c.baseURL, c.enabled);
    auto consumed = run(*service(), request(c.model));
    EXPECT_EQ(testing::failureText(consumed), c.error) << c.model;
  }
  // The configuration still in place is that of the last case, whose base URL is invalid. The
  // expected message therefore also shows that the prompt is checked before the base URL, and that
  // app instructions do not stand in for a question.
  AIStreamRequest blank = request(model(), "  ");
  blank.input.appInstructions = "Be brief.";
  EXPECT_EQ(testing::failureText(run(*service(), blank)), "Ask a question first.");
  // Covers the cases above and the blank prompt together: none of them reached the server.
  EXPECT_EQ(server->http().requestCount(), 0u);
}

// Some servers echo the key they refused: the error shown, logged and stored never holds it.
TEST_F(CustomOpenAIServiceTest, AnEchoedKeyIsMaskedInTheError) {
  storeKey("customOpenAIAPIKey.cfg-1", "sk-proj-0123456789abcdef");
  server->enqueueError(401,
                       "Incorrect API key provided: Bearer sk-proj-0123456789abcdef "
                       "(sk-proj-0123456789abcdef)");
  const std::string shown = testing::failureText(run(*service(), request(model())));
  // Both copies are masked down to their last four characters, and the "Bearer " before the first
  // one disappears with it.
  EXPECT_EQ(shown,
            "OpenAI-compatible API returned status 401: Incorrect API key provided: ****cdef "
            "(****cdef)");
  // Masking touches only the shown text; the request itself carried the full key.
  EXPECT_EQ(server->http().requests().back().header("Authorization"),
            "Bearer sk-proj-0123456789abcdef");
}

TEST_F(CustomOpenAIServiceTest, ServerFailuresAreTyped) {
  server->enqueueError(401, "bad key");
  EXPECT_EQ(testing::failureText(run(*service(), request(model()))),
            "OpenAI-compatible API returned status 401: bad key");
  // The body is no JSON error object, so its plain text becomes the message.
  server->http().enqueue(server->path(), testing::ScriptedResponse::text("overloaded", 500));
  EXPECT_EQ(testing::failureText(run(*service(), request(model()))),
            "OpenAI-compatible API returned status 500: overloaded");
  // An empty body leaves nothing after the status, and the error is still the one for a failed
  // status.
  server->http().enqueue(server->path(), testing::ScriptedResponse::text("", 500));
  EXPECT_EQ(testing::failureText(run(*service(), request(model()))),
            "OpenAI-compatible API returned status 500: ");

  // Reasoning alone is no answer.
  server->enqueue(Reply{.reasoningPieces = {"hmm"}});
  auto reasoningOnly = run(*service(), request(model()));
  EXPECT_EQ(testing::failureText(reasoningOnly),
            "OpenAI-compatible API finished without returning an answer.");
  // The reasoning was delivered before the turn failed and is not taken back.
  EXPECT_EQ(testing::reasoningText(reasoningOnly.events), "hmm");
}

TEST_F(CustomOpenAIServiceTest, AnErrorChunkAfterTextEndsTheTurnAsFailed) {
  auto events = ChatCompletionsTestServer::chunks(Reply{.textPieces = {"Half an ans"}});
  events.pop_back();  // no "[DONE]"
  events.push_back(R"(data: {"error":{"message":"upstream reset"}})"
                   "\n\n");
  // Put back behind the error, so a reader that skipped the error would see a normal end. The
  // error has to win.
  events.push_back("data: [DONE]\n\n");
  server->enqueueEvents(events);
  auto consumed = run(*service(), request(model()));
  EXPECT_EQ(testing::failureText(consumed),
            "OpenAI-compatible API returned an error: upstream reset");
  // Text that arrived before the error stays with the consumer, but the turn must not count as
  // completed.
  EXPECT_EQ(testing::answerText(consumed.events), "Half an ans");
  EXPECT_EQ(testing::countOf<AIStreamEvent::Completed>(consumed.events), 0);
}

TEST_F(CustomOpenAIServiceTest, AWholeJSONAnswerIsOneMessage) {
  // The server ignores "stream" and answers with one JSON object whose content is a list of parts.
  server->http().enqueue(
      server->path(),
      testing::ScriptedResponse::json(
          R"({"choices":[{"message":{"content":[{"type":"text","text":"Hi "},{"type":"text","text":"there"}]}}],"usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":3}})"));
  auto consumed = run(*service(), request(model()));
  // Exactly usage, message and completion, in this order: the parts are joined into one message
  // and not sent as separate deltas.
  ASSERT_EQ(consumed.events.size(), 3u);
  EXPECT_TRUE(consumed.events[0].is<AIStreamEvent::UsageReported>());
  EXPECT_EQ(consumed.events[1], AIStreamEvent::assistantMessage("Hi there"));
  EXPECT_TRUE(consumed.events[2].is<AIStreamEvent::Completed>());

  server->http().enqueue(server->path(),
                         testing::ScriptedResponse::json(R"({"error":{"message":"no model"}})"));
  // The wording without a status shows that the error was found in the body and not through a
  // failure status.
  EXPECT_EQ(testing::failureText(run(*service(), request(model()))),
            "OpenAI-compatible API returned an error: no model");
}

TEST_F(CustomOpenAIServiceTest, ServerErrorsOfAToolFreeTurnAreRetriedOnTheClock) {
  // Both replies are queued ahead: the first request takes the 503, its repeat takes the answer.
  server->enqueueError(503, "busy");
  server->enqueue(Reply{.textPieces = {"ok"}});
  AIStreamRequest retried = request(model());
  retried.transportRetryPolicy = AITransportRetryPolicy::interactive();
  auto task = testing::consumeStream(service()->stream(retried));
  // The first attempt must have failed and set its retry timer before the clock moves. Advanced
  // too early, the delay would start after the jump and the turn would stay waiting.
  ASSERT_TRUE(env.runUntil([&] { return env.clock().pendingTimers() > 0; }));
  // Has to reach past the first retry delay.
  env.advance(1300ms);
  auto consumed = env.wait(task);
  EXPECT_TRUE(testing::completed(consumed));
  // The failed attempt and one repeat, no more.
  EXPECT_EQ(server->http().requestCount(), 2u);
}

TEST_F(CustomOpenAIServiceTest, TheNotesToolRoundRunsInTheChatCompletionsForm) {
  offerNotes();
  // Round one asks for the tool, round two gives the answer. The second reply is cut into small
  // pieces, so the loop's reader has to join them again.
  server->enqueue(
      Reply{.toolCalls = {{"call_1", "query_notes", R"({"mode":"count","query":"tax"})"}},
            .finishReason = "tool_calls"});
  server->enqueueSplit(Reply{.textPieces = {"You have 3 notes."}}, 5);
  AIStreamRequest turn = request(model());
  // The turn itself must allow the search; having a notes service is not enough.
  turn.allowsLocalNotesQuery = true;
  auto consumed = run(*service(), turn);

  ASSERT_TRUE(testing::completed(consumed)) << testing::failureText(consumed);
  EXPECT_EQ(testing::answerText(consumed.events), "You have 3 notes.");
  // Only a lower bound: a call may be reported more than once on its way from requested to done.
  EXPECT_GE(testing::countOf<AIStreamEvent::ToolCallUpdated>(consumed.events), 1);
  ASSERT_EQ(queries->size(), 1u);
  auto requests = server->http().requests();
  ASSERT_EQ(requests.size(), 2u);
  auto first = testing::bodyOf(requests[0].body);
  EXPECT_TRUE(first.contains("tools"));
  auto followUp = testing::bodyOf(requests[1].body);
  const auto& messages = *followUp.find("messages")->asArray();
  // The follow-up ends with the tool's result, tied by its id to the call the model made.
  EXPECT_EQ(*messages.back().member("role"), JSONValue("tool"));
  EXPECT_EQ(*messages.back().member("tool_call_id"), JSONValue("call_1"));
  // The follow-up no longer offers the tool, so the model has to answer from the result it got.
  EXPECT_FALSE(followUp.contains("tools"));

  // With web search on the turn goes out without the tool.
  server->enqueue(Reply{.textPieces = {"direct"}});
  // Everything else stays as in the turn before, so web search alone makes the difference.
  turn.webSearchMode = AIWebSearchMode::on;
  ASSERT_TRUE(testing::completed(run(*service(), turn)));
  EXPECT_FALSE(testing::bodyOf(server->http().requests().back().body).contains("tools"));

  // An empty reply in the loop is the provider's own error, at once.
  turn.webSearchMode = AIWebSearchMode::off;
  server->enqueue(Reply{});
  EXPECT_EQ(testing::failureText(run(*service(), turn)),
            "OpenAI-compatible API finished without returning an answer.");
}

// The notes tool's reply is read off the main thread: its deltas still reach the turn's consumer
// whole and in order, however the bytes are cut, and a turn cancelled half-way stops there (no
// delta after the cancellation, the connection closed while the reply was held).
TEST_F(CustomOpenAIServiceTest, ANotesToolReplyReadOffTheMainThreadKeepsItsOrderAndItsCancel) {
  offerNotes();
  AIStreamRequest turn = request(model());
  turn.allowsLocalNotesQuery = true;
  Reply reply;
  std::string whole;
  // Every piece carries its number, so a lost, doubled or swapped delta changes the joined text.
  for (int i = 0; i < 60; ++i) {
    reply.textPieces.push_back("w" + std::to_string(i) + " ");
    whole += reply.textPieces.back();
  }
  server->enqueueSplit(reply, 3);
  auto consumed = run(*service(), turn);
  ASSERT_TRUE(testing::completed(consumed)) << testing::failureText(consumed);
  EXPECT_EQ(testing::answerText(consumed.events), whole);

  // Held after the role and the first 30 pieces.
  auto gate = std::make_shared<testing::ResponseGate>();
  server->http().enqueue(server->path(),
                         testing::ScriptedResponse::sse(ChatCompletionsTestServer::chunks(reply))
                             .holdBefore(31, gate));
  std::vector<AIStreamEvent> events;
  // The lambda holds events by reference, so the vector must outlive the consumer task. The stream
  // is moved into the lambda and lives as long as the task does.
  auto consumer = platform::spawn(
      [&events, stream = service()->stream(turn)]() mutable -> platform::Task<void> {
        while (auto event = co_await stream.next()) events.push_back(std::move(*event));
      });
  std::string half;
  for (int i = 0; i < 30; ++i) half += reply.textPieces[i];
  // Waits for exactly the first 30 pieces. A cancellation before that would make the text compared
  // at the end depend on timing.
  ASSERT_TRUE(env.runUntil([&] { return testing::answerText(events) == half; }, 10s));
  consumer.cancel();
  env.runUntilIdle();
  ASSERT_TRUE(consumer.isDone());
  // A cancelled task ends with CancellationError, not as if the stream had run out.
  EXPECT_THROW(consumer.result(), platform::CancellationError);
  // Counted before the gate opens, so anything that slips through afterwards shows up as a higher
  // count.
  const std::size_t seen = events.size();
  // Lets the server go on with the second half; by now the client should have closed the
  // connection, which the next line waits for.
  gate->open();
  EXPECT_TRUE(server->http().waitForClientDisconnects(1, 10s));
  // Gives late deliveries their chance to run before the counts are compared.
  env.runUntilIdle();
  EXPECT_EQ(events.size(), seen);
  EXPECT_EQ(testing::answerText(events), half);
}

TEST(CustomOpenAIBaseURLTest, OnlyHTTPSOrLocalHTTPIsAccepted) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {" https://api.example.com/v1 \n", true},
      {"HTTPS://api.example.com", true},
      {"https://10.0.0.4/v1", true},
      {"http://localhost:11434/v1", true},
      {"http://studio.local:8080", true},
      {"http://192.168.1.20/v1", true},
      {"http://172.20.0.1", true},
      {"http://[::1]:8000/v1", true},
      {"http://[fe80::1%25en0]/v1", true},
      {"http://api.example.com/v1", false},
      {"http://8.8.8.8/v1", false},
      {"http://172.32.0.1", false},
      {"http://127.1/v1", false},
      {"ftp://files.example.com", false},
      {"api.example.com/v1", false},
      {"https://", false},
      {"", false},
  };
  for (const auto& [url, valid] : cases)
    EXPECT_EQ(CustomOpenAIService::isValidBaseURL(url), valid) << url;
}

// Has neither settings nor a credential store: base URL, key and configuration id are given to
// fetchModels directly.
class CustomOpenAIModelListTest : public ::testing::Test {
 protected:
  platform::TestEnvironment env;
  std::unique_ptr<testing::LoopbackHttpServer> server = testing::LoopbackHttpServer::start();
};

TEST_F(CustomOpenAIModelListTest, ModelsAreNamespacedAndSorted) {
  // The ids come unsorted and one has blanks around it; the expected options are trimmed, prefixed
  // and in order.
  server->enqueue(
      "/v1/models",
      testing::ScriptedResponse::json(
          R"({"object":"list","data":[{"id":"b-model"},{"id":" A-Model "},{"id":"c"}]})"));
  // The key is present but blank, so the request must go out without an Authorization header.
  auto options =
      env.wait(CustomOpenAIService::fetchModels(server->url("/v1"), std::string("  "), "cfg-1"));
  ASSERT_EQ(options.size(), 3u);
  EXPECT_EQ(options[0].modelID, "custom-openai:cfg-1:A-Model");
  EXPECT_EQ(options[1].modelID, "custom-openai:cfg-1:b-model");
  EXPECT_EQ(options[2].modelID, "custom-openai:cfg-1:c");
  // Only the presence of a name is checked, since its wording is not decided by the provider.
  EXPECT_FALSE(options[0].displayName.empty());
  EXPECT_EQ(server->requests().at(0).header("Authorization"), "");

  server->enqueue("/v1/models", testing::ScriptedResponse::json(R"({"data":[]})"));
  // A server without models is no failure: the list is just empty.
  EXPECT_TRUE(env.wait(CustomOpenAIService::fetchModels(server->url("/v1"), "k", "c")).empty());
  EXPECT_EQ(server->requests().back().header("Authorization"), "Bearer k");
}

TEST_F(CustomOpenAIModelListTest, FailuresAreTyped) {
  // Returns "" when nothing was thrown, so the comparisons below also fail if an expected
  // exception is missing.
  auto failure = [&](std::string baseURL) -> std::string {
    try {
      env.wait(CustomOpenAIService::fetchModels(std::move(baseURL), std::nullopt, "c"));
    } catch (const std::exception& error) {
      return error.what();
    }
    return {};
  };
  server->enqueue("/v1/models",
                  testing::ScriptedResponse::json(R"({"error":{"message":"bad key"}})", 401));
  EXPECT_EQ(failure(server->url("/v1")), "OpenAI-compatible API returned status 401: bad key");
  // A redirect is not followed: the key never reaches another address.
  server->enqueue("/v1/models",
                  testing::ScriptedResponse::redirect(301, server->url("/elsewhere/models")));
  EXPECT_EQ(failure(server->url("/v1")).substr(0, 44),
            "OpenAI-compatible API returned status 301: ");
  // The array is under "models" and not "data", so the reply cannot be decoded. The test asks only
  // for some error text.
  server->enqueue("/v1/models", testing::ScriptedResponse::json(R"({"models":[]})"));
  EXPECT_FALSE(failure(server->url("/v1")).empty());
  // Taken before the call, so the comparison after it proves that a refused base URL sends no
  // request.
  const auto sent = server->requestCount();
  EXPECT_EQ(failure("http://models.example.com/v1"),
            "Enter a valid HTTPS or local HTTP API base URL.");
  EXPECT_EQ(server->requestCount(), sent);
}

}  // namespace
}  // namespace ondrel
