// The chat turn of the assistant panel against a loopback Responses server on the simulated
// desktop: a question streams into the conversation and is saved (at commit, before the answer
// ends), failed and cut-off streams, every staleness guard of the preparation cancelled at each
// wait with the manual clock, retries that replace the answer or bring the old one back, and stop.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "ai/core/AIStreamProviderFactory.h"
#include "ai/core/AIStreamTestSupport.h"
#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/core/models/AIModelIdentifier.h"
#include "ai/core/models/ProviderSettings.h"
#include "ai/providers/custom/CustomOpenAIService.h"
#include "ai/providers/openai/OpenAIProviders.h"
#include "assistant/AIAssistantPanelController.h"
#include "assistant/mentions/AssistantNoteReferenceStatus.h"
#include "assistant/turn/AssistantSystemPrompt.h"
#include "platform/InMemoryKeychain.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Alert.h"
#include "preferences/AppSettings.h"
#include "testing/ChatCompletionsTestServer.h"
#include "testing/DesktopEnvironment.h"
#include "testing/ResponsesTestServer.h"
#include "testing/TemporaryDirectory.h"
#include "testing/TestImages.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using Role = ChatMessage::Role;

// Every context built here names the same note, ending in p7, whatever its title, so a test can
// look for that ID in the saved turn. With empty text the result still names a note but has
// nothing to send, which makes a send fetch the full note first.
AINoteContext notesContext(std::string title, std::string text) {
  AINoteContext context;
  context.appName = "Apple Notes";
  context.isAppleNotesActive = true;
  context.noteTitle = std::move(title);
  context.noteID = "x-coredata://store/ICNote/p7";
  context.noteText = std::move(text);
  return context;
}

// Holds one complete assistant for each test: settings and keys in memory, files in a temporary
// directory, and a loopback server in place of the real service. Tests drive the controller and
// read its state directly. Members are destroyed in reverse order, so the controller goes before
// the server, the directory, the simulated desktop and the event loop it was built on.
class AssistantTurnTest : public ::testing::Test {
 protected:
  // The order matters: providers, key and settings are in place before the controller is made and
  // its panel shown. Running until idle at the end lets the work started by opening the panel
  // settle, so a test begins from a quiet state with the Trip note as its context.
  void SetUp() override {
    registerOpenAIProviders({server->baseUrl(), server->baseUrl()});
    // The providers read their keys from the application's store: one in memory for the test.
    configureAppCredentialStore({"com.ondrel.Ondrel.Test", false, keychain});
    // Made after the configuration above, so that this store and the one the providers read share
    // the same in-memory keychain; deleting the key here is what signs a provider out in later
    // tests.
    credentials = makeAppCredentialStore();
    ASSERT_TRUE(credentials->setString("sk-test", CredentialAccount::kOpenAIAPIKey));
    defaults->set(settings::kOpenAIAPIEnabled, true);
    controller = make();
    controller->showPanel({notesContext("Trip", "Day one: Lisbon."), {}}, {{100, 100}, {10, 10}});
    env.runUntilIdle();
  }
  // A test may leave a stream stalled, so the response is cancelled and the loop drained while all
  // members still exist. The provider registration is static and would outlive the fixture; an
  // empty factory replaces it, which also drops whatever a test's own factory captured.
  void TearDown() override {
    controller->cancelResponse();
    env.runUntilIdle();
    AIStreamProviderFactory::registerConcreteProvider(AIProvider::openAIAPI, {});
  }
  // All paths lie under the temporary home, so saved chats and images vanish with the test and no
  // test sees another's history.
  std::shared_ptr<AIAssistantPanelController> make() {
    AIAssistantPanelController::Dependencies dependencies;
    dependencies.defaults = defaults;
    dependencies.credentials = credentials;
    dependencies.historyFile = home.file("chat-sessions.json");
    dependencies.imageDirectory = home.file("chat-images");
    dependencies.noteAttachmentDirectory = home.file("note-attachments");
    // Titles come from a model of their own; here it answers at once, off the server's queue.
    dependencies.titleProviderFactory = [](AIProvider) -> std::shared_ptr<AIStreamProvider> {
      return std::make_shared<testing::ScriptedAIStreamProvider>(std::vector<AIStreamEvent>{
          AIStreamEvent::assistantMessage("Lisbon trip"), AIStreamEvent::completed()});
    };
    return AIAssistantPanelController::create(std::move(dependencies));
  }
  AIAssistantPanelState& state() { return *controller->state; }
  // The position in the result is the position in the conversation: after one finished turn, 0 is
  // the question and 1 the answer. While an answer streams, its entry holds the text received so
  // far.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& m : state().messages.peek()) out.push_back(m.text);
    return out;
  }
  // Goes straight to submit, past the composer's own send, controller->ask(), which is where the
  // sheet about attachments comes up. Tests of the composer call that one instead.
  void ask(std::string question) {
    state().question = std::move(question);
    controller->submit(false);
  }
  // The turn (or retry) task has ended and the panel no longer runs.
  bool finishes() {
    // Gives false if the condition is not met within the limit, so callers assert on it. It is
    // also true when no turn ever started, for instance after a refused send; a test must
    // therefore check the messages or the error as well.
    return env.runUntil(
        [&] {
          // The flag alone is not enough: the task may still have steps to run after the flag
          // drops, and a test would then read the store too early. A task that was never started
          // counts as ended.
          const auto& task = controller->responseTask;
          return !state().isRunning.peek() && (!task.isValid() || task.isDone());
        },
        30s);
  }
  // The scripted provider in place of the network one, for streams the server cannot send.
  void answerWith(std::vector<AIStreamEvent> events) {
    // The events are captured by value and each call builds a new provider from them, so every
    // request gets the whole script from its beginning. The registration holds until another
    // replaces it; the next SetUp puts the network provider back.
    AIStreamProviderFactory::registerConcreteProvider(
        AIProvider::openAIAPI, [events](const AIStreamProviderFactory::ProviderInputs&) {
          return std::make_shared<testing::ScriptedAIStreamProvider>(events);
        });
  }

  // Declared first so that it is constructed before, and destroyed after, everything that runs on
  // it.
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  testing::TemporaryDirectory home;
  std::unique_ptr<testing::ResponsesTestServer> server = testing::ResponsesTestServer::start();
  std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
  std::shared_ptr<platform::InMemoryKeychain> keychain =
      std::make_shared<platform::InMemoryKeychain>();
  std::shared_ptr<CredentialStoring> credentials;
  std::shared_ptr<AIAssistantPanelController> controller;
};

TEST_F(AssistantTurnTest, AQuestionStreamsIntoTheConversationAndIsSaved) {
  // The two pieces arrive as separate deltas and must be joined without a gap: "Lis" and "bon
  // first." become "Lisbon first."
  server->enqueueEvents(testing::ResponsesTestServer::textAnswer({"Lis", "bon first."}));
  ask("  Where do I start?  ");
  // Checked before the loop has run, so submit itself must set the flag; otherwise a second send
  // in the same moment would not see a turn under way.
  EXPECT_TRUE(state().isRunning.peek());
  ASSERT_TRUE(finishes());
  EXPECT_EQ(texts(), (std::vector<std::string>{"Where do I start?", "Lisbon first."}));
  EXPECT_EQ(state().presentedError.peek(), std::nullopt);
  EXPECT_EQ(state().question.peek(), "");
  EXPECT_FALSE(state().noteContext.peek().hasContent());  // detached after the send

  const auto& user = state().messages.peek()[0];
  ASSERT_TRUE(user.turnInput);
  EXPECT_EQ(user.turnInput->request, "Where do I start?");
  // The one reference is the note the panel was opened with. It is stored with the message, so it
  // stays known after the composer's context has been detached.
  ASSERT_EQ(user.turnInput->referenceContext.size(), 1u);
  EXPECT_EQ(user.turnInput->referenceContext[0].noteID, "x-coredata://store/ICNote/p7");

  // Parsing and dumping the body again puts it in one uniform JSON form, so the searches below do
  // not depend on how the client escaped characters such as the apostrophe.
  auto body = nlohmann::json::parse(server->http().requests().at(0).body).dump();
  EXPECT_NE(body.find("Ondrel's read-only AI agent"), std::string::npos);
  EXPECT_NE(body.find("Day one: Lisbon."), std::string::npos);

  ASSERT_TRUE(state().currentSessionID.peek());
  auto saved = controller->sessionStore->session(*state().currentSessionID.peek());
  ASSERT_TRUE(saved);
  // Compares whole messages, not just their text, so whatever equality covers must survive the
  // save.
  EXPECT_EQ(saved->messages, state().messages.peek());
  EXPECT_EQ(saved->model, state().selectedModel.peek());

  // The first answer names the conversation.
  ASSERT_TRUE(env.runUntil([&] { return state().chatTitle.peek().has_value(); }, 30s));
  EXPECT_EQ(state().chatTitle.peek(), "Lisbon trip");
  // Fetched from the store again, because saved was read before the wait for the title. The title
  // comes from a request of its own, and finishes() does not wait for it.
  EXPECT_EQ(controller->sessionStore->session(saved->id)->generatedTitle, "Lisbon trip");
}

TEST_F(AssistantTurnTest, TheQuestionIsSavedWhenANewChatStartsWhileTheAnswerStreams) {
  // One delta, then a stall far longer than the test: the answer has begun but cannot complete,
  // which holds the turn in the middle of its stream.
  server->http().enqueue(
      "/v1/responses",
      testing::ScriptedResponse::sse(
          testing::ResponsesTestServer::events(
              {nlohmann::json{{"type", "response.output_text.delta"}, {"delta", "Lis"}}.dump()}))
          .stall(10min));
  ask("Where do I start?");
  // Waiting for the first delta proves the question was committed and the answer is streaming;
  // starting a new chat sooner would test the preparation instead.
  ASSERT_TRUE(env.runUntil([&] { return texts().size() == 2 && texts()[1] == "Lis"; }, 30s));
  // Copied now, as the new chat replaces the current session and the old conversation can then be
  // reached only through its ID.
  std::string sessionID = *state().currentSessionID.peek();
  controller->startNewChat();
  env.runUntilIdle();
  EXPECT_TRUE(state().messages.peek().empty());
  // Looks the old conversation up by its ID. Only the question is required to be there; the test
  // makes no demand on the fate of the partial "Lis".
  auto saved = controller->sessionStore->session(sessionID);
  ASSERT_TRUE(saved);
  ASSERT_FALSE(saved->messages.empty());
  EXPECT_EQ(saved->messages[0].text, "Where do I start?");
  EXPECT_EQ(state().presentedError.peek(), std::nullopt);
}

TEST_F(AssistantTurnTest, StreamsThatEndWithoutAnAnswerOrUnfinishedFailTheTurn) {
  // Both streams end without an error of their own, so the turn has to judge them. With nothing
  // but the completed event, no answer entry appears; with a delta but no completed event, the
  // partial text stays visible and the turn still fails.
  struct Case {
    const char* name;
    std::vector<AIStreamEvent> events;
    std::vector<std::string> texts;
    std::string error;
  } cases[] = {
      {"only completed",
       {AIStreamEvent::completed()},
       {"Go"},
       "The provider didn\u2019t return an answer."},
      {"cut off",
       {AIStreamEvent::assistantMessageDelta("Partial")},
       {"Go", "Partial"},
       AIAssistantIncompleteResponseError().message()},
  };
  for (const Case& c : cases) {
    // Each case needs its own conversation, since the checks below take message 0 as this case's
    // question and compare the full list of texts.
    controller->startNewChat();
    answerWith(c.events);
    ask("Go");
    ASSERT_TRUE(finishes()) << c.name;
    EXPECT_EQ(texts(), c.texts) << c.name;
    ASSERT_TRUE(state().presentedError.peek()) << c.name;
    EXPECT_EQ(state().presentedError.peek()->message, c.error) << c.name;
    // The error carries the question's ID, which is what its Retry needs to find the turn again.
    EXPECT_EQ(state().presentedError.peek()->retryUserMessageID, state().messages.peek()[0].id);
    auto saved = controller->sessionStore->session(*state().currentSessionID.peek());
    ASSERT_TRUE(saved);
    // The store must agree with the screen: one message for the empty answer, two for the cut-off
    // one, whose partial text is saved as well.
    EXPECT_EQ(saved->messages.size(), c.texts.size()) << c.name;
  }
}

// A reply the program cannot read is told in the program's own words, never in the words of the
// parser or the transfer library that met it ("transfer closed with outstanding read data
// remaining").
TEST_F(AssistantTurnTest, AnUnreadableReplyFailsWithTheProgramsOwnMessage) {
  using testing::ScriptedResponse;
  // The real network provider is in the path here, unlike in the test above with its scripted one,
  // and this wording differs from the message expected there. The first two replies are
  // well-framed events with a bad payload: one is not JSON, the other is valid JSON but an array
  // instead of an object.
  const std::string noAnswer = "OpenAI API finished without returning an answer.";
  struct Case {
    const char* name;
    ScriptedResponse reply;
    std::string error;
  } cases[] = {
      {"garbled event", ScriptedResponse::sse({"data: {not json\n\n"}), noAnswer},
      {"event of the wrong shape", ScriptedResponse::sse({"data: [1, 2]\n\n"}), noAnswer},
      {"html page", ScriptedResponse::text("<html>busy</html>").withContentType("text/html"),
       noAnswer},
      {"cut off",
       ScriptedResponse::sse(testing::ResponsesTestServer::textAnswer({"Lis", "bon"}))
           .dropConnectionAfter(40),
       "The network connection was lost."},
  };
  for (Case& c : cases) {
    controller->startNewChat();
    // A handler answers every request to the path, so the outcome is the same however many
    // requests a turn makes. It refers to an element of cases, which outlives the loop, and the
    // next case replaces it.
    server->http().setHandler("/v1/responses",
                              [&c](const testing::RecordedRequest&) { return c.reply; });
    ask("Go");
    ASSERT_TRUE(finishes()) << c.name;
    ASSERT_TRUE(state().presentedError.peek()) << c.name;
    EXPECT_EQ(state().presentedError.peek()->message, c.error) << c.name;
  }
}

// A capture of the full note that answers after a second on the manual clock.
AIAssistantPanelController::SnapshotRequest slowFullNote(AINoteContextSnapshot answer) {
  // The answer is captured by the lambda, not copied into the coroutine's frame, and is read after
  // the wait. The callback object must therefore stay alive, and not be replaced, while a capture
  // is suspended; tests let the second pass before they set a new one.
  return [answer]() -> platform::Task<AINoteContextSnapshot> {
    co_await platform::sleepFor(1s);
    co_return answer;
  };
}

TEST_F(AssistantTurnTest, ACancelledPreparationAddsNothingAtEachWait) {
  // The context names the note but carries no text: the send waits for the full note first.
  AINoteContext titleOnly = notesContext("Trip", "");
  struct Case {
    const char* name;
    std::function<void()> interrupt;
  } cases[] = {
      {"cancel", [&] { controller->cancelResponse(); }},
      {"hide", [&] { controller->hidePanel(); }},
      {"stop", [&] { controller->stopResponse(); }},
  };
  for (const Case& c : cases) {
    // Shown again for each case because the "hide" case closes the panel; the context is then set
    // directly too, so each round starts from a note without text.
    controller->showPanel({titleOnly, {}}, {{100, 100}, {10, 10}});
    state().noteContext = titleOnly;
    controller->onRequestNoteContextSnapshot =
        slowFullNote({notesContext("Trip", "Full text"), {}});
    server->enqueueEvents(testing::ResponsesTestServer::textAnswer({"unused"}));
    ask("Summarise");
    // Runs up to the capture's sleep and no further, since the clock stands still. The turn is
    // then running with its preparation unfinished, which is the moment to interrupt.
    env.runUntilIdle();
    ASSERT_TRUE(state().isRunning.peek()) << c.name;
    // A second send while preparing is ignored.
    controller->submit(false);
    c.interrupt();
    // Lets the second pass after the interruption, so a capture that was still alive would deliver
    // its note now. The checks below thus also cover a late result, not just the moment of
    // cancelling.
    env.advance(1s);
    env.runUntilIdle();
    EXPECT_TRUE(state().messages.peek().empty()) << c.name;
    EXPECT_FALSE(state().isRunning.peek()) << c.name;
    EXPECT_EQ(state().presentedError.peek(), std::nullopt) << c.name;
    // No session may be created for a question that was never committed, or the history would fill
    // with empty chats.
    EXPECT_EQ(controller->sessionStore->sessionCount(), 0u) << c.name;
  }
  EXPECT_EQ(server->http().requestCount(), 0u);
}

TEST_F(AssistantTurnTest, TypingOrANewContextDuringPreparationIsKeptAtCommit) {
  server->enqueueEvents(testing::ResponsesTestServer::textAnswer({"One"}));
  server->enqueueEvents(testing::ResponsesTestServer::textAnswer({"Two"}));
  state().noteContext = notesContext("Trip", "");
  controller->onRequestNoteContextSnapshot = slowFullNote({notesContext("Trip", "Full text"), {}});
  ask("First");
  env.runUntilIdle();
  // Changes the composer while the send waits for its note. The commit may clear only what it
  // sent: in the first test the untouched question and context are emptied, here both differ by
  // the time of the commit and must stay.
  state().question = "still typing";
  state().noteContext = notesContext("Other", "Another note");
  env.advance(1s);
  ASSERT_TRUE(finishes());
  EXPECT_EQ(texts(), (std::vector<std::string>{"First", "One"}));
  EXPECT_EQ(state().question.peek(), "still typing");
  EXPECT_EQ(state().noteContext.peek().noteText, "Another note");
  // The request must carry the note fetched for this send, even though the composer has since
  // moved to another one.
  auto body = server->http().requests().at(0).body;
  EXPECT_NE(body.find("Full text"), std::string::npos);
}

TEST_F(AssistantTurnTest, RetryWithAnotherModelReplacesTheAnswerAndAFailedRetryKeepsIt) {
  server->enqueueEvents(testing::ResponsesTestServer::textAnswer({"First answer"}));
  ask("Question");
  ASSERT_TRUE(finishes());
  const auto& models = state().availableModels.peek();
  ASSERT_GE(models.size(), 2u);
  // Picks a model that is sure to differ from the selected one: the first, or the second if the
  // first is selected. This is why two models are required above.
  std::string other = models[0] == state().selectedModel.peek() ? models[1] : models[0];
  std::string userID = state().messages.peek()[0].id.str();

  server->enqueueEvents(testing::ResponsesTestServer::textAnswer({"Second answer"}));
  controller->retryTurn(userID, other, std::nullopt);
  ASSERT_TRUE(finishes());
  // Still two messages: the retry takes the place of the old answer rather than adding a turn
  // below it.
  EXPECT_EQ(texts(), (std::vector<std::string>{"Question", "Second answer"}));
  EXPECT_EQ(state().selectedModel.peek(), other);
  // Searches the raw body, so it relies on compact JSON with no space after the colon. The request
  // names the model by its API name, which apiModelName derives from the identifier used in the
  // app.
  EXPECT_NE(server->http().requests().at(1).body.find("\"model\":\"" + apiModelName(other) + "\""),
            std::string::npos);

  // The retry fails before any text arrives. The answer it set out to replace must come back on
  // screen and in the store, with an error whose Retry points to the same question.
  server->enqueueError(400, R"({"error":{"message":"Bad request"}})");
  controller->retryTurn(userID, std::nullopt, std::nullopt);
  ASSERT_TRUE(finishes());
  EXPECT_EQ(texts(), (std::vector<std::string>{"Question", "Second answer"}));
  ASSERT_TRUE(state().presentedError.peek());
  EXPECT_EQ(state().presentedError.peek()->retryUserMessageID, userID);
  auto saved = controller->sessionStore->session(*state().currentSessionID.peek());
  EXPECT_EQ(saved->messages.back().text, "Second answer");
}

TEST_F(AssistantTurnTest, StopKeepsWhatStreamed) {
  server->http().enqueue("/v1/responses", testing::ScriptedResponse::sse(
                                              testing::ResponsesTestServer::events({nlohmann::json{
                                                  {"type", "response.output_text.delta"},
                                                  {"delta", "Half an answ"}}.dump()}))
                                              .stall(10min));
  ask("Question");
  ASSERT_TRUE(env.runUntil([&] { return texts().size() == 2 && !texts()[1].empty(); }, 30s));
  // Stopping during the stream keeps the partial text as the answer and raises no failure. The
  // same call during preparation adds nothing at all, as the "stop" case above shows.
  EXPECT_TRUE(controller->stopResponse());
  env.runUntilIdle();
  EXPECT_FALSE(state().isRunning.peek());
  EXPECT_EQ(texts(), (std::vector<std::string>{"Question", "Half an answ"}));
  auto saved = controller->sessionStore->session(*state().currentSessionID.peek());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->messages.back().text, "Half an answ");
}

// A server that answers 200, sends a first delta and then nothing more, on a connection that
// stays open: the request's 60-second time-out, counted on the runtime clock from the last byte
// (AITransportTest shows it is not sooner), ends the turn with the time-out's message and its
// Retry. (The delta makes the moment the body is being read one the test can see.)
TEST_F(AssistantTurnTest, AnAnswerThatStopsSendingEndsAtTheRequestTimeOut) {
  server->http().enqueue(
      "/v1/responses",
      testing::ScriptedResponse::sse(
          testing::ResponsesTestServer::events(
              {nlohmann::json{{"type", "response.output_text.delta"}, {"delta", "Lis"}}.dump()}))
          .stall(10min));
  ask("Where do I start?");
  ASSERT_TRUE(env.runUntil([&] { return texts().size() == 2 && texts()[1] == "Lis"; }, 30s));
  // The clock has stood still since the delta, so the full 60 seconds must pass here. The server's
  // stall of 10 minutes is longer, which leaves the time-out as the first thing to end the turn.
  env.advance(60s);
  ASSERT_TRUE(finishes());
  // The time-out does not discard what had arrived; the partial answer remains beside the error.
  EXPECT_EQ(texts(), (std::vector<std::string>{"Where do I start?", "Lis"}));
  ASSERT_TRUE(state().presentedError.peek());
  EXPECT_EQ(state().presentedError.peek()->message, "The request timed out.");
  EXPECT_EQ(state().presentedError.peek()->retryUserMessageID, state().messages.peek()[0].id);
}

TEST_F(AssistantTurnTest, AMentionedNoteWaitsForItsReadAndACancelDuringTheReadAddsNothing) {
  auto& mentions = *state().noteMentions;
  // Stands in for reading the note's text and takes one second of manual time, so each send below
  // stays in preparation until the clock is advanced.
  mentions.readNote = [](std::string) -> platform::Task<std::string> {
    co_await platform::sleepFor(1s);
    co_return "Packing list: passport, charger.";
  };
  NoteSearchResult packing{"x-coredata://store/ICNote/p9", "Packing", "Notes", {}, {}, "", {}};
  // Queued once for both sends. The cancelled one must not reach the server, so the answer is
  // still there for the second.
  server->enqueueEvents(testing::ResponsesTestServer::textAnswer({"Take the passport."}));

  mentions.attach(packing);
  ask(mentions.mentionToken(packing) + " what do I pack?");
  env.runUntilIdle();
  ASSERT_TRUE(state().isRunning.peek());
  controller->cancelResponse();
  // The read would end now; its text must not revive the cancelled send.
  env.advance(1s);
  env.runUntilIdle();
  EXPECT_TRUE(state().messages.peek().empty());
  EXPECT_EQ(server->http().requestCount(), 0u);

  mentions.attach(packing);
  ask(mentions.mentionToken(packing) + " what do I pack?");
  env.runUntilIdle();
  env.advance(1s);
  ASSERT_TRUE(finishes());
  EXPECT_EQ(texts().back(), "Take the passport.");
  EXPECT_NE(server->http().requests().at(0).body.find("Packing list: passport, charger."),
            std::string::npos);
  const auto& blocks = state().messages.peek()[0].turnInput->referenceContext;
  // Searches the whole list instead of a fixed position, as the note open in the panel can be
  // among the references too.
  EXPECT_TRUE(std::any_of(blocks.begin(), blocks.end(),
                          [&](const auto& block) { return block.noteID == packing.id; }));
}

// A model whose answer to a question with "slow" streams its first words and ends 2 seconds
// later; any other question is answered at once.
class SlowFirstAnswer final : public AIStreamProvider {
 public:
  AIEventStream stream(AIStreamRequest request) override {
    // Must be worked out before the next line moves the request away.
    const bool slow = request.input.request.find("slow") != std::string::npos;
    requests.push_back(std::move(request));
    return makeProviderStream([slow](AIEventContinuation continuation) -> platform::Task<void> {
      if (slow) {
        // The partial text is superseded by the full message 2 seconds later, so the conversation
        // ends with "The first answer." and not with both strings joined.
        continuation.yield(AIStreamEvent::assistantMessageDelta("The first ans"));
        co_await platform::sleepFor(2s);
        continuation.yield(AIStreamEvent::assistantMessage("The first answer."));
      } else {
        continuation.yield(AIStreamEvent::assistantMessage("The second answer."));
      }
      // Without this event the turn would count as cut off and fail, even with a full answer
      // received.
      continuation.yield(AIStreamEvent::completed());
      continuation.finish();
    });
  }
  // Kept in order of arrival. The factory hands out the same provider for each request, so index 0
  // is the slow question and index 1 the message sent during it.
  std::vector<AIStreamRequest> requests;
};

TEST_F(AssistantTurnTest, AMessageSentWhileAnAnswerStreamsIsNeverLost) {
  NoteSearchResult packing{"x-coredata://store/ICNote/p9", "Packing", "Notes", {}, {}, "", {}};
  // An empty string in shown stands for the second message, whose text contains a mention token
  // that is known only at run time. Timing decides the case: a read of 3 seconds outlasts the
  // 2-second answer, while one of 1 second ends with a second of streaming left.
  struct Case {
    const char* name;
    platform::Duration read;  // the answer ends after 2 seconds
    bool readFails;
    std::vector<std::string> shown;
  } cases[] = {
      // Read after the answer ended: sent after it, as the next question.
      {"read after the answer",
       3s,
       false,
       {"A slow question", "The first answer.", "", "The second answer."}},
      // Read while it streams: it steers, replacing the unfinished answer.
      {"read before the answer ends", 1s, false, {"A slow question", "", "The second answer."}},
      // Unreadable: nothing is sent; the message stays in the composer, the panel and its chip
      // say the note could not be read, and the answer streams on to its end.
      {"read fails", 1s, true, {"A slow question", "The first answer."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    controller->startNewChat();
    env.runUntilIdle();
    // A new provider for each case, so its list of requests starts empty and the counts below
    // belong to this case alone.
    auto provider = std::make_shared<SlowFirstAnswer>();
    AIStreamProviderFactory::registerConcreteProvider(
        AIProvider::openAIAPI,
        [provider](const AIStreamProviderFactory::ProviderInputs&) { return provider; });
    auto& mentions = *state().noteMentions;
    mentions.readNote = [read = c.read,
                         fails = c.readFails](std::string) -> platform::Task<std::string> {
      co_await platform::sleepFor(read);
      if (fails) throw std::runtime_error("The note is gone.");
      co_return "Packing list: passport, charger.";
    };
    ask("A slow question");
    // The second message must go out while the first answer is visibly incomplete, so the test
    // waits for its first words.
    ASSERT_TRUE(env.runUntil([&] { return texts().size() == 2 && !texts()[1].empty(); }, 30s));

    mentions.attach(packing);
    std::string second = mentions.mentionToken(packing) + " what do I pack?";
    ask(second);
    env.runUntilIdle();
    // Advances exactly as far as the read. In the 1-second cases the slow answer is still under
    // way at this point, so the failed read's error is checked while the first turn runs on.
    env.advance(c.read);
    env.runUntilIdle();
    if (c.readFails) {
      ASSERT_TRUE(state().presentedError.peek());
      EXPECT_EQ(state().presentedError.peek()->message,
                "Could not load notes. Send again to retry, or delete failed references.");
    }
    // Enough for whatever is left of the slow answer, at most 1 second. The second message does
    // not contain "slow", so its own answer needs no time.
    env.advance(3s);
    ASSERT_TRUE(finishes());
    std::vector<std::string> expected = c.shown;
    for (auto& text : expected) {
      if (text.empty()) text = second;
    }
    EXPECT_EQ(texts(), expected);
    if (c.readFails) {
      // The slow question is the only request: a message whose note could not be read must not go
      // out without it.
      ASSERT_EQ(provider->requests.size(), 1u);
      EXPECT_EQ(state().question.peek(), second);
      EXPECT_EQ(noteReferenceStatuses(mentions.attachments.peek()).at(packing.id),
                AssistantNoteReferenceStatus::failed);
      // Leaves no failed chip or unsent text in the composer, which a case added after this one
      // would otherwise inherit.
      mentions.detach(packing.id);
      state().question = "";
    } else {
      ASSERT_EQ(provider->requests.size(), 2u);
      EXPECT_TRUE(state().question.peek().empty());
      EXPECT_FALSE(state().presentedError.peek());
      // The note's text, and not just its token in the question, has to reach the model with the
      // second request.
      const auto& blocks = provider->requests[1].input.referenceContext;
      EXPECT_TRUE(std::any_of(blocks.begin(), blocks.end(), [](const auto& block) {
        return block.content.find("Packing list: passport, charger.") != std::string::npos;
      }));
    }
  }
}

TEST_F(AssistantTurnTest, CancellingARetryBringsTheOldAnswerBack) {
  server->enqueueEvents(testing::ResponsesTestServer::textAnswer({"Old answer"}));
  ask("Question");
  ASSERT_TRUE(finishes());
  std::string userID = state().messages.peek()[0].id.str();
  server->http().enqueue(
      "/v1/responses",
      testing::ScriptedResponse::sse(
          testing::ResponsesTestServer::events(
              {nlohmann::json{{"type", "response.output_text.delta"}, {"delta", "New"}}.dump()}))
          .stall(10min));
  controller->retryTurn(userID, std::nullopt, std::nullopt);
  // Waits until the new text has taken the old answer's place on screen, so the cancel has
  // something to undo.
  ASSERT_TRUE(env.runUntil([&] { return texts().size() == 2 && texts()[1] == "New"; }, 30s));
  controller->cancelResponse();
  env.runUntilIdle();
  // Here the partial "New" is dropped, whereas stopping a first answer keeps its partial text: a
  // cancelled retry must not cost the user a complete answer.
  EXPECT_EQ(texts(), (std::vector<std::string>{"Question", "Old answer"}));
  EXPECT_FALSE(controller->activeRetry.has_value());
}

TEST_F(AssistantTurnTest, ASendToAProviderSignedOutSinceTheListWasMadeIsRefused) {
  // The controller was made while the key existed, so an OpenAI model is still selected. The send
  // has to look at the credentials again instead of relying on its earlier list.
  ASSERT_TRUE(credentials->deleteItem(CredentialAccount::kOpenAIAPIKey));
  ask("Question");
  env.runUntilIdle();
  EXPECT_FALSE(state().isRunning.peek());
  EXPECT_TRUE(state().messages.peek().empty());
  ASSERT_TRUE(state().presentedError.peek());
  EXPECT_EQ(state().presentedError.peek()->message, "Enable an AI provider in Settings first.");
  // Refused before the commit, so the question stays in the composer and need not be typed again.
  EXPECT_EQ(state().question.peek(), "Question");
  EXPECT_EQ(server->http().requestCount(), 0u);
}

TEST_F(AssistantTurnTest, TheComposersSendRefusesBlankInputAndASignedOutProvider) {
  // Nothing but white space counts as no question, and is ignored without an error.
  state().question = "  \n ";
  controller->ask();
  env.runUntilIdle();
  EXPECT_FALSE(state().isRunning.peek());
  EXPECT_EQ(state().presentedError.peek(), std::nullopt);

  ASSERT_TRUE(credentials->deleteItem(CredentialAccount::kOpenAIAPIKey));
  state().question = "Question";
  controller->ask();
  env.runUntilIdle();
  EXPECT_TRUE(state().messages.peek().empty());
  ASSERT_TRUE(state().presentedError.peek());
  EXPECT_EQ(state().presentedError.peek()->message, "Enable an AI provider in Settings first.");
  EXPECT_EQ(state().question.peek(), "Question");
  EXPECT_EQ(server->http().requestCount(), 0u);

  // Signed in again, the same send goes through to the turn pipeline.
  ASSERT_TRUE(credentials->setString("sk-test", CredentialAccount::kOpenAIAPIKey));
  server->enqueueEvents(testing::ResponsesTestServer::textAnswer({"Answer."}));
  // The question is not set again: it is still in the composer from the refused send. A successful
  // send also clears the earlier error, as the last check shows.
  controller->ask();
  ASSERT_TRUE(finishes());
  EXPECT_EQ(texts(), (std::vector<std::string>{"Question", "Answer."}));
  EXPECT_EQ(state().presentedError.peek(), std::nullopt);
}

TEST_F(AssistantTurnTest, NoteImagesAreSentAsFilesSavedWithTheMessageAndReadBackForARetry) {
  std::string png = testing::makePNG(testing::noiseImage(4, 4, 7));
  NoteImage picture{"png", std::vector<std::uint8_t>(png.begin(), png.end())};
  state().noteContext = notesContext("Trip", "Day one [Image 1]");
  state().noteImages = {picture};
  server->enqueueEvents(testing::ResponsesTestServer::textAnswer({"A beach."}));
  ask("What is in the picture?");
  ASSERT_TRUE(finishes());
  ASSERT_EQ(texts().size(), 2u);
  // A copy, not a reference, since the retry below changes the message list while this message's
  // ID and attachments are still in use.
  const ChatMessage user = state().messages.peek()[0];
  EXPECT_EQ(user.noteImageAttachmentState, ChatMessage::NoteImageAttachmentState::known(1));
  ASSERT_EQ(user.imageAttachments.size(), 1u);
  // The message stores a path relative to the image store, so it has to be joined with the store's
  // root to find the file.
  EXPECT_TRUE(std::filesystem::exists(controller->sessionImageStore->rootDirectory() /
                                      user.imageAttachments[0].relativePath));
  auto body = server->http().requests().at(0).body;
  EXPECT_NE(body.find("The first attachment is the image from the current note"),
            std::string::npos);
  EXPECT_NE(body.find("image/png"), std::string::npos);
  // The turn's temporary image files are gone once it ended.
  EXPECT_TRUE(std::filesystem::is_empty(controller->attachmentStore->rootDirectory()) ||
              !std::filesystem::exists(controller->attachmentStore->rootDirectory()));

  // The temporary files of the first turn are gone by now, so the retry must take the image from
  // the copy saved with the message.
  server->enqueueEvents(testing::ResponsesTestServer::textAnswer({"A sunny beach."}));
  controller->retryTurn(user.id.str(), std::nullopt, std::nullopt);
  ASSERT_TRUE(finishes());
  EXPECT_EQ(texts().back(), "A sunny beach.");
  EXPECT_NE(server->http().requests().at(1).body.find("image/png"), std::string::npos);
}

// What the composer's send does with attached files: a model that reads them gets them; for one
// that cannot (a local OpenAI-compatible server), the user is asked first, in a sheet on the panel.
class AssistantAttachmentSendTest : public AssistantTurnTest {
 protected:
  static constexpr const char* kLocalModel = "custom-openai:cfg-1:local-model";
  // The local server's settings are saved before the base SetUp makes the controller, so its model
  // is there to be selected from the start. The base part also opens the panel, and only then can
  // a file be attached.
  void SetUp() override {
    registerCustomOpenAIProvider();
    saveCustomOpenAIProviders({{"cfg-1", "Local", local->baseUrl() + "/v1/", {kLocalModel}, true}},
                              *defaults);
    AssistantTurnTest::SetUp();
    const auto file = home.file("packing-list.txt");
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the import reads the file.
    std::ofstream(file) << "passport, charger";
    controller->importAttachments({file}, ChatMessage::Attachment::Kind::file);
    ASSERT_EQ(state().pendingAttachments.peek().size(), 1u);
  }
  // The base part goes first because it cancels a running response, which may still be using the
  // local provider. The local server is a member of this class and is destroyed before the base's
  // controller, so no turn may be left by then.
  void TearDown() override {
    AssistantTurnTest::TearDown();
    AIStreamProviderFactory::registerConcreteProvider(AIProvider::customOpenAI, {});
  }
  // Null both when no sheet is attached and when the attached one is not an alert, so it serves to
  // check that the user was not asked as well.
  std::shared_ptr<platform::AlertSheet> sheet() {
    return std::dynamic_pointer_cast<platform::AlertSheet>(controller->panel()->attachedSheet());
  }
  std::unique_ptr<testing::ChatCompletionsTestServer> local =
      testing::ChatCompletionsTestServer::start();
};

TEST_F(AssistantAttachmentSendTest, AModelThatReadsFilesGetsThemWithTheQuestion) {
  // Guards the test's premise: with a local server configured as well, the selected model must
  // still be one that reads files.
  ASSERT_EQ(providerForModelID(state().selectedModel.peek()), AIProvider::openAIAPI);
  server->enqueueEvents(testing::ResponsesTestServer::textAnswer({"Add socks."}));
  state().question = "What is missing?";
  controller->ask();
  ASSERT_TRUE(finishes());
  EXPECT_EQ(sheet(), nullptr);
  EXPECT_EQ(texts(), (std::vector<std::string>{"What is missing?", "Add socks."}));
  ASSERT_EQ(state().messages.peek()[0].attachments.size(), 1u);
  EXPECT_EQ(state().messages.peek()[0].attachments[0].filename, "packing-list.txt");
  EXPECT_TRUE(state().pendingAttachments.peek().empty());
  EXPECT_NE(server->http().requests().at(0).body.find(R"("filename":"packing-list.txt")"),
            std::string::npos);
}

TEST_F(AssistantAttachmentSendTest, AModelThatCannotReadFilesAsksFirstAndSendsOnlyTheQuestion) {
  ASSERT_TRUE(state().selectModel(kLocalModel));
  // Files without a question: nothing to send without them.
  controller->ask();
  env.runUntilIdle();
  EXPECT_EQ(sheet(), nullptr);
  ASSERT_TRUE(state().presentedError.peek());
  EXPECT_EQ(state().presentedError.peek()->message,
            "This model cannot identify attachments. Choose a model that supports attachments or "
            "remove the "
            "attachments before sending.");

  // With a question the user is asked; Cancel keeps everything as it was.
  state().question = "What is missing?";
  controller->ask();
  env.runUntilIdle();
  EXPECT_EQ(state().presentedError.peek(), std::nullopt);
  ASSERT_TRUE(sheet());
  EXPECT_EQ(sheet()->buttons(), (std::vector<std::string>{"Send Without Attachments", "Cancel"}));
  // Index 1 is Cancel, by the order checked above. The click goes through the simulated desktop at
  // the button's place on screen, so the sheet must really be shown and reachable.
  desktop.server().click(sheet()->buttonCenterOnScreen(1));
  env.runUntilIdle();
  EXPECT_EQ(sheet(), nullptr);
  EXPECT_FALSE(state().isRunning.peek());
  EXPECT_TRUE(state().messages.peek().empty());
  EXPECT_EQ(state().question.peek(), "What is missing?");
  EXPECT_EQ(state().pendingAttachments.peek().size(), 1u);
  EXPECT_EQ(local->http().requestCount(), 0u);

  // Agreed: the question goes alone.
  local->enqueue({.textPieces = {"Socks."}});
  // The question and the file are still in the composer after the Cancel, so the same send brings
  // the sheet up again.
  controller->ask();
  env.runUntilIdle();
  ASSERT_TRUE(sheet());
  desktop.server().click(sheet()->buttonCenterOnScreen(0));
  ASSERT_TRUE(finishes());
  EXPECT_EQ(texts(), (std::vector<std::string>{"What is missing?", "Socks."}));
  EXPECT_TRUE(state().messages.peek()[0].attachments.empty());
  ASSERT_EQ(local->http().requestCount(), 1u);
  // Neither the file's name nor its contents may reach a model that cannot read it; the message
  // kept in the conversation has no attachment either.
  EXPECT_EQ(local->http().requests()[0].body.find("packing-list"), std::string::npos);
  EXPECT_EQ(local->http().requests()[0].body.find("passport"), std::string::npos);
  EXPECT_EQ(server->http().requestCount(), 0u);
}

}  // namespace
}  // namespace ondrel
