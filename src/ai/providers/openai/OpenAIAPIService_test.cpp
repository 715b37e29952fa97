/*
 * Runs the API-key provider and the ChatGPT-account provider against a scripted server and checks
 * both the requests they send and the events or error texts they give back. A test queues its
 * replies first, opens a stream, drains it through drainAPIStream() inside the test environment
 * and then looks at the recorded requests. Replies are used up in the order they were queued, so
 * the order of the enqueue calls is part of each scenario. The notes helpers build the scripted
 * tool call and check its follow-up for both providers.
 */
#include "ai/providers/openai/OpenAIAPIService.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/providers/openai/ChatGPTResponsesAIService.h"
#include "notes/NotesQueryService.h"
#include "platform/InMemoryKeychain.h"
#include "platform/async/TestEnvironment.h"
#include "testing/MainExecutorWatchedFile.h"
#include "testing/ResponsesTestServer.h"
#include "testing/TemporaryDirectory.h"
#include "testing/TestImages.h"

namespace ondrel {
namespace {

using platform::TestEnvironment;
using testing::ResponsesTestServer;
using namespace std::chrono_literals;

// Events that arrived before a failure are kept beside its text. An empty error means that the
// stream ended normally.
struct APIOutcome {
  std::vector<AIStreamEvent> events;
  std::string error;
};

// Takes the stream by value, so the coroutine owns it until it is drained. Exceptions become text
// here, which lets the tests compare the exact wording a user would see.
platform::Task<APIOutcome> drainAPIStream(AIEventStream stream) {
  APIOutcome outcome;
  try {
    while (auto event = co_await stream.next()) outcome.events.push_back(std::move(*event));
  } catch (const std::exception& error) {
    outcome.error = error.what();
  }
  co_return outcome;
}

// A completed reply that only calls `query_notes`.
std::vector<std::string> notesQueryCall(const nlohmann::json& item) {
  // The call is carried by the first event, while the completed event has an empty output list. A
  // provider that looked for calls only in the completed event would miss it.
  return {nlohmann::json{{"type", "response.output_item.done"}, {"item", item}}.dump(),
          nlohmann::json{{"type", "response.completed"},
                         {"response", {{"id", "resp_0"}, {"output", nlohmann::json::array()}}}}
              .dump()};
}

// The item has two identifiers: "id" names the item and "call_id" links the later output to the
// call. Keeping them different shows which one the follow-up uses. The arguments are JSON inside a
// string, not a nested object.
nlohmann::json countCall(std::string callID = "call_1") {
  return {{"type", "function_call"},
          {"id", "fc_1"},
          {"call_id", std::move(callID)},
          {"name", "query_notes"},
          {"arguments", R"({"mode":"count","query":"tax"})"}};
}

// The handler records into the caller's vector by reference, so the vector must still exist
// whenever a query runs.
std::shared_ptr<NotesQueryService> countingNotes(std::vector<NotesQuery>& queries) {
  return std::make_shared<NotesQueryService>(
      [&queries](NotesQuery query) -> platform::Task<NotesQueryResult> {
        queries.push_back(std::move(query));
        // This fixed 3 is the count that expectFollowUpAnswersTheCall() looks for in the output.
        co_return NotesQueryResult::count(3);
      });
}

// The follow-up replays the call without its "id", then answers it.
void expectFollowUpAnswersTheCall(const std::string& sentBody) {
  auto body = parseJSONObject(sentBody).value();
  const auto& input = *body.find("input")->asArray();
  // The index below is size minus 2 on an unsigned type, which would wrap around with fewer than
  // two items. In a helper, ASSERT leaves only the helper, not the calling test.
  ASSERT_GE(input.size(), 2u);
  const auto& replayed = *input[input.size() - 2].asObject();
  EXPECT_EQ(*replayed.find("type"), JSONValue("function_call"));
  EXPECT_EQ(*replayed.find("call_id"), JSONValue("call_1"));
  EXPECT_FALSE(replayed.contains("id"));
  // Compares the whole object, so an extra field fails as well. The output is a string of JSON,
  // and its exact spelling counts.
  EXPECT_EQ(input.back(),
            JSONValue(JSONValue::Object{{"type", "function_call_output"},
                                        {"call_id", "call_1"},
                                        {"output", R"({"count":3,"scope":"aggregate_count"})"}}));
}

// A body without a tools list counts as not offering the tool, so false can mean either no tools
// at all or only other ones.
bool offersNotesTool(const std::string& sentBody) {
  auto body = parseJSONObject(sentBody).value();
  const auto* tools = body.find("tools");
  if (!tools || !tools->isArray()) return false;
  return std::ranges::any_of(*tools->asArray(), [](const JSONValue& tool) {
    const auto* name = tool.member("name");
    // An entry may have no name, so the pointer is tested before it is compared.
    return name && *name == JSONValue("query_notes");
  });
}

int count(const std::vector<AIStreamEvent>& events, auto predicate) {
  return static_cast<int>(std::ranges::count_if(events, predicate));
}

class OpenAIAPIServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = ResponsesTestServer::start();
    // A new in-memory keychain per test: no key is stored until the test does so, which the
    // missing-key check relies on.
    store = std::make_shared<KeychainCredentialStore>(
        "com.ondrel.Ondrel.Test", true, std::make_shared<platform::InMemoryKeychain>(),
        std::make_shared<std::recursive_mutex>());
    // The attachment root does not exist, which is fine because no test of this fixture attaches a
    // file. No notes service is passed; tests that need one replace this service.
    service = std::make_shared<OpenAIAPIService>(store, platform::HttpClient::make(),
                                                 "/nonexistent", server->baseUrl());
  }

  // The model carries the "openai:" prefix, so these turns also go through the prefix stripping.
  // The rate-limit test depends on the interactive retry policy.
  AIStreamRequest request() {
    AIStreamRequest r;
    r.input.request = "Hello";
    r.model = "openai:gpt-6-sol";
    r.reasoningEffort = "none";
    r.transportRetryPolicy = AITransportRetryPolicy::interactive();
    return r;
  }

  // Declared first and therefore destroyed last, after the service and the server that work under
  // it.
  TestEnvironment env;
  std::unique_ptr<ResponsesTestServer> server;
  std::shared_ptr<KeychainCredentialStore> store;
  std::shared_ptr<OpenAIAPIService> service;
};

TEST_F(OpenAIAPIServiceTest, StreamsAnAnswerWithTheStoredKey) {
  // The spaces and the newline are deliberate: the header check below expects them to be gone.
  ASSERT_TRUE(store->setString("  sk-test \n", CredentialAccount::kOpenAIAPIKey));
  server->enqueueEvents(ResponsesTestServer::textAnswer({"Hel", "lo"}));
  APIOutcome outcome = env.wait(drainAPIStream(service->stream(request())));
  ASSERT_EQ(outcome.error, "");
  // Two text deltas, then the usage report, then the completion.
  ASSERT_EQ(outcome.events.size(), 4u);
  EXPECT_EQ(outcome.events[0], AIStreamEvent::assistantMessageDelta("Hel"));
  EXPECT_TRUE(outcome.events[2].is<AIStreamEvent::UsageReported>());
  EXPECT_TRUE(outcome.events[3].is<AIStreamEvent::Completed>());
  auto sent = server->http().requests().at(0);
  EXPECT_EQ(sent.path, "/v1/responses");
  EXPECT_EQ(sent.header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(sent.header("Accept"), "text/event-stream");
  auto body = parseJSONObject(sent.body).value();
  // The prefix is for routing inside the app and must not reach the API.
  EXPECT_EQ(*body.find("model"), JSONValue("gpt-6-sol"));
  EXPECT_FALSE(body.contains("text"));
  EXPECT_FALSE(body.contains("prompt_cache_key"));
}

// The steps build on each other: the first turn needs an empty keychain, and the later ones use
// the key stored after it.
TEST_F(OpenAIAPIServiceTest, ErrorsAreTranslated) {
  APIOutcome missing = env.wait(drainAPIStream(service->stream(request())));
  EXPECT_EQ(missing.error, "Add an OpenAI API key in Settings first.");
  ASSERT_TRUE(store->setString("sk", CredentialAccount::kOpenAIAPIKey));

  server->enqueueError(401, R"({"error":{"message":"Incorrect API key"}})");
  APIOutcome rejected = env.wait(drainAPIStream(service->stream(request())));
  EXPECT_EQ(rejected.error, "OpenAI API returned status 401: Incorrect API key");
  // One request in total proves two things: the turn without a key sent nothing, and the 401 was
  // not retried.
  EXPECT_EQ(server->http().requestCount(), 1u);

  // Here the HTTP status is fine and the failure comes as an event inside the stream. The wording
  // shows that the shared reader's error was turned into this provider's own.
  server->enqueueEvents({R"({"type":"error","message":"boom"})"});
  EXPECT_EQ(env.wait(drainAPIStream(service->stream(request()))).error,
            "OpenAI API response failed: boom");

  // A stream that closes without a single event must be reported, not taken for an empty answer.
  server->enqueueEvents({});
  EXPECT_EQ(env.wait(drainAPIStream(service->stream(request()))).error,
            "OpenAI API finished without returning an answer.");

  auto blank = request();
  // Only spaces are left once the prefix is removed. No reply is queued for this turn or the next,
  // as both fail before anything is sent.
  blank.model = "openai:   ";
  EXPECT_EQ(env.wait(drainAPIStream(service->stream(blank))).error, "OpenAI API model is invalid.");
  auto empty = request();
  empty.input.request = " ";
  EXPECT_EQ(env.wait(drainAPIStream(service->stream(empty))).error, "Ask a question first.");
}

// Checks the wait on the test clock: 19 seconds are too few for a Retry-After of 20, and 2 more
// make 21.
TEST_F(OpenAIAPIServiceTest, RateLimitWaitsForRetryAfter) {
  ASSERT_TRUE(store->setString("sk", CredentialAccount::kOpenAIAPIKey));
  server->enqueueError(429, R"({"error":{"message":"slow"}})", {{"Retry-After", "20"}});
  server->enqueueEvents(ResponsesTestServer::textAnswer({"ok"}));
  // The task is kept rather than waited on, so that the test can move the clock while the turn is
  // still pending.
  auto task = drainAPIStream(service->stream(request()));
  ASSERT_TRUE(env.runUntil([&] { return server->http().requestCount() == 1; }));
  // The retry wait is on the clock only once the 429 has been read.
  ASSERT_TRUE(env.runUntil([&] { return env.clock().pendingTimers() > 0; }));
  env.advance(19s);
  // The short limit gives a retry that comes too early the chance to show up; running out of time
  // is the expected result.
  EXPECT_FALSE(env.runUntil([&] { return server->http().requestCount() == 2; }, 100ms));
  env.advance(2s);
  EXPECT_EQ(env.wait(task).error, "");
  EXPECT_EQ(server->http().requestCount(), 2u);
}

TEST_F(OpenAIAPIServiceTest, DroppingTheStreamCancelsTheTransfer) {
  ASSERT_TRUE(store->setString("sk", CredentialAccount::kOpenAIAPIKey));
  // 200 events at 50 ms apart take about 10 seconds, so the server is still sending when the
  // stream is dropped after the first one.
  std::vector<std::string> drip(200, R"({"type":"response.output_text.delta","delta":"a"})");
  server->enqueueEvents(drip, 50ms);
  {
    // The end of this inner scope destroys the stream, and that is the cancellation under test.
    auto stream = service->stream(request());
    auto first = [](AIEventStream& s) -> platform::Task<bool> {
      co_return (co_await s.next()).has_value();
    };
    EXPECT_TRUE(env.wait(first(stream)));
  }
  // The 5 seconds allowed are shorter than the rest of the transfer, so a connection that simply
  // ran to its end would not pass.
  EXPECT_TRUE(server->http().waitForClientDisconnects(1, 5s));
}

TEST_F(OpenAIAPIServiceTest, VerifyingAKeyReportsTheAPIMessage) {
  server->enqueueError(401, R"({"error":{"message":"bad key"}})");
  try {
    env.wait(OpenAIAPIService::verifyAPIKey("sk-wrong", platform::HttpClient::make(),
                                            server->baseUrl()));
    FAIL() << "expected failure";
  } catch (const OpenAIAPIServiceError& error) {
    // Equality with a fully built error ties down the code, the status and the extracted message
    // together.
    EXPECT_EQ(error, OpenAIAPIServiceError(OpenAIAPIServiceError::Code::failed, 401, "bad key"));
  }
  // The successful reply is no event stream at all, which shows that the key check goes by the
  // status alone.
  server->http().enqueue("/v1/responses", testing::ScriptedResponse::text("whatever"));
  EXPECT_NO_THROW(env.wait(
      OpenAIAPIService::verifyAPIKey("sk", platform::HttpClient::make(), server->baseUrl())));
}

TEST_F(OpenAIAPIServiceTest, ErrorTextsShownToTheUserAreCapped) {
  // A whole-body error (the key check) is capped like a streamed one; a character is never cut.
  const std::string huge = "\xC3\xA9" + std::string(100'000, 'x');
  server->http().enqueue("/v1/responses", testing::ScriptedResponse::text(huge, 502));
  try {
    env.wait(OpenAIAPIService::verifyAPIKey("sk", platform::HttpClient::make(), server->baseUrl()));
    FAIL() << "expected failure";
  } catch (const OpenAIAPIServiceError& error) {
    EXPECT_EQ(std::string(error.what()).find(huge.substr(0, 16'384)) != std::string::npos, true);
    // The margin above 16384 leaves room for the sentence that the message is placed in.
    EXPECT_LT(std::string(error.what()).size(), 17'000u);
  }
  // 16385 bytes go in, one more than allowed, so exactly one letter is lost.
  EXPECT_EQ(OpenAIAPIService::errorMessage("\xC3\xA9" + std::string(16'383, 'x')),
            "\xC3\xA9" + std::string(16'382, 'x'));
  // The same limit applies to a message taken out of a JSON error.
  EXPECT_EQ(OpenAIAPIService::errorMessage(R"({"error":{"message":")" + std::string(20'000, 'm') +
                                           R"("}})"),
            std::string(16'384, 'm'));
}

TEST_F(OpenAIAPIServiceTest, NotesToolRoundSendsTheOutputAndStreamsTheAnswer) {
  ASSERT_TRUE(store->setString("sk-test", CredentialAccount::kOpenAIAPIKey));
  std::vector<NotesQuery> queries;
  // Replaces the fixture's service, which has no notes service and so would not offer the tool.
  service = std::make_shared<OpenAIAPIService>(store, platform::HttpClient::make(), "/nonexistent",
                                               server->baseUrl(), countingNotes(queries));
  // Two replies for two requests: the first asks for a query, the second answers with its result.
  server->enqueueEvents(notesQueryCall(countCall()));
  server->enqueueEvents(ResponsesTestServer::textAnswer({"Three"}));
  auto turn = request();
  // The tool needs this permission in the request as well as a notes service in the provider.
  turn.allowsLocalNotesQuery = true;
  APIOutcome outcome = env.wait(drainAPIStream(service->stream(turn)));
  ASSERT_EQ(outcome.error, "");
  EXPECT_EQ(queries.size(), 1u);

  auto requests = server->http().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(offersNotesTool(requests[0].body));
  expectFollowUpAnswersTheCall(requests[1].body);
  auto followUp = parseJSONObject(requests[1].body).value();
  // The follow-up must drop the tools entirely, so that the model has to answer instead of asking
  // for another query.
  EXPECT_FALSE(followUp.contains("tools")) << "the one query has run";
  EXPECT_FALSE(followUp.contains("tool_choice"));

  const auto& events = outcome.events;
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(events.front().is<AIStreamEvent::ToolCallUpdated>());
  EXPECT_TRUE(events.back().is<AIStreamEvent::Completed>());
  // Both replies end with a completed event, but the caller must see only the last one; otherwise
  // the turn would seem finished before the answer.
  EXPECT_EQ(count(events, [](const auto& e) { return e.template is<AIStreamEvent::Completed>(); }),
            1);
  // The collected response items serve the loop's follow-up and must not leak into the caller's
  // events.
  EXPECT_EQ(
      count(events,
            [](const auto& e) { return e.template is<AIStreamEvent::ProviderResponseItems>(); }),
      0);
  EXPECT_NE(std::ranges::find(events, AIStreamEvent::assistantMessageDelta("Three")), events.end());
}

TEST_F(OpenAIAPIServiceTest, NotesToolTurnEndingWithoutAnAnswerIsAnEmptyResponse) {
  ASSERT_TRUE(store->setString("sk-test", CredentialAccount::kOpenAIAPIKey));
  std::vector<NotesQuery> queries;
  service = std::make_shared<OpenAIAPIService>(store, platform::HttpClient::make(), "/nonexistent",
                                               server->baseUrl(), countingNotes(queries));
  auto turn = request();
  turn.allowsLocalNotesQuery = true;
  server->enqueueEvents(notesQueryCall(countCall()));
  // The second reply completes properly but holds only a reasoning item, with neither text nor a
  // call, and that still counts as no answer.
  server->enqueueEvents(notesQueryCall({{"type", "reasoning"}, {"id", "rs_1"}, {"summary", {}}}));
  APIOutcome outcome = env.wait(drainAPIStream(service->stream(turn)));
  EXPECT_EQ(outcome.error, "OpenAI API finished without returning an answer.");
  // No third request is made to try again.
  EXPECT_EQ(server->http().requests().size(), 2u);

  // Without a call ID an output could not be matched to its call, so the turn fails after the
  // first reply and needs no second one queued.
  nlohmann::json withoutCallID = countCall();
  withoutCallID.erase("call_id");
  server->enqueueEvents(notesQueryCall(withoutCallID));
  EXPECT_EQ(env.wait(drainAPIStream(service->stream(turn))).error,
            "OpenAI API response failed: Apple Notes query returned a missing call ID.");
}

// --- the ChatGPT-account provider

class FakeSignIn : public ChatGPTAccessTokenProviding {
 public:
  // Counts the calls, so a test can see how often the provider asks for a token.
  platform::Task<std::string> validAccessToken() override {
    ++validAccessTokenCalls;
    co_return token;
  }
  // Records which token was refused and replaces the stored one, so later calls of
  // validAccessToken() return "fresh" too.
  platform::Task<std::string> refreshedAccessToken(std::optional<std::string> rejected) override {
    rejectedTokens.push_back(rejected.value_or(""));
    token = "fresh";
    co_return token;
  }
  std::optional<std::string> storedAccountID() override { return accountID; }
  std::string token = "stale";
  std::optional<std::string> accountID = "acct-1";
  std::vector<std::string> rejectedTokens;
  int validAccessTokenCalls = 0;
};

TEST(ChatGPTResponsesAIServiceTest, RefreshesOnceOn401AndResendsTheSameBody) {
  TestEnvironment env;
  auto server = ResponsesTestServer::start(std::string(ChatGPTResponsesAIService::kResponsesPath));
  auto signIn = std::make_shared<FakeSignIn>();
  auto service = std::make_shared<ChatGPTResponsesAIService>(signIn, platform::HttpClient::make(),
                                                             "/nonexistent", server->baseUrl());
  AIStreamRequest request;
  request.input.request = "Hi";
  request.model = "gpt-5.5";
  // The first request is refused with the stale token, and the second must succeed with the
  // refreshed one.
  server->enqueueError(401, R"({"detail":"expired"})");
  server->enqueueEvents(ResponsesTestServer::textAnswer({"Yes"}));
  APIOutcome outcome = env.wait(drainAPIStream(service->stream(request)));
  ASSERT_EQ(outcome.error, "");
  auto requests = server->http().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer stale");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer fresh");
  EXPECT_EQ(requests[1].header("chatgpt-account-id"), "acct-1");
  EXPECT_EQ(requests[1].header("originator"), "ondrel");
  // The retry changes the token but not the content, so the turn is repeated exactly.
  EXPECT_EQ(requests[0].body, requests[1].body);
  EXPECT_EQ(signIn->rejectedTokens, std::vector<std::string>{"stale"});

  // Two refusals in a row: the token is renewed once, and the second 401 ends the turn with its
  // own message rather than starting another refresh.
  server->enqueueError(401, R"({"detail":"expired"})");
  server->enqueueError(401, R"({"detail":"still expired"})");
  EXPECT_EQ(env.wait(drainAPIStream(service->stream(request))).error,
            "ChatGPT returned status 401: still expired");

  // A token without an account ID is not enough and is reported as not being signed in. No reply
  // is queued for this turn.
  signIn->accountID.reset();
  EXPECT_EQ(env.wait(drainAPIStream(service->stream(request))).error,
            "Sign in with ChatGPT in Settings first.");
}

// Attachments are read, encoded and re-encoded while the main executor stays free.
TEST(ResponsesProvidersTest, AttachmentsAreReadOffTheMainExecutor) {
  TestEnvironment env;
  testing::TemporaryDirectory dir("attachments");
  const std::string png = testing::makePNG(testing::noiseImage(4, 4, 1));
  auto store = std::make_shared<KeychainCredentialStore>(
      "com.ondrel.Ondrel.Test", true, std::make_shared<platform::InMemoryKeychain>(),
      std::make_shared<std::recursive_mutex>());
  ASSERT_TRUE(store->setString("sk-test", CredentialAccount::kOpenAIAPIKey));
  auto apiServer = ResponsesTestServer::start();
  auto accountServer =
      ResponsesTestServer::start(std::string(ChatGPTResponsesAIService::kResponsesPath));
  // Both providers go through the same steps, seen through their common base class. The server
  // pointers are borrowed from the two owners above, which outlive the table.
  const std::vector<std::pair<std::shared_ptr<AIStreamProvider>, ResponsesTestServer*>> cases = {
      {std::make_shared<OpenAIAPIService>(store, platform::HttpClient::make(), dir.path(),
                                          apiServer->baseUrl()),
       apiServer.get()},
      {std::make_shared<ChatGPTResponsesAIService>(std::make_shared<FakeSignIn>(),
                                                   platform::HttpClient::make(), dir.path(),
                                                   accountServer->baseUrl()),
       accountServer.get()}};
  for (const auto& [provider, server] : cases) {
    // Made anew for each provider, so an open by the first cannot satisfy the check for the
    // second.
    testing::MainExecutorWatchedFile photo(dir.file("photo.png"), png);
    server->enqueueEvents(ResponsesTestServer::textAnswer({"seen"}));
    AIStreamRequest request;
    request.input.request = "What is this?";
    // Has no "openai:" prefix, so the API-key provider must also accept a bare model name.
    request.model = "gpt-5.5";
    request.attachments = {photo.path().string()};
    APIOutcome outcome = env.wait(drainAPIStream(provider->stream(request)));
    ASSERT_EQ(outcome.error, "") << server->baseUrl();
    // Checked first, because the result about the main executor means something only if the file
    // was read at all.
    ASSERT_TRUE(photo.wasOpened());
    EXPECT_TRUE(photo.mainExecutorWasFree()) << server->baseUrl();
    // Proves that the picture was really encoded into the body that was sent, not just opened.
    EXPECT_NE(server->http().requests().back().body.find("data:image/png;base64,"),
              std::string::npos);
  }
}

TEST(ChatGPTResponsesAIServiceTest, RunsItsOwnNotesToolRounds) {
  TestEnvironment env;
  auto server = ResponsesTestServer::start(std::string(ChatGPTResponsesAIService::kResponsesPath));
  std::vector<NotesQuery> queries;
  auto signIn = std::make_shared<FakeSignIn>();
  auto service = std::make_shared<ChatGPTResponsesAIService>(signIn, platform::HttpClient::make(),
                                                             "/nonexistent", server->baseUrl(),
                                                             countingNotes(queries));
  AIStreamRequest request;
  request.input.request = "How many tax notes?";
  request.model = "gpt-5.5";
  request.allowsLocalNotesQuery = true;
  server->enqueueEvents(notesQueryCall(countCall()));
  server->enqueueEvents(ResponsesTestServer::textAnswer({"Three"}));
  APIOutcome outcome = env.wait(drainAPIStream(service->stream(request)));
  ASSERT_EQ(outcome.error, "");
  EXPECT_EQ(queries.size(), 1u);
  auto requests = server->http().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(offersNotesTool(requests[0].body));
  // Only the notes tool has to be gone here, whereas the API-key test requires the whole tools
  // list to be absent.
  EXPECT_FALSE(offersNotesTool(requests[1].body)) << "the one query has run";
  expectFollowUpAnswersTheCall(requests[1].body);
  // Two requests, two token lookups: the follow-up does not reuse the token of the first round,
  // which may have expired while the query ran.
  EXPECT_EQ(signIn->validAccessTokenCalls, 2) << "a valid token is asked for before each request";
  const auto& events = outcome.events;
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(events.front().is<AIStreamEvent::ToolCallUpdated>());
  EXPECT_TRUE(events.back().is<AIStreamEvent::Completed>());
  EXPECT_EQ(count(events, [](const auto& e) { return e.template is<AIStreamEvent::Completed>(); }),
            1);
  EXPECT_EQ(
      count(events,
            [](const auto& e) { return e.template is<AIStreamEvent::ProviderResponseItems>(); }),
      0);

  // A follow-up reply that ends without any output.
  server->enqueueEvents(notesQueryCall(countCall()));
  // The empty reply comes after a successful query, and the turn must still end with this
  // provider's own empty-response error.
  server->enqueueEvents({});
  EXPECT_EQ(env.wait(drainAPIStream(service->stream(request))).error,
            ChatGPTResponsesAIServiceError::emptyResponse().what());

  nlohmann::json withoutCallID = countCall();
  withoutCallID.erase("call_id");
  server->enqueueEvents(notesQueryCall(withoutCallID));
  // The same failure as in the API-key test, but introduced with the ChatGPT wording, since here
  // the error is not translated.
  EXPECT_EQ(env.wait(drainAPIStream(service->stream(request))).error,
            "ChatGPT response failed: Apple Notes query returned a missing call ID.");
}

}  // namespace
}  // namespace ondrel
