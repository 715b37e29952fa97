/*
 * Tests the xAI responses service at two levels. The turn tests play whole turns against a
 * loopback HTTP server: a test queues scripted replies, builds a request with turn(), and run()
 * drains the event stream into an Outcome, which is then compared along with the requests the
 * server recorded. Replies have to be queued before run(), since it blocks until the stream ends.
 * Turns within one test share the keychain, the sign-in service, the request log and the analytics
 * list, so a later turn starts from what an earlier one left. The remaining tests call the body,
 * upload and tool helpers directly, without a server.
 */
#include "ai/providers/xai/XAIResponsesAIService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "ai/core/AIProviderAvailability.h"
#include "ai/core/AIStreamProviderFactory.h"
#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/providers/xai/XAIOAuthService.h"
#include "ai/providers/xai/XAIProviders.h"
#include "notes/NotesQueryService.h"
#include "platform/Crypto.h"
#include "platform/InMemoryKeychain.h"
#include "platform/async/TestEnvironment.h"
#include "testing/MainExecutorWatchedFile.h"
#include "testing/ResponsesTestServer.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

using platform::TestEnvironment;
using testing::ResponsesTestServer;
using testing::ScriptedResponse;
using Code = XAIResponsesAIServiceError::Code;

// The PNG signature followed by arbitrary bytes. It is not a decodable image, but it is enough for
// the service to report the type "png" in the tests below.
const std::string kResponsesPNG = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

JSONValue json(std::string_view text) { return parseJSON(text).value(); }

// The arguments stay a string holding JSON, so serialized() escapes them a second time, as the API
// does. The item's own id differs from its call ID ("fc_call_1" against "call_1"), so a test can
// tell which of the two the service sends back.
std::string functionCall(const std::string& callID, const std::string& name,
                         const std::string& arguments) {
  return JSONValue::object({{"type", "response.output_item.done"},
                            {"item", JSONValue::object({{"type", "function_call"},
                                                        {"id", "fc_" + callID},
                                                        {"call_id", callID},
                                                        {"name", name},
                                                        {"arguments", arguments}})}})
      .serialized();
}

// The output array is empty on purpose of the script: calls and search items reach the service
// only through the output_item.done events queued before this one. The usage block is what leads
// to a UsageReported event.
std::string completed() {
  return R"({"type":"response.completed","response":{"id":"resp_0","output":[],)"
         R"("usage":{"input_tokens":5,"output_tokens":2,"total_tokens":7}}})";
}

// Keeps the events received before a failure together with the failure, so a test can look at
// both.
struct Outcome {
  std::vector<AIStreamEvent> events;
  std::exception_ptr error;

  // Copies the events of one type and keeps their order of arrival, which lets tests use back()
  // for the latest update.
  template <typename T>
  std::vector<T> all() const {
    std::vector<T> found;
    for (const auto& event : events) {
      if (const auto* value = event.as<T>()) found.push_back(*value);
    }
    return found;
  }
  std::string text() const {
    std::string joined;
    for (const auto& delta : all<AIStreamEvent::AssistantMessageDelta>()) joined += delta.text;
    return joined;
  }
  // An exception_ptr can only be inspected by rethrowing it. An exception of another type gives
  // nullopt, just as no error does, so asserting on this result checks the type as well.
  std::optional<XAIResponsesAIServiceError> xaiError() const {
    if (!error) return std::nullopt;
    try {
      std::rethrow_exception(error);
    } catch (const XAIResponsesAIServiceError& failure) {
      return failure;
    } catch (...) {
      return std::nullopt;
    }
  }
};

// A stream reports failure by throwing from next(). Catching it here turns it into data, and the
// events already collected survive because outcome is declared outside the try block.
platform::Task<Outcome> drain(AIEventStream stream) {
  Outcome outcome;
  try {
    while (auto event = co_await stream.next()) outcome.events.push_back(std::move(*event));
  } catch (...) {
    outcome.error = std::current_exception();
  }
  co_return outcome;
}

AIStreamRequest turn(std::string text) {
  AIStreamRequest request;
  request.input.request = std::move(text);
  request.model = "grok-4.5";
  return request;
}

// A signed-in account: the real sign-in service over an in-memory keychain that holds a token
// valid for an hour, its token endpoint on the same loopback server as the API.
class XAITurnTest : public ::testing::Test {
 protected:
  // The token is stored after the sign-in service is built, and a fatal failure in here makes
  // GoogleTest skip the test body.
  void SetUp() override {
    keychain = std::make_shared<KeychainCredentialStore>(
        "com.ondrel.Ondrel.Test", true, std::make_shared<platform::InMemoryKeychain>(),
        std::make_shared<std::recursive_mutex>());
    // The first endpoint is the loopback server, so refreshes arrive there as /oauth2/token and
    // can be scripted like any other reply.
    oauth = XAIOAuthService::make(keychain, platform::HttpClient::make(),
                                  {server->baseUrl(), "accounts.x.test", "client-id"}, nullptr,
                                  nullptr, std::make_shared<OAuthCredentialCoordinator>());
    storeToken("token-1");
  }

  // The token is spliced into the JSON unescaped, so it must contain no quotes or backslashes.
  void storeToken(const std::string& token) {
    // The stored expiry counts seconds from a point 978,307,200 seconds after the clock's epoch.
    // An expiry at 1,000,000,000 on the clock is therefore written as 21,692,800. Without the
    // subtraction the token would seem to last decades longer than an hour.
    double expiresAt =
        std::chrono::duration<double>(
            (platform::Runtime::clock().wallNow() + std::chrono::hours(1)).time_since_epoch())
            .count() -
        978'307'200.0;
    ASSERT_TRUE(keychain
                    ->setString(R"({"accessToken":")" + token +
                                    R"(","refreshToken":"refresh-1","metadata":{"expiresAt":)" +
                                    std::to_string(expiresAt) + "}}",
                                CredentialAccount::kXAIOAuthCredential)
                    .has_value());
  }

  // Each call builds a new service over the same sign-in service, so a token refreshed in one turn
  // is used by the next. The callback holds a pointer to the fixture, which has to outlive the
  // service.
  std::shared_ptr<XAIResponsesAIService> service(
      std::shared_ptr<NotesQueryService> notes = nullptr,
      int maxRequests = XAIResponsesAIService::kMaxRequestsPerTurn) {
    auto session = platform::HttpClient::make();
    return std::make_shared<XAIResponsesAIService>(
        oauth, session, images.path(),
        std::make_shared<XAIImagineService>(oauth, session, server->baseUrl()), std::move(notes),
        server->baseUrl(),
        [this](bool failed, const std::map<std::string, std::string>& parameters) {
          // Entries from several services in one test end up in this one list, in the order they
          // were reported.
          analytics.emplace_back(failed, parameters);
        },
        maxRequests);
  }

  // The spawned lambda refers to the local events, which is sound only because wait() blocks until
  // the task has finished or thirty seconds have passed.
  Outcome run(std::shared_ptr<XAIResponsesAIService> provider, AIStreamRequest request) {
    auto events = provider->stream(std::move(request));
    return env.wait(platform::spawn([&events]() mutable { return drain(std::move(events)); }),
                    std::chrono::seconds(30));
  }

  // The result covers the whole test so far, not just the last turn. A test that runs several
  // turns must subtract an earlier count or index past the earlier requests.
  std::vector<testing::RecordedRequest> requestsTo(std::string_view path) {
    std::vector<testing::RecordedRequest> found;
    for (auto& request : server->http().requests()) {
      if (request.path == path) found.push_back(std::move(request));
    }
    return found;
  }

  // Members are destroyed in reverse order, so the environment, declared first, outlives the
  // server and the services that run on it.
  TestEnvironment env;
  // Started by its initializer, before SetUp runs, because SetUp needs the server's base URL.
  std::unique_ptr<ResponsesTestServer> server = ResponsesTestServer::start();
  // The directory handed to the service for images; attachments that tests write go in the
  // separate one below.
  testing::TemporaryDirectory images{"xai-images"};
  testing::TemporaryDirectory files{"xai-files"};
  std::shared_ptr<KeychainCredentialStore> keychain;
  std::shared_ptr<XAIOAuthService> oauth;
  // The failure flag and the parameters of each report.
  std::vector<std::pair<bool, std::map<std::string, std::string>>> analytics;
};

TEST_F(XAITurnTest, ATurnUploadsTheFileQueriesTheNotesAndGeneratesAnImage) {
  auto pdf = files.file("report.pdf");
  // These are 15 bytes, the size the scripted upload reply gives.
  std::ofstream(pdf, std::ios::binary) << "%PDF-1.7 report";
  auto photo = files.file("photo.png");
  std::ofstream(photo, std::ios::binary) << kResponsesPNG;
  int queries = 0;
  // A coroutine lambda reads its captures through the lambda object, not through its own frame.
  // The object therefore has to live until the query finishes, and notes stays in scope until the
  // end of the test.
  auto notes = std::make_shared<NotesQueryService>(
      [&queries](NotesQuery) -> platform::Task<NotesQueryResult> {
        ++queries;
        co_return NotesQueryResult::count(3);
      });

  // Replies are queued by path, so the upload and the image reply cannot be taken by a request to
  // another endpoint. Replies for the same path are used in the order queued.
  server->http().enqueue("/v1/files", ScriptedResponse::json(R"({"id":"file-7","bytes":15})"));
  // Two tool calls arrive in one reply, so the service must answer both before it sends its next
  // request.
  server->enqueueEvents({functionCall("call_1", "query_notes", R"({"mode":"count","query":"tax"})"),
                         functionCall("call_2", "generate_image", R"({"prompt":" a fox ","n":1})"),
                         completed()});
  server->http().enqueue(
      "/v1/images/generations",
      ScriptedResponse::json(
          JSONValue::object(
              {{"data", JSONValue::array({JSONValue::object(
                            {{"b64_json", platform::base64Encode(kResponsesPNG)}})})}})
              .serialized()));
  // Answers the second request, the one that carries the tool results.
  server->enqueueEvents(ResponsesTestServer::textAnswer({"You have ", "3 tax notes."}));

  auto request = turn("How many tax notes, and draw a fox");
  request.attachments = {pdf.string(), photo.string()};
  request.allowsGeneratedImages = true;
  request.allowsLocalNotesQuery = true;
  // The thread ID is expected twice in the first request: as the session_id header and as the
  // prompt cache key.
  request.resumeThreadID = "thread-9";
  auto outcome = run(service(notes), request);

  ASSERT_FALSE(outcome.error);
  EXPECT_EQ(outcome.text(), "You have 3 tax notes.");
  EXPECT_EQ(queries, 1);
  // The image arrives as base64 and has to come out as the original bytes.
  EXPECT_EQ(outcome.all<AIStreamEvent::GeneratedImage>(),
            (std::vector<AIStreamEvent::GeneratedImage>{{kResponsesPNG, "png"}}));
  // The test searches for one pair rather than comparing the whole list, so extra progress updates
  // do not break it.
  std::vector<std::pair<ChatMessage::ToolCall::Kind, ChatMessage::ToolCall::Status>> activity;
  for (const auto& update : outcome.all<AIStreamEvent::ToolCallUpdated>())
    activity.emplace_back(update.update.kind(), update.update.status());
  EXPECT_NE(std::ranges::find(activity, std::pair(ChatMessage::ToolCall::Kind::imageGeneration,
                                                  ChatMessage::ToolCall::Status::completed)),
            activity.end());
  // One report for each of the two requests; the usage is not merged into one event for the turn.
  EXPECT_EQ(outcome.all<AIStreamEvent::UsageReported>().size(), 2u);
  // A turn that queried the notes keeps no output items for later turns.
  EXPECT_TRUE(outcome.all<AIStreamEvent::ProviderResponseItems>().empty());
  EXPECT_TRUE(outcome.events.back().is<AIStreamEvent::Completed>());
  ASSERT_EQ(analytics.size(), 1u);
  EXPECT_EQ(
      analytics[0].second,
      (std::map<std::string, std::string>{
          {"provider", "xaiAccount"}, {"model", "grok-imagine-image-quality"}, {"count", "1"}}));

  // Only the PDF is uploaded, as one multipart form.
  auto uploads = requestsTo("/v1/files");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].header("Authorization"), "Bearer token-1");
  // The recorded parts are not in the order in which they were written. The form test further down
  // expects purpose before file in the body, while here file has index 1 and purpose index 2.
  ASSERT_EQ(uploads[0].formParts.size(), 3u);
  EXPECT_EQ(uploads[0].formParts[0].name, "expires_after");
  EXPECT_EQ(uploads[0].formParts[0].content, "86400");
  EXPECT_EQ(uploads[0].formParts[1].name, "file");
  EXPECT_EQ(uploads[0].formParts[1].filename, "report.pdf");
  EXPECT_EQ(uploads[0].formParts[1].contentType, "application/octet-stream");
  EXPECT_EQ(uploads[0].formParts[1].content, "%PDF-1.7 report");
  EXPECT_EQ(uploads[0].formParts[2].content, "assistants");

  auto responses = requestsTo("/v1/responses");
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[0].header("session_id"), "thread-9");
  auto first = json(responses[0].body);
  const auto& input = *first["input"]->asArray();
  const auto& parts = *input.back()["content"]->asArray();
  // The checks below index back from the end, and with fewer than three parts the unsigned
  // subtraction would wrap around.
  ASSERT_GE(parts.size(), 3u);
  EXPECT_EQ(parts[parts.size() - 3],
            JSONValue::object({{"type", "input_file"}, {"file_id", "file-7"}}));
  // The photo goes into the body itself, which is why only the PDF was uploaded.
  EXPECT_EQ(*parts[parts.size() - 2]["type"]->asString(), "input_image");
  std::vector<std::string> toolNames;
  for (const auto& tool : *first["tools"]->asArray())
    toolNames.push_back(*tool["name"]->asString());
  EXPECT_EQ(toolNames, (std::vector<std::string>{"generate_image", "query_notes"}));
  EXPECT_EQ(*first["tool_choice"], JSONValue("auto"));
  EXPECT_EQ(*first["parallel_tool_calls"], JSONValue(false));
  EXPECT_EQ(*first["prompt_cache_key"], JSONValue("thread-9"));

  // The follow-up replays both calls and answers them in order; the image tool is withdrawn.
  auto second = json(responses[1].body);
  const auto& replay = *second["input"]->asArray();
  // The last four items are call_1, call_2, the output for call_1 and the output for call_2.
  // Anything before them is the original input.
  ASSERT_GE(replay.size(), 4u);
  EXPECT_EQ(*replay[replay.size() - 4]["call_id"], JSONValue("call_1"));
  EXPECT_EQ(*replay[replay.size() - 3]["call_id"], JSONValue("call_2"));
  EXPECT_EQ(*replay[replay.size() - 2]["type"], JSONValue("function_call_output"));
  EXPECT_EQ(replay.back(), JSONValue::object({{"type", "function_call_output"},
                                              {"call_id", "call_2"},
                                              {"output", "Generated 1 image."}}));
  // The one notes query was used and the image tool called: neither is offered again.
  EXPECT_FALSE(second["tools"]);
  EXPECT_FALSE(second["tool_choice"]);
}

TEST_F(XAITurnTest, AttachmentsAreReadAndUploadedOffTheMainExecutor) {
  // The watched file notes whether it was opened and whether the main executor could still run at
  // that time.
  testing::MainExecutorWatchedFile pdf(files.file("report.pdf"), "%PDF-1.7 report");
  testing::MainExecutorWatchedFile photo(files.file("photo.png"), kResponsesPNG);
  server->http().enqueue("/v1/files", ScriptedResponse::json(R"({"id":"file-7","bytes":15})"));
  server->enqueueEvents(ResponsesTestServer::textAnswer({"Seen"}));
  auto request = turn("What are these?");
  request.attachments = {pdf.path().string(), photo.path().string()};
  auto outcome = run(service(), request);
  ASSERT_FALSE(outcome.error);
  for (const auto* file : {&pdf, &photo}) {
    // This has to hold first: the executor check says nothing about a file that was never read.
    ASSERT_TRUE(file->wasOpened()) << file->path();
    EXPECT_TRUE(file->mainExecutorWasFree()) << file->path();
  }
  // Both files were read, yet only the PDF causes an upload.
  EXPECT_EQ(requestsTo("/v1/files").size(), 1u);
}

// The first turn goes token-1, 401, refresh, token-2, answer. The second starts with token-2 and
// may refresh once again, so the limit applies to a turn and not to the service or the account.
TEST_F(XAITurnTest, ARejectedTokenIsRefreshedOnceAndASecondRejectionFails) {
  server->http().enqueue("/oauth2/token",
                         ScriptedResponse::json(R"({"access_token":"token-2","expires_in":3600})"));
  server->enqueueError(401, R"({"error":{"message":"expired"}})");
  server->enqueueEvents(ResponsesTestServer::textAnswer({"Hello"}));
  auto outcome = run(service(), turn("Hi"));
  ASSERT_FALSE(outcome.error);
  EXPECT_EQ(outcome.text(), "Hello");
  auto responses = requestsTo("/v1/responses");
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[0].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(responses[1].header("Authorization"), "Bearer token-2");
  // The retry sends the same body and changes only the token.
  EXPECT_EQ(responses[0].body, responses[1].body);
  // The refresh kept the old refresh token, which the answer did not replace.
  EXPECT_NE(requestsTo("/oauth2/token")[0].body.find("refresh_token=refresh-1"), std::string::npos);

  server->http().enqueue("/oauth2/token",
                         ScriptedResponse::json(R"({"access_token":"token-3","expires_in":3600})"));
  server->enqueueError(401, R"({"error":{"message":"expired"}})");
  // The refresh allowed for this turn is already spent, so this rejection ends it, and the error
  // carries this second message and not the first.
  server->enqueueError(401, R"({"error":{"message":"still expired"}})");
  auto failed = run(service(), turn("Hi"));
  ASSERT_TRUE(failed.xaiError());
  EXPECT_EQ(*failed.xaiError(), XAIResponsesAIServiceError::failed(401, "still expired"));
  EXPECT_STREQ(failed.xaiError()->what(), "xAI returned status 401: still expired");
}

// The single refresh is shared by uploads and responses. File a.pdf is accepted, b.txt gets a 401,
// the token is refreshed, and both files are uploaded again. The 401 from the responses endpoint
// then finds the refresh spent and ends the turn.
TEST_F(XAITurnTest, ARejectedUploadRefreshesOnceAndALaterRejectionIsNotRetried) {
  auto first = files.file("a.pdf");
  auto second = files.file("b.txt");
  std::ofstream(first) << "%PDF";
  std::ofstream(second) << "text";
  server->http().enqueue("/v1/files", ScriptedResponse::json(R"({"id":"file-a"})"));
  server->http().enqueue("/v1/files", ScriptedResponse::json(R"({"error":"expired"})", 401));
  server->http().enqueue("/v1/files", ScriptedResponse::json(R"({"id":"file-a2"})"));
  server->http().enqueue("/v1/files", ScriptedResponse::json(R"({"id":"file-b"})"));
  server->http().enqueue("/oauth2/token",
                         ScriptedResponse::json(R"({"access_token":"token-2","expires_in":3600})"));
  server->enqueueError(401, R"({"error":{"message":"expired again"}})");
  auto request = turn("Compare");
  // The first file is listed twice but uploaded once per pass, which gives four uploads in all:
  // two before the refresh and two after it.
  request.attachments = {first.string(), second.string(), first.string()};
  auto outcome = run(service(), request);
  ASSERT_TRUE(outcome.xaiError());
  EXPECT_EQ(*outcome.xaiError(), XAIResponsesAIServiceError::failed(401, "expired again"));
  auto uploads = requestsTo("/v1/files");
  ASSERT_EQ(uploads.size(), 4u);
  // Index 2 is the start of the second pass. It begins again with a.pdf, although that file had
  // already been accepted under the old token.
  EXPECT_EQ(uploads[2].header("Authorization"), "Bearer token-2");
  EXPECT_EQ(uploads[2].formParts[1].filename, "a.pdf");
  auto responses = requestsTo("/v1/responses");
  ASSERT_EQ(responses.size(), 1u);
  // The body must name the ID from the second pass, file-a2, and not the earlier file-a.
  EXPECT_NE(responses[0].body.find(R"("file_id":"file-a2")"), std::string::npos);
  EXPECT_NE(responses[0].body.find(R"("file_id":"file-b")"), std::string::npos);
}

TEST_F(XAITurnTest, AnImageTurnKeepsEachCallWithItsOutputForLaterTurns) {
  server->enqueueEvents(
      {functionCall("call_1", "generate_image", R"({"prompt":"a fox","n":2})"), completed()});
  // A refused image is a tool result and not a failed turn: the model is told about it and gets to
  // answer.
  server->http().enqueue("/v1/images/generations",
                         ScriptedResponse::json(R"({"error":{"message":"Copyright claim"}})", 400));
  server->enqueueEvents(ResponsesTestServer::textAnswer({"I could not draw that."}));
  auto request = turn("Draw a famous mouse");
  request.allowsGeneratedImages = true;
  auto outcome = run(service(), request);
  ASSERT_FALSE(outcome.error);
  auto kept = outcome.all<AIStreamEvent::ProviderResponseItems>();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].provider, AIProvider::xaiAccount);
  // The call comes first and its output second. They are kept as a pair, so a later turn does not
  // replay a call without an answer.
  ASSERT_EQ(kept[0].items.size(), 2u);
  EXPECT_EQ(*kept[0].items[0].payload["type"], JSONValue("function_call"));
  EXPECT_EQ(*kept[0].items[1].payload["output"],
            JSONValue("Image generation was declined because the request may contain copyrighted "
                      "material. Ask the user to describe an original character instead."));
  auto updates = outcome.all<AIStreamEvent::ToolCallUpdated>();
  ASSERT_FALSE(updates.empty());
  EXPECT_EQ(updates.back().update.status(), ChatMessage::ToolCall::Status::failed);
  // The user sees different wording from the model, whose version asks it to pass the advice on.
  EXPECT_EQ(updates.back().update.failureReason(),
            "The request may contain copyrighted material. Describe an original character and "
            "try again.");
  // The first entry reports the generation without failure and the second reports that it failed.
  ASSERT_EQ(analytics.size(), 2u);
  EXPECT_FALSE(analytics[0].first);
  EXPECT_TRUE(analytics[1].first);
}

TEST_F(XAITurnTest, ATurnThatWouldPassItsRequestLimitEndsWithAnInvalidResponse) {
  auto notes = std::make_shared<NotesQueryService>(
      [](NotesQuery) -> platform::Task<NotesQueryResult> { co_return NotesQueryResult::count(1); });
  // Each tool is withdrawn after one call, so reaching the limit takes two different tools.
  // Calling the same one twice would end the turn for another reason.
  server->enqueueEvents(
      {functionCall("call_1", "generate_image", R"({"prompt":"a fox"})"), completed()});
  // The failed generation still counts as an answered call, so the turn goes on to its second
  // request.
  server->http().enqueue("/v1/images/generations", ScriptedResponse::json("{}", 500));
  server->enqueueEvents(
      {functionCall("call_2", "query_notes", R"({"mode":"count","query":"fox"})"), completed()});
  server->enqueueEvents(ResponsesTestServer::textAnswer({"Never sent"}));
  auto request = turn("Draw and count");
  request.allowsGeneratedImages = true;
  request.allowsLocalNotesQuery = true;
  // With a limit of two, the image call uses request one and the notes call request two. Answering
  // the notes call would need a third, so the turn fails there and the last queued reply stays
  // unused.
  auto outcome = run(service(notes, 2), request);
  ASSERT_TRUE(outcome.xaiError());
  EXPECT_EQ(outcome.xaiError()->code(), Code::invalidResponse);
  EXPECT_STREQ(outcome.xaiError()->what(),
               "xAI returned an invalid response: Grok kept calling tools without answering.");
  EXPECT_EQ(requestsTo("/v1/responses").size(), 2u);
}

TEST_F(XAITurnTest, ABlankModelFailsBeforeAnythingIsSent) {
  auto request = turn("Hi");
  request.model = "  ";
  auto outcome = run(service(), request);
  ASSERT_TRUE(outcome.xaiError());
  EXPECT_STREQ(outcome.xaiError()->what(), "xAI model is invalid.");
  // The list covers all paths, so this also rules out an upload or a token refresh.
  EXPECT_TRUE(server->http().requests().empty());
}

TEST_F(XAITurnTest, ACallOfAToolTheRequestDidNotOfferEndsTheTurn) {
  struct Case {
    std::string name;
    // One list of events for each request of the turn.
    std::vector<std::vector<std::string>> replies;
    // The number of requests the turn makes before it ends. It equals the number of replies, so no
    // case leaves a reply behind for the next one.
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"a function never offered",
       {{functionCall("call_1", "delete_files", "{}"), completed()}},
       1},
      {"the image tool again after it was withdrawn",
       {{functionCall("call_1", "generate_image", R"({"prompt":"a"})"), completed()},
        {functionCall("call_2", "generate_image", R"({"prompt":"b"})"), completed()}},
       2},
  };
  for (const auto& c : cases) {
    // The log keeps growing over the cases, so each case counts only what it added.
    std::size_t before = requestsTo("/v1/responses").size();
    for (const auto& reply : c.replies) server->enqueueEvents(reply);
    // Only the two-reply case gets as far as the image endpoint. A failed generation is enough,
    // since the tool is withdrawn once it has been called, whatever the result.
    if (c.replies.size() > 1)
      server->http().enqueue("/v1/images/generations", ScriptedResponse::json("{}", 500));
    auto request = turn("Draw");
    request.allowsGeneratedImages = true;
    auto outcome = run(service(), request);
    ASSERT_TRUE(outcome.xaiError()) << c.name;
    EXPECT_EQ(outcome.xaiError()->code(), Code::invalidResponse) << c.name;
    EXPECT_EQ(requestsTo("/v1/responses").size() - before, c.requests) << c.name;
  }
}

// A forced search is sent with web search as the only tool, and the function tools are held back.
// Once the search is done, a second request offers them as well. Text from the first reply is a
// guess made before that, so it must not reach the user.
TEST_F(XAITurnTest, AForcedWebSearchIsContinuedOnceWithTheFunctionToolsAndItsTextDropped) {
  server->enqueueEvents(
      {R"({"type":"response.output_text.delta","delta":"Early guess"})",
       R"({"type":"response.output_item.done","item":{"type":"web_search_call","id":"ws_1","status":"completed","action":{"query":"fox"}}})",
       completed()});
  server->enqueueEvents(ResponsesTestServer::textAnswer({"Found it."}));
  auto request = turn("Search the web for foxes");
  request.webSearchMode = AIWebSearchMode::on;
  // Gives the service a function tool to hold back; without one the second request could not show
  // it being added.
  request.allowsGeneratedImages = true;
  auto outcome = run(service(), request);
  ASSERT_FALSE(outcome.error);
  EXPECT_EQ(outcome.text(), "Found it.");
  auto responses = requestsTo("/v1/responses");
  ASSERT_EQ(responses.size(), 2u);
  auto first = json(responses[0].body);
  EXPECT_EQ(*first["tools"], json(R"([{"type":"web_search"}])"));
  EXPECT_EQ(*first["tool_choice"], JSONValue("required"));
  auto second = json(responses[1].body);
  // The tool held back has joined web search, so the choice becomes "auto" and parallel calls are
  // turned off.
  EXPECT_EQ(second["tools"]->asArray()->size(), 2u);
  EXPECT_EQ(*second["tool_choice"], JSONValue("auto"));
  EXPECT_EQ(*second["parallel_tool_calls"], JSONValue(false));
  // The finished search is replayed as the last input item, so the model can answer from it.
  EXPECT_EQ(*second["input"]->asArray()->back()["type"], JSONValue("web_search_call"));
  // Without a notes call the answer's items are kept for later turns.
  ASSERT_EQ(outcome.all<AIStreamEvent::ProviderResponseItems>().size(), 1u);
}

TEST_F(XAITurnTest, TheFactoryMakesTheProviderOfTheXAIAccount) {
  // Registration has to come first, because the factory and the availability checks are then asked
  // through static functions.
  registerXAIProviders();
  auto provider =
      AIStreamProviderFactory::makeProvider(AIProvider::xaiAccount, nullptr, nullptr, false);
  ASSERT_TRUE(provider);
  EXPECT_TRUE(AIStreamProviderFactory::hasConcreteProvider(AIProvider::xaiAccount));
  // The availability test reads the store it is given.
  auto check = AIProviderAvailability::registeredLiveChecks().xaiHasStoredCredential;
  ASSERT_TRUE(check);
  EXPECT_TRUE(check(keychain));
  // The same check is asked again after the deletion, so an answer remembered from the first call
  // would fail the test.
  ASSERT_TRUE(keychain->deleteAll({std::string(CredentialAccount::kXAIOAuthCredential)}));
  EXPECT_FALSE(check(keychain));
}

// --- request bodies ------------------------------------------------------------------------------

TEST(XAIRequestBodyTest, ToolsChoiceAndCacheKeyFollowTheWebSearchModeAndTheFlags) {
  struct Case {
    AIWebSearchMode mode;
    bool images;
    bool notes;
    std::string tools;  // names or types, in order
    // For this field and the next, nullopt means that the key is absent from the body, not that it
    // is null.
    std::optional<std::string> choice;
    std::optional<bool> parallel;
  };
  // Two rules show in the rows. A forced search leaves out the function tools even with both flags
  // set, and parallel calls are off whenever a function tool is offered.
  const std::vector<Case> cases = {
      {AIWebSearchMode::off, false, false, "", std::nullopt, std::nullopt},
      {AIWebSearchMode::off, true, true, "generate_image,query_notes", "auto", false},
      {AIWebSearchMode::autoMode, false, false, "web_search", "auto", true},
      {AIWebSearchMode::autoMode, true, false, "web_search,generate_image", "auto", false},
      {AIWebSearchMode::on, true, true, "web_search", "required", true},
  };
  for (const auto& c : cases) {
    auto request = turn("Hello");
    request.webSearchMode = c.mode;
    request.allowsGeneratedImages = c.images;
    request.allowsLocalNotesQuery = c.notes;
    // A blank thread ID is treated differently in two places: the body keeps it unchanged as the
    // cache key, while the header is left out.
    request.resumeThreadID = "   ";
    auto body =
        XAIResponsesAIService::makeRequestBody(request, "grok-4.5", nullptr, nullptr, {}, c.notes);
    auto encoded = body.toJSON();
    std::string names;
    if (const auto* tools = encoded["tools"]) {
      for (const auto& tool : *tools->asArray()) {
        if (!names.empty()) names += ",";
        // Function tools are known by name, whereas the built-in web search has only a type.
        names += tool["name"] ? *tool["name"]->asString() : *tool["type"]->asString();
      }
    }
    EXPECT_EQ(names, c.tools);
    EXPECT_EQ(
        encoded["tool_choice"] ? std::optional(*encoded["tool_choice"]->asString()) : std::nullopt,
        c.choice);
    EXPECT_EQ(
        encoded["parallel_tool_calls"] ? encoded["parallel_tool_calls"]->asBool() : std::nullopt,
        c.parallel);
    const auto& include = *encoded["include"]->asArray();
    // A count of exactly one catches both a missing entry and a repeated one, in each search mode.
    EXPECT_EQ(std::ranges::count(include, JSONValue("reasoning.encrypted_content")), 1);
    EXPECT_EQ(*encoded["prompt_cache_key"], JSONValue("   "));
    // The token is trimmed before use, since a line break inside a header value would end the
    // header.
    auto http = XAIResponsesAIService::makeURLRequest(body, " tok \n", "   ", "http://127.0.0.1:9");
    EXPECT_FALSE(http.headers.value("session_id"));
    EXPECT_EQ(http.headers.value("Authorization"), "Bearer tok");
  }
  // A base URL without a scheme is refused when the request is built.
  EXPECT_THROW(XAIResponsesAIService::makeURLRequest({}, "t", std::nullopt, "api.x.ai"),
               XAIResponsesAIServiceError);
}

// Effort names are trimmed and matched without regard to case, so " LOW " gives "low". Empty or
// unknown names fall back to "medium", and names stronger or weaker than the model accepts move to
// the nearest one: "max" to "high", "none" to "low".
TEST(XAIRequestBodyTest, EffortsMapToWhatXAIAccepts) {
  for (const auto& [effort, expected] :
       std::vector<std::pair<std::string, std::string>>{{"max", "high"},
                                                        {"", "medium"},
                                                        {"none", "low"},
                                                        {" LOW ", "low"},
                                                        {"bogus", "medium"},
                                                        {"xhigh", "high"}}) {
    EXPECT_EQ(XAIResponsesAIService::xaiReasoningEffort(effort, "grok-4.5"), expected) << effort;
  }
  // The mapping depends on the model: this one takes "xhigh" as it is, while grok-4.5 gets "high".
  EXPECT_EQ(XAIResponsesAIService::xaiReasoningEffort("xhigh", "grok-4.7"), "xhigh");
}

// An SVG is handled like the PDF and needs an upload, unlike the PNG that went inline in the turn
// test.
TEST(XAIRequestBodyTest, FilesThatCannotGoInlineMustHaveBeenUploaded) {
  testing::TemporaryDirectory folder{"xai-body"};
  for (const auto* name : {"notes.pdf", "drawing.svg"}) {
    auto path = folder.file(name);
    std::ofstream(path) << "x";
    auto request = turn("Read this");
    request.attachments = {path.string()};
    try {
      XAIResponsesAIService::makeRequestBody(request, "grok-4.5", nullptr, nullptr, {}, false);
      // Reached only when nothing was thrown. An exception of another type passes the handler
      // below and fails the test by itself.
      ADD_FAILURE() << name;
    } catch (const XAIResponsesAIServiceError& error) {
      EXPECT_EQ(error, XAIResponsesAIServiceError::responseFailed(
                           std::string(name) + " must be uploaded before creating the response."));
    }
  }
}

TEST(XAIRequestBodyTest, FollowUpsAddAndRemoveToolsWithoutDuplicates) {
  XAIResponsesRequestBody body;
  // The same tool is listed twice at the start, so the two follow-ups show that adding does not
  // lengthen the list and that removing takes out both entries.
  body.tools = std::vector<ChatGPTResponsesTool>{XAIResponsesAIService::generateImageTool(),
                                                 XAIResponsesAIService::generateImageTool()};
  auto added =
      XAIResponsesAIService::makeFollowUpRequestBody(body, {}, {}, true, false, false, false);
  EXPECT_EQ(added.tools->size(), 2u);
  // Built from the starting body again and not from added, so the two checks do not depend on each
  // other.
  auto removed =
      XAIResponsesAIService::makeFollowUpRequestBody(body, {}, {}, false, true, false, false);
  auto encoded = removed.toJSON();
  // When the last tool goes, the choice and the parallel setting go too, instead of staying behind
  // without a tool list.
  EXPECT_FALSE(encoded["tools"]);
  EXPECT_FALSE(encoded["tool_choice"]);
  EXPECT_FALSE(encoded["parallel_tool_calls"]);
}

TEST(XAIUploadTest, TheFormIsWrittenByteForByteAndOversizedFilesAreRefusedBeforeSending) {
  testing::TemporaryDirectory folder{"xai-upload"};
  // The name holds a quote, a backslash and a tab. The form escapes the first two with a backslash
  // and replaces the tab with an underscore, giving a\"b\\c_d.txt.
  auto path = folder.file("a\"b\\c\td.txt");
  std::ofstream(path, std::ios::binary) << "bytes";
  // The base URL ends in a slash, which must not be doubled in the final URL.
  auto request = XAIResponsesAIService::makeUploadRequest(path, " tok\n", "http://127.0.0.1:9/");
  EXPECT_EQ(request.url, "http://127.0.0.1:9/v1/files");
  EXPECT_EQ(request.headers.value("Authorization"), "Bearer tok");
  std::string type = request.headers.value("Content-Type").value_or("");
  ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=Ondrel-XAI-")) << type;
  // The text up to and including "boundary=" is 30 characters long, so the rest is the boundary
  // itself.
  std::string boundary = type.substr(30);
  // The prefix "Ondrel-XAI-" has 11 characters and the UUID after it 36. The next check requires
  // the UUID's letters to be upper case.
  EXPECT_EQ(boundary.size(), 11u + 36u);
  EXPECT_EQ(boundary.substr(11).find_first_of("abcdef"), std::string::npos);
  // The boundary is read back from the header because it differs between requests. The comparison
  // covers the line breaks too: a blank line ends each part's headers, and the last boundary has
  // two extra hyphens.
  EXPECT_EQ(request.body,
            "--" + boundary +
                "\r\nContent-Disposition: form-data; name=\"expires_after\"\r\n\r\n86400\r\n"
                "--" +
                boundary +
                "\r\nContent-Disposition: form-data; name=\"purpose\"\r\n\r\nassistants\r\n"
                "--" +
                boundary +
                "\r\nContent-Disposition: form-data; name=\"file\"; "
                "filename=\"a\\\"b\\\\c_d.txt\"\r\nContent-Type: application/octet-stream"
                "\r\n\r\nbytes\r\n--" +
                boundary + "--\r\n");

  auto largest = folder.file("largest.bin");
  std::ofstream(largest).close();
  // The limit itself is still accepted and one byte more is refused. Resizing sets the length
  // without the test having to write that much data.
  std::filesystem::resize_file(largest, XAIResponsesAIService::kMaxUploadBytes);
  EXPECT_NO_THROW(XAIResponsesAIService::makeUploadRequest(largest, "t", "http://127.0.0.1:9"));
  std::filesystem::resize_file(largest, XAIResponsesAIService::kMaxUploadBytes + 1);
  try {
    XAIResponsesAIService::makeUploadRequest(largest, "t", "http://127.0.0.1:9");
    ADD_FAILURE();
  } catch (const XAIResponsesAIServiceError& error) {
    // The message names the file without its folder.
    EXPECT_STREQ(error.what(),
                 "\"largest.bin\" is too large to send. Remove it or choose a smaller file.");
  }
}

TEST_F(XAITurnTest, UploadFailuresEndTheTurnWithTheServersMessage) {
  auto pdf = files.file("doc.pdf");
  std::ofstream(pdf) << "%PDF";
  struct Case {
    ScriptedResponse reply;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({ScriptedResponse::json(R"({"error":{"message":"bad file"}})", 400),
                   "xAI returned status 400: bad file"});
  // An error reply without a body still gives the status, with nothing after the colon.
  cases.push_back({ScriptedResponse::text("", 500), "xAI returned status 500: "});
  // A successful status is not enough: without an ID the response could not refer to the file.
  cases.push_back({ScriptedResponse::json(R"({"id":""})"),
                   "xAI response failed: File upload returned an empty file ID."});
  for (auto& c : cases) {
    server->http().enqueue("/v1/files", c.reply);
    auto request = turn("Read");
    request.attachments = {pdf.string()};
    auto outcome = run(service(), request);
    ASSERT_TRUE(outcome.xaiError()) << c.message;
    EXPECT_STREQ(outcome.xaiError()->what(), c.message.c_str());
  }
  // Checked once after the loop, so it covers all the cases: no failed upload was followed by a
  // request for an answer.
  EXPECT_TRUE(requestsTo("/v1/responses").empty());
}

// --- the image tool --------------------------------------------------------------------------

class CountingImagine final : public XAIImagineServing {
 public:
  platform::Task<std::vector<XAIImagineImage>> generateImages(
      XAIImagineGenerateRequest request) override {
    // Counted before a failure is thrown, so failed calls are included.
    ++calls;
    if (failure) throw *failure;
    // Zero in returned means as many images as were asked for. Another value makes the generator
    // return a number that differs from the request.
    std::vector<XAIImagineImage> images(static_cast<std::size_t>(returned ? returned : request.n),
                                        XAIImagineImage{kResponsesPNG, "png"});
    co_return images;
  }
  // Atomic, so the count stays correct whichever thread the coroutine runs on.
  std::atomic<int> calls = 0;
  std::int64_t returned = 0;
  // When set, each call throws a copy of it instead of returning images.
  std::optional<XAIImagineServiceError> failure;
};

TEST(XAIImageToolTest, ArgumentsOutsideTheToolsSchemaAreRefused) {
  for (const auto* arguments :
       {R"({"prompt":"a","n":0})", R"({"prompt":"a","n":5})", R"({"prompt":"a","resolution":"2K"})",
        R"({"prompt":"a","aspect_ratio":"5:4"})", R"({"prompt":"   "})", R"({"n":1})"}) {
    // Built as a JSON string and not parsed, because tool arguments arrive as text holding JSON.
    JSONValue value(arguments);
    EXPECT_FALSE(XAIImagineGenerateRequest::fromToolArguments(&value)) << arguments;
  }
  // The content would be valid, but it is an object instead of a string and is refused for that
  // reason.
  JSONValue object = json(R"({"prompt":"a"})");
  EXPECT_FALSE(XAIImagineGenerateRequest::fromToolArguments(&object));
  // The prompt is trimmed, a missing n becomes 1, and the model name is filled in by the parser.
  JSONValue valid(R"({"prompt":" a fox ","aspect_ratio":"16:9","resolution":"1k"})");
  EXPECT_EQ(XAIImagineGenerateRequest::fromToolArguments(&valid),
            (XAIImagineGenerateRequest{"a fox", "grok-imagine-image-quality", 1, "16:9", "1k"}));

  // An empty id falls back to the call ID. Missing arguments leave the request empty but still
  // give a call, so it can be answered with an output.
  auto call = XAIResponsesAIService::imageFunctionCall(
      json(R"({"type":"function_call","name":"generate_image","id":"","call_id":"c1"})"));
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, "c1");
  EXPECT_FALSE(call->request);
  // Without a call ID no output could be matched to the call, so this is an error and not an empty
  // result.
  EXPECT_THROW(XAIResponsesAIService::imageFunctionCall(
                   json(R"({"type":"function_call","name":"generate_image","call_id":""})")),
               XAIImagineServiceError);
  // The name is looked at before the call ID, so a call of another tool gives no result here even
  // with a blank ID.
  EXPECT_FALSE(XAIResponsesAIService::imageFunctionCall(
      json(R"({"type":"function_call","name":"other","call_id":""})")));
}

TEST(XAIImageToolTest, FourImagesPerTurnAndCopyrightRefusalsAreToldToTheModel) {
  TestEnvironment env;
  auto imagine = std::make_shared<CountingImagine>();
  // The sign-in service and HTTP client can be null because runImageCalls goes straight to the
  // generator given here.
  XAIResponsesAIService service(nullptr, nullptr, {}, imagine);
  auto call = [](std::string id, std::int64_t n) {
    return XAIImageFunctionCall{id, id, XAIImagineGenerateRequest{"fox", "m", n}};
  };
  // accepted is the running image count of the turn, read and updated by the service. The stream
  // is held but not read, since only the outputs meant for the model matter here.
  auto runCalls = [&](std::vector<XAIImageFunctionCall> calls, int& accepted) {
    auto [stream, continuation] = platform::makeThrowingStream<AIStreamEvent>();
    std::vector<AIProviderResponseItem> all;
    std::vector<AIProviderResponseItem> images;
    // The task writes to locals by reference, so it has to finish before the lambda returns.
    env.wait(service.runImageCalls(std::move(calls), continuation, accepted, all, images));
    std::vector<std::string> outputs;
    for (const auto& item : images) outputs.push_back(*item.payload["output"]->asString());
    return outputs;
  };
  int accepted = 0;
  // The first two calls bring the count to 2 and then 4. The third would make 6, so it gets the
  // limit message.
  EXPECT_EQ(runCalls({call("a", 2), call("b", 2), call("c", 2)}, accepted),
            (std::vector<std::string>{
                "Generated 2 images.", "Generated 2 images.",
                "Image generation failed or reached this response's four-image limit."}));
  // The third call was turned away without asking the generator.
  EXPECT_EQ(imagine->calls, 2);

  // One more image would fit, 3 + 1 = 4, but the generator returns two, and 3 + 2 = 5 is over the
  // limit. The whole result is refused, not cut down, and the count stays at 3.
  accepted = 3;
  imagine->returned = 2;
  EXPECT_EQ(runCalls({call("d", 1)}, accepted),
            (std::vector<std::string>{
                "Image generation failed or reached this response's four-image limit."}));
  EXPECT_EQ(accepted, 3);

  // Reset so that the limit cannot be the reason for the refusal.
  accepted = 0;
  imagine->failure = XAIImagineServiceError::failed(400, "Blocked for COPYRIGHT reasons");
  EXPECT_EQ(runCalls({call("e", 1)}, accepted),
            (std::vector<std::string>{
                "Image generation was declined because the request may contain copyrighted "
                "material. Ask the user to describe an original character instead."}));
}

}  // namespace
}  // namespace ondrel
