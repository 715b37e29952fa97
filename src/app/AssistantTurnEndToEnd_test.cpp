// A chat turn of the assistant end to end on the simulated desktop, with a loopback Responses
// server as the model: the shortcut in the simulated Notes opens the panel with the open note, a
// question streams an answer that is saved; after the application is started again the history
// lists the chat and reopening it restores the same messages; a question typed into the panel's
// composer and sent with Return streams its answer into the transcript; a retry with another model
// replaces the answer and a failed retry brings the old one back; Escape stops an answer and keeps
// what streamed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai/core/AIStreamProviderFactory.h"
#include "ai/core/AIStreamTestSupport.h"
#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/core/models/AIModelIdentifier.h"
#include "ai/providers/openai/OpenAIProviders.h"
#include "app/AppController.h"
#include "app/AssistantAppTestSupport.h"
#include "app/NotesEndToEndTestSupport.h"
#include "assistant/AIAssistantPanelController.h"
#include "platform/InMemoryKeychain.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/EventTap.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "preferences/AppSettings.h"
#include "testing/DesktopEnvironment.h"
#include "testing/ResponsesTestServer.h"
#include "testing/TemporaryDirectory.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using platform::notes::SimulatedNotes;

using testing::kAssistantShortcut;

class AssistantTurnEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::setUpOpenAIAssistant(server_->baseUrl(), keychain_, *defaults_));
    testing::bringUpNotesShowing(notes_, env_, "Welcome to Notes");
    startApplication();
  }
  void TearDown() override {
    stopApplication();
    AIStreamProviderFactory::registerConcreteProvider(AIProvider::openAIAPI, {});
  }
  void startApplication() {
    app_ = AppController::create(
        testing::assistantAppDependencies(home_, defaults_, {.chatTitle = "Welcome tour"}));
    ASSERT_TRUE(testing::startFollowingNotes(env_, *app_));
  }
  void stopApplication() { testing::stopApplication(env_, app_); }
  AIAssistantPanelController& assistant() { return *app_->aiPanelController(); }
  AIAssistantPanelState& state() { return *assistant().state; }
  void openWithNote() {
    desktop_.server().pressKey(kAssistantShortcut.keyCode, kAssistantShortcut.modifierFlags, "j");
    env_.runUntilIdle();
    ASSERT_TRUE(env_.runUntil([&] { return assistant().isVisible(); }));
    // The follow-up names the open note.
    ASSERT_TRUE(env_.runUntil([&] { return state().noteContext.peek().noteTitle.has_value(); }));
  }
  void send(const std::string& question) {
    state().question = question;
    assistant().submit(false);
  }
  bool finishes() {
    return env_.runUntil(
        [&] {
          const auto& task = assistant().responseTask;
          return !state().isRunning.peek() && (!task.isValid() || task.isDone());
        },
        30s);
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& m : state().messages.peek()) out.push_back(m.text);
    return out;
  }

  TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  testing::TemporaryDirectory home_;
  std::unique_ptr<testing::ResponsesTestServer> server_ = testing::ResponsesTestServer::start();
  std::shared_ptr<InMemoryKeychain> keychain_ = std::make_shared<InMemoryKeychain>();
  std::shared_ptr<UserDefaults> defaults_ = UserDefaults::inMemory();
  std::shared_ptr<SimulatedNotes> notes_ =
      SimulatedNotes::create({.storeFile = home_.file("group.com.apple.notes/NoteStore.sqlite")});
  std::shared_ptr<AppController> app_;
};

TEST_F(AssistantTurnEndToEndTest, AnAnswerStreamsIsSavedSurvivesARestartAndCanBeRetriedAndStopped) {
  openWithNote();
  server_->enqueueEvents(
      testing::ResponsesTestServer::textAnswer({"It shows ", "how Notes works."}));
  send("What is this note about?");
  ASSERT_TRUE(finishes());
  EXPECT_EQ(texts(),
            (std::vector<std::string>{"What is this note about?", "It shows how Notes works."}));
  // The send read the whole note from Notes first: its text went with the question.
  EXPECT_NE(server_->http().requests().at(0).body.find(
                "Lists, checklists and tables keep things in order."),
            std::string::npos);
  EXPECT_EQ(state().presentedError.peek(), std::nullopt);
  ASSERT_TRUE(state().currentSessionID.peek());
  const std::string sessionID = *state().currentSessionID.peek();
  const std::vector<ChatMessage> answered = state().messages.peek();

  // The application quits and starts again: the history lists the chat, and opening it shows the
  // same messages.
  stopApplication();
  notes_->activate();
  notes_->focusEditor();
  env_.runUntilIdle();
  startApplication();
  auto sessions = assistant().sessionStore->sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].id, sessionID);
  EXPECT_EQ(sessions[0].messages, answered);
  openWithNote();
  assistant().selectSession(sessions[0]);
  EXPECT_EQ(state().messages.peek(), answered);
  EXPECT_EQ(state().currentSessionID.peek(), sessionID);

  // A retry with another model replaces the answer; a failed retry brings it back.
  const auto& models = state().availableModels.peek();
  ASSERT_GE(models.size(), 2u);
  std::string other = models[0] == state().selectedModel.peek() ? models[1] : models[0];
  std::string userID = answered[0].id.str();
  server_->enqueueEvents(testing::ResponsesTestServer::textAnswer({"A short tour of Notes."}));
  assistant().retryTurn(userID, other, std::nullopt);
  ASSERT_TRUE(finishes());
  EXPECT_EQ(texts(),
            (std::vector<std::string>{"What is this note about?", "A short tour of Notes."}));
  EXPECT_NE(
      server_->http().requests().back().body.find("\"model\":\"" + apiModelName(other) + "\""),
      std::string::npos);
  server_->enqueueError(400, R"({"error":{"message":"Model overloaded"}})");
  assistant().retryTurn(userID, std::nullopt, std::nullopt);
  ASSERT_TRUE(finishes());
  EXPECT_EQ(texts(),
            (std::vector<std::string>{"What is this note about?", "A short tour of Notes."}));
  ASSERT_TRUE(state().presentedError.peek());
  EXPECT_EQ(state().presentedError.peek()->retryUserMessageID, userID);

  // Escape stops a streaming answer and keeps what streamed, also in the history.
  server_->http().enqueue("/v1/responses", testing::ScriptedResponse::sse(
                                               testing::ResponsesTestServer::events({nlohmann::json{
                                                   {"type", "response.output_text.delta"},
                                                   {"delta", "First, open"}}.dump()}))
                                               .stall(10min));
  send("And the second part?");
  ASSERT_TRUE(
      env_.runUntil([&] { return texts().size() == 4 && texts()[3] == "First, open"; }, 30s));
  desktop_.server().pressKey(KeyCode::kEscape, 0);
  env_.runUntilIdle();
  EXPECT_FALSE(state().isRunning.peek());
  EXPECT_EQ(texts().back(), "First, open");
  EXPECT_EQ(assistant().sessionStore->session(sessionID)->messages.back().text, "First, open");
}

TEST_F(AssistantTurnEndToEndTest, AQuestionTypedIntoThePanelStreamsItsAnswerIntoTheTranscript) {
  defaults_->set(settings::kAssistantSendShortcut, std::string("returnKey"));
  openWithNote();
  ASSERT_TRUE(assistant().hostingView());
  EXPECT_EQ(assistant().panel()->contentView(), assistant().hostingView());
  ui::ViewTester tester(*assistant().hostingView(), env_);
  tester.settle();
  // The panel shows its header, the empty conversation and the composer.
  EXPECT_TRUE(tester.exists(ui::NodeQuery::id("panelHeader")));
  EXPECT_TRUE(tester.exists(ui::NodeQuery::id("assistant.empty")));
  ASSERT_TRUE(tester.exists(ui::NodeQuery::id("promptEditor")));

  server_->enqueueEvents(
      testing::ResponsesTestServer::textAnswer({"It shows ", "how Notes works."}));
  // The user clicks into the prompt and types; the keys go through the window server.
  ASSERT_TRUE(assistant().panel()->isKeyWindow());
  tester.tap(ui::NodeQuery::id("promptEditor"));
  for (char c : std::string("What is this note about?")) {
    desktop_.server().pressKey(KeyCode::keyCodeFor(c).value_or(0), 0, std::string(1, c));
    env_.runUntilIdle();
  }
  EXPECT_EQ(state().question.peek(), "What is this note about?");
  desktop_.server().pressKey(KeyCode::kReturn, 0, "\r");
  env_.runUntilIdle();
  ASSERT_TRUE(finishes());
  tester.settle();
  EXPECT_EQ(texts(),
            (std::vector<std::string>{"What is this note about?", "It shows how Notes works."}));
  EXPECT_EQ(state().question.peek(), "");
  // The transcript now holds the question and the streamed answer.
  ASSERT_TRUE(tester.exists(ui::NodeQuery::id("assistant.transcript")));
  EXPECT_FALSE(tester.exists(ui::NodeQuery::id("assistant.empty")));
  std::string shown;
  for (const auto& text : tester.texts()) shown += text + "\n";
  EXPECT_NE(shown.find("What is this note about?"), std::string::npos) << shown;
  EXPECT_NE(shown.find("how Notes works."), std::string::npos) << shown;
  EXPECT_EQ(state().presentedError.peek(), std::nullopt);
}

TEST_F(AssistantTurnEndToEndTest,
       ThePanelShowsItsChromeAndItsHandlesHistoryAndPickerAnswerTheMouse) {
  openWithNote();
  auto& assistant = this->assistant();
  ASSERT_TRUE(assistant.isVisible());
  ASSERT_TRUE(assistant.hostingView());
  auto panel = assistant.panel();
  auto host = assistant.hostingView();
  auto onScreen = [&](const std::string& id) {
    ui::ViewTester tester(*host, env_);
    tester.settle();
    return host->convertToScreen(tester.frame(ui::NodeQuery::id(id)).center());
  };
  {
    ui::ViewTester tester(*host, env_);
    tester.settle();
    for (const char* id : {"panelHeader", "closeButton", "newChatButton", "historyButton",
                           "pinButton", "promptEditor", "webSearchControl"}) {
      EXPECT_TRUE(tester.exists(ui::NodeQuery::id(id))) << id;
    }
  }

  // The right edge band widens the panel; the left one stops at the minimum width.
  auto drag = [&](Point from, Point to) {
    auto& server = desktop_.server();
    server.setMouseLocation(from);
    server.postMouseEvent(EventType::leftMouseDown, from);
    server.dragMouse(to);
    server.postMouseEvent(EventType::leftMouseUp, to);
    env_.runUntilIdle();
  };
  Rect before = panel->frame();
  drag({before.maxX() - 32 - 3, before.midY()}, {before.maxX() - 32 - 3 - 60, before.midY()});
  Rect narrowed = panel->frame();
  EXPECT_LT(narrowed.width(), before.width());
  drag({narrowed.minX() + 32 + 3, narrowed.midY()},
       {narrowed.minX() + 32 + 3 + 2000, narrowed.midY()});
  EXPECT_EQ(panel->frame().width(), AIAssistantPanelController::kMinimumPanelSize.width);
  EXPECT_EQ(panel->frame().maxX(), narrowed.maxX());

  // The history list opens from the header and closes again from it.
  desktop_.server().click(onScreen("historyButton"));
  env_.runUntilIdle();
  EXPECT_TRUE(assistant.state->isHistoryPresented.peek());
  {
    ui::ViewTester tester(*host, env_);
    tester.settle();
    EXPECT_TRUE(tester.exists(ui::NodeQuery::id("historyOverlay")));
  }
  desktop_.server().click(onScreen("historyButton"));
  env_.runUntilIdle();
  EXPECT_FALSE(assistant.state->isHistoryPresented.peek());

  // The composer's web-search control opens its picker in a child panel of the assistant.
  auto childPanel = [&]() -> std::shared_ptr<Window> {
    for (const auto& window : desktop_.server().orderedWindows()) {
      if (window != panel && window->parentWindow() == panel && window->isVisible()) return window;
    }
    return nullptr;
  };
  ASSERT_FALSE(childPanel());
  desktop_.server().click(onScreen("webSearchControl"));
  env_.runUntilIdle();
  auto picker = childPanel();
  ASSERT_TRUE(picker);
  desktop_.server().pressKey(KeyCode::kEscape);
  env_.runUntilIdle();
  EXPECT_FALSE(picker->isVisible());
}

// A question whose answer failed stays in the saved chat without one: after a restart, the chat
// reopened from the history offers Retry for it, and the retry answers.
TEST_F(AssistantTurnEndToEndTest, AReopenedChatWhoseQuestionFailedOffersRetryAfterARestart) {
  openWithNote();
  server_->enqueueError(400, R"({"error":{"message":"Model overloaded"}})");
  send("What is this note about?");
  ASSERT_TRUE(finishes());
  ASSERT_TRUE(state().presentedError.peek());
  const std::string userID = state().messages.peek()[0].id.str();
  EXPECT_EQ(state().presentedError.peek()->retryUserMessageID, userID);

  stopApplication();
  notes_->activate();
  notes_->focusEditor();
  env_.runUntilIdle();
  startApplication();
  auto sessions = assistant().sessionStore->sessions();
  ASSERT_EQ(sessions.size(), 1u);
  openWithNote();
  assistant().selectSession(sessions[0]);
  EXPECT_EQ(texts(), (std::vector<std::string>{"What is this note about?"}));
  ASSERT_TRUE(state().presentedError.peek()) << "nothing to press";
  EXPECT_EQ(state().presentedError.peek()->message,
            "This question has no answer. Retry to ask it again.");
  EXPECT_EQ(state().presentedError.peek()->retryUserMessageID, userID);

  server_->enqueueEvents(testing::ResponsesTestServer::textAnswer({"It shows how Notes works."}));
  assistant().retryTurn(userID, std::nullopt, std::nullopt);
  ASSERT_TRUE(finishes());
  EXPECT_EQ(texts(),
            (std::vector<std::string>{"What is this note about?", "It shows how Notes works."}));
  EXPECT_EQ(state().presentedError.peek(), std::nullopt);
}

}  // namespace
}  // namespace ondrel
