// The assistant's conversation as a user meets it: the panel opened from the simulated Notes
// through the shortcut, a question typed into the composer and sent with Return, a loopback
// Responses server as the model. The model searches the notes (the app reads the simulated
// Notes' own store), then streams an answer with a heading, a table, code, math, a citation of
// the note it found and web sources; the test looks at the transcript while the answer is still
// streaming, opens the cited note from its chip, copies the answer both ways, and then lets a
// turn fail with an HTTP error and answers it through "Try Again". A note mentioned in the
// composer stands as its chip in the sent message, which opens the note, also after a restart.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cctype>

#include "ai/core/AIStreamProviderFactory.h"
#include "ai/core/AIStreamTestSupport.h"
#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/core/models/AIModelIdentifier.h"
#include "ai/providers/openai/OpenAIProviders.h"
#include "app/AppController.h"
#include "app/AssistantAppTestSupport.h"
#include "app/NotesEndToEndTestSupport.h"
#include "assistant/AIAssistantPanelController.h"
#include "platform/FolderGrant.h"
#include "platform/InMemoryKeychain.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/EventTap.h"
#include "platform/desktop/MenuWindow.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "preferences/AppSettings.h"
#include "preferences/FeatureSettings.h"
#include "testing/DesktopEnvironment.h"
#include "testing/PopUpMenuUser.h"
#include "testing/ResponsesTestServer.h"
#include "testing/TemporaryDirectory.h"
#include "ui/HostingView.h"
#include "ui/TextView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using platform::notes::SimulatedNotes;
using testing::ResponsesTestServer;
using ui::NodeQuery;

using testing::kAssistantShortcut;

std::string json(const nlohmann::json& value) { return value.dump(); }

std::string delta(const std::string& text) {
  return json({{"type", "response.output_text.delta"}, {"delta", text}});
}

// The end of an answer: the full text, and the completed response whose message carries the web
// pages it cites.
std::vector<std::string> answerEnd(const std::string& full) {
  nlohmann::json annotations = nlohmann::json::array({{{"type", "url_citation"},
                                                       {"url", "https://www.example.com/pancakes"},
                                                       {"title", "Pancake basics"}},
                                                      {{"type", "url_citation"},
                                                       {"url", "https://docs.example.org/flour"},
                                                       {"title", "Choosing flour"}}});
  return {
      json({{"type", "response.output_text.done"}, {"text", full}}),
      json({{"type", "response.completed"},
            {"response",
             {{"id", "resp_2"},
              {"usage", {{"input_tokens", 20}, {"output_tokens", 40}, {"total_tokens", 60}}},
              {"output",
               nlohmann::json::array(
                   {{{"type", "message"},
                     {"role", "assistant"},
                     {"content", nlohmann::json::array({{{"type", "output_text"},
                                                         {"text", full},
                                                         {"annotations", annotations}}})}}})}}}})};
}

class ConversationEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::setUpOpenAIAssistant(server_->baseUrl(), keychain_, *defaults_));
    defaults_->set(settings::kAssistantSendShortcut, std::string("returnKey"));
    testing::bringUpNotesShowing(notes_, env_, "Welcome to Notes");
    // The user granted the notes folder, so the model's notes search reads Notes' own store.
    auto grant = FolderGrant::createBookmarkData(home_.file("group.com.apple.notes"));
    ASSERT_TRUE(grant);
    saveNotesDatabaseAccessBookmark(*grant, *defaults_);

    startApplication();
  }
  void TearDown() override {
    gate_->open();
    stopApplication();
    AIStreamProviderFactory::registerConcreteProvider(AIProvider::openAIAPI, {});
  }
  void startApplication() {
    app_ = AppController::create(testing::assistantAppDependencies(
        home_, defaults_, {.notesReadable = true, .chatTitle = "Pancakes"}));
    ASSERT_TRUE(testing::startFollowingNotes(env_, *app_));
  }
  void stopApplication() { testing::stopApplication(env_, app_); }

  AIAssistantPanelController& assistant() { return *app_->aiPanelController(); }
  AIAssistantPanelState& state() { return *assistant().state; }

  void openFromNotes() {
    desktop_.server().pressKey(kAssistantShortcut.keyCode, kAssistantShortcut.modifierFlags, "j");
    env_.runUntilIdle();
    ASSERT_TRUE(env_.runUntil([&] { return assistant().isVisible(); }));
    ASSERT_TRUE(assistant().hostingView());
  }
  // Clicks into the composer, types the question key by key and sends it with Return.
  void ask(ui::ViewTester& tester, const std::string& question) {
    auto host = assistant().hostingView();
    desktop_.server().click(
        host->convertToScreen(tester.frame(NodeQuery::id("promptEditor")).center()));
    env_.runUntilIdle();
    for (char c : question) {
      desktop_.server().pressKey(KeyCode::keyCodeFor(c).value_or(0), 0, std::string(1, c));
      env_.runUntilIdle();
    }
    ASSERT_EQ(state().question.peek(), question);
    desktop_.server().pressKey(KeyCode::kReturn, 0, "\r");
    env_.runUntilIdle();
  }
  // A user's click on the point `local` of the panel's content, apart in time from the last one.
  void clickInPanel(Point local) {
    env_.advance(1s);
    desktop_.server().click(assistant().hostingView()->convertToScreen(local));
    env_.runUntilIdle();
  }
  void type(const std::string& text) {
    for (char c : text) {
      const bool shifted = std::isupper(static_cast<unsigned char>(c)) || c == '@';
      desktop_.server().pressKey(KeyCode::keyCodeFor(c).value_or(KeyCode::kSpace),
                                 shifted ? Modifier::kShift : 0, std::string(1, c));
      env_.runUntilIdle();
    }
  }
  // "@" and the start of a title, the typing pause, then a click on the note the picker offers.
  std::string mention(ui::ViewTester& tester, const std::string& partial,
                      const std::string& title) {
    type("@" + partial);
    tester.advance(200ms);
    std::string id;
    for (const auto& result : state().noteMentions->results.peek())
      if (result.title == title) id = result.id;
    EXPECT_FALSE(id.empty()) << ::testing::PrintToString(tester.texts());
    tester.settle();
    clickInPanel(tester.frame(NodeQuery::id("picker.note:" + id)).center());
    EXPECT_TRUE(env_.runUntil([&] {
      for (const auto& a : state().noteMentions->attachments.peek())
        if (a.note.id == id && a.text) return true;
      return false;
    }));
    return id;
  }
  // The text view of the user message whose text is `text`.
  ui::TextView* userMessageText(ui::ViewTester& tester, const std::string& shown) {
    tester.settle();
    for (auto* node : tester.findAll(NodeQuery::id("user.messageText"))) {
      auto* view = static_cast<ui::TextView*>(node->lifecycleExtras().platformView.get());
      if (view && view->string().find(shown) != std::string::npos) return view;
    }
    return nullptr;
  }
  // Clicks the first character of `fragment` in a text view of the panel, as a user would.
  void clickText(ui::TextView& view, const std::string& fragment) {
    std::size_t at = view.length();
    for (std::size_t i = 0; i < view.length() && at == view.length(); ++i)
      if (view.substring({i, fragment.size()}) == fragment) at = i;
    ASSERT_LT(at, view.length()) << view.string();
    Rect character = view.rectForCharacter(at, view.frame.width());
    clickInPanel(
        {view.frame.minX() + character.center().x, view.frame.minY() + character.center().y});
  }
  bool finishes() {
    return env_.runUntil(
        [&] {
          const auto& task = assistant().responseTask;
          return !state().isRunning.peek() && (!task.isValid() || task.isDone());
        },
        30s);
  }
  std::string lastText() {
    const auto& messages = state().messages.peek();
    return messages.empty() ? std::string() : messages.back().text.str();
  }
  std::set<std::string> shownIdentifiers(ui::HostingView& host) {
    std::set<std::string> shown;
    ui::forEachNode(*host.tree(), [&shown](ui::NodeData& d) {
      if (!d.accessibilityIdentifier.empty()) shown.insert(d.accessibilityIdentifier);
    });
    return shown;
  }

  // The model: the first round of the first turn searches the notes; the round that gets the
  // search's results answers citing the first note found, holding the rest of its answer at the
  // gate; later turns get a short answer.
  void scriptTheModel() {
    nlohmann::json call = {{"type", "function_call"},
                           {"id", "fc_1"},
                           {"call_id", "call_1"},
                           {"name", "query_notes"},
                           {"arguments", R"({"mode":"candidates","query":"Pancakes"})"}};
    server_->enqueueEvents(
        {json({{"type", "response.output_item.done"}, {"item", call}}),
         json({{"type", "response.completed"},
               {"response", {{"id", "resp_1"}, {"output", nlohmann::json::array()}}}})});
    server_->http().setHandler(server_->path(), [this](const testing::RecordedRequest& request) {
      auto body = nlohmann::json::parse(request.body, nullptr, false);
      std::optional<nlohmann::json> found;
      if (body.is_object() && body.contains("input") && body["input"].is_array()) {
        for (const auto& item : body["input"])
          if (item.value("type", "") == "function_call_output") {
            auto output = nlohmann::json::parse(item.value("output", ""), nullptr, false);
            if (output.is_object() && output.contains("results") && !output["results"].empty())
              found = output["results"][0];
          }
      }
      bool firstTurn;
      {
        std::lock_guard lock(answerMutex_);
        firstTurn = answer_.empty();
      }
      if (!found || !firstTurn) {
        std::vector<std::string> events{delta("Use "), delta("fine flour.")};
        for (auto& e : answerEnd("Use fine flour.")) events.push_back(std::move(e));
        return testing::ScriptedResponse::sse(ResponsesTestServer::events(events));
      }
      const std::string title = found->value("title", "");
      const std::string url = found->value("open_url", "");
      const std::string first =
          "# Pancake plan\n\n"
          "| Step | Time |\n|------|------|\n| Mix | 5 min |\n| Fry | 10 min |\n\n"
          "```python\nbatter = mix(flour, milk)\n```\n\n"
          "Scale it as $$n = 2k$$ for k guests.\n\n"
          "See [" +
          title + "](" + url + ") for the ingredients.\n\n";
      const std::string rest = "Serve them warm.";
      {
        std::lock_guard lock(answerMutex_);
        answer_ = first + rest;
        answerStart_ = first;
        citedURL_ = url;
      }
      std::vector<std::string> events;
      for (std::size_t i = 0; i < first.size(); i += 24)
        events.push_back(delta(first.substr(i, 24)));
      std::size_t held = events.size();
      events.push_back(delta(rest));
      for (auto& e : answerEnd(first + rest)) events.push_back(std::move(e));
      return testing::ScriptedResponse::sse(ResponsesTestServer::events(events))
          .holdBefore(held, gate_);
    });
  }
  std::string answer() {
    std::lock_guard lock(answerMutex_);
    return answer_;
  }
  std::string citedURL() {
    std::lock_guard lock(answerMutex_);
    return citedURL_;
  }
  std::string answerStart() {
    std::lock_guard lock(answerMutex_);
    return answerStart_;
  }
  std::int64_t noteKey(const std::string& title) {
    for (const auto& note : notes_->notes())
      if (note.title == title) return note.key;
    return -1;
  }

  TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  testing::TemporaryDirectory home_;
  std::unique_ptr<ResponsesTestServer> server_ = ResponsesTestServer::start();
  std::shared_ptr<testing::ResponseGate> gate_ = std::make_shared<testing::ResponseGate>();
  std::mutex answerMutex_;
  std::string answer_, answerStart_, citedURL_;
  std::shared_ptr<InMemoryKeychain> keychain_ = std::make_shared<InMemoryKeychain>();
  std::shared_ptr<UserDefaults> defaults_ = UserDefaults::inMemory();
  std::shared_ptr<SimulatedNotes> notes_ =
      SimulatedNotes::create({.storeFile = home_.file("group.com.apple.notes/NoteStore.sqlite")});
  std::shared_ptr<AppController> app_;
};

TEST_F(ConversationEndToEndTest, AStreamedAnswerRendersAsItArrivesCitesANoteCopiesAndRetries) {
  openFromNotes();
  auto host = assistant().hostingView();
  ui::ViewTester tester(*host, env_);
  tester.settle();
  scriptTheModel();
  ask(tester, "How do I make pancakes?");

  // The answer has streamed up to the gate: the turn is still running and the transcript already
  // shows the heading, the table, the code block, the math and the chip of the cited note.
  ASSERT_TRUE(
      env_.runUntil([&] { return !answerStart().empty() && lastText() == answerStart(); }, 30s));
  tester.settle();
  ASSERT_TRUE(state().isRunning.peek());
  auto shown = shownIdentifiers(*host);
  EXPECT_TRUE(shown.contains("markdown.heading"));
  EXPECT_TRUE(shown.contains("assistant.table"));
  EXPECT_TRUE(shown.contains("markdown.math") || shown.contains("markdown.mathBlock"));
  EXPECT_TRUE(shown.contains("assistant.citation"));
  EXPECT_TRUE(tester.exists(NodeQuery::label("Code block, python")));
  EXPECT_TRUE(tester.exists(NodeQuery::text("Pancake plan")));
  EXPECT_FALSE(tester.exists(NodeQuery::id("message.copy." + state().messages.peek().back().id)));

  gate_->open();
  ASSERT_TRUE(finishes());
  tester.settle();
  const std::string answerID = state().messages.peek().back().id.str();
  EXPECT_EQ(lastText(), answer());
  EXPECT_EQ(state().presentedError.peek(), std::nullopt);

  // The chip of the cited note opens it in Notes.
  const auto pancakes = noteKey("Pancakes");
  ASSERT_NE(notes_->selectedNoteKey(), pancakes);
  tester.tap(NodeQuery::id("assistant.citation"));
  env_.runUntilIdle();
  EXPECT_EQ(notes_->selectedNoteKey(), pancakes);

  // The web pages the answer cited are listed under its sources button, grouped by site.
  tester.tap(NodeQuery::id("sources.button." + answerID));
  EXPECT_TRUE(tester.exists(NodeQuery::id("sources.popover")));
  EXPECT_TRUE(tester.exists(NodeQuery::text("Pancake basics")));
  EXPECT_TRUE(tester.exists(NodeQuery::id("sources.group.docs.example.org")));
  // A click elsewhere closes the list.
  tester.clickAt(tester.frame(NodeQuery::text("Pancake plan")).center());
  EXPECT_FALSE(tester.exists(NodeQuery::id("sources.popover")));

  // "Copy" puts the answer as rich text for Notes (the cited note still a link, the table a
  // table) with its plain rendering; "Copy as Markdown" puts the Markdown itself, and only that.
  auto& pasteboard = Pasteboard::general();
  pasteboard.clearContents();
  tester.tap(NodeQuery::id("message.copy." + answerID));
  const std::string html = pasteboard.string(Pasteboard::kHTML).value_or("");
  EXPECT_NE(html.find("href=\"" + citedURL() + "\""), std::string::npos) << html;
  EXPECT_NE(html.find("<table"), std::string::npos) << html;
  const std::string plain = pasteboard.string(Pasteboard::kString).value_or("");
  EXPECT_TRUE(plain.starts_with("Pancake plan\n")) << plain;
  EXPECT_NE(plain.find("Serve them warm."), std::string::npos) << plain;
  EXPECT_EQ(plain.find("]("), std::string::npos) << plain;
  pasteboard.clearContents();
  tester.tap(NodeQuery::id("message.more." + answerID));
  testing::chooseFromOpenMenu({"Copy as Markdown"});
  EXPECT_EQ(pasteboard.string(Pasteboard::kString), answer());
  EXPECT_FALSE(pasteboard.string(Pasteboard::kHTML).has_value());

  // A turn the server refuses shows its error with "Try Again"; the retry streams an answer.
  server_->enqueueError(400, R"({"error":{"message":"Model overloaded"}})");
  ask(tester, "Which flour?");
  ASSERT_TRUE(finishes());
  tester.settle();
  ASSERT_TRUE(state().presentedError.peek());
  EXPECT_TRUE(tester.exists(NodeQuery::id("assistant.error")));
  tester.tap(NodeQuery::id("error.retry"));
  testing::chooseFromOpenMenu({"Try Again"});
  ASSERT_TRUE(finishes());
  tester.settle();
  EXPECT_EQ(state().presentedError.peek(), std::nullopt);
  EXPECT_FALSE(tester.exists(NodeQuery::id("assistant.error")));
  EXPECT_EQ(lastText(), "Use fine flour.");
  EXPECT_TRUE(tester.exists(NodeQuery::text("Use fine flour.")));

  // "Switch Model" opens the model picker panel beside the panel; the model picked there answers
  // the failed turn again.
  const auto models = state().availableModels.peek();
  const std::string original = state().selectedModel.peek();
  std::string other;
  for (const auto& model : models)
    if (model != original) other = model;
  ASSERT_FALSE(other.empty()) << ::testing::PrintToString(models);
  server_->enqueueError(400, R"({"error":{"message":"Model overloaded"}})");
  ask(tester, "Which pan?");
  ASSERT_TRUE(finishes());
  tester.settle();
  // Clicks `model` in the open picker panel; the failed or last turn is answered again by it.
  auto retriesWith = [&](const std::string& model) {
    // The list opens first; the details of the model under the pointer open beside it.
    ASSERT_TRUE(
        testing::clickModelInOpenPicker(*assistant().panel(), model, desktop_.server(), env_, 1s));
    ASSERT_TRUE(finishes());
    EXPECT_EQ(state().presentedError.peek(), std::nullopt);
    EXPECT_EQ(lastText(), "Use fine flour.");
    auto sent = nlohmann::json::parse(server_->http().requests().back().body, nullptr, false);
    EXPECT_EQ(sent.value("model", ""), apiModelName(model));
  };
  tester.tap(NodeQuery::id("error.retry"));
  testing::chooseFromOpenMenu({"Switch Model"});
  retriesWith(other);
  // The answer's "More" menu offers the same items.
  tester.settle();
  tester.tap(NodeQuery::id("message.more." + state().messages.peek().back().id));
  testing::chooseFromOpenMenu({"Retry", "Switch Model"});
  retriesWith(original);
}

TEST_F(ConversationEndToEndTest, AMentionSentFromTheComposerIsAChipInItsRowThatOpensItsNote) {
  openFromNotes();
  auto host = assistant().hostingView();
  ui::ViewTester tester(*host, env_);
  tester.settle();
  clickInPanel(tester.frame(NodeQuery::id("promptEditor")).center());
  type("Compare ");
  const std::string pancakes = mention(tester, "Panc", "Pancakes");
  type("today");
  ASSERT_EQ(state().question.peek(), "Compare @Pancakes today");
  server_->enqueueEvents(ResponsesTestServer::textAnswer({"Both are food."}));
  desktop_.server().pressKey(KeyCode::kReturn, 0, "\r");
  env_.runUntilIdle();
  ASSERT_TRUE(finishes());
  ASSERT_EQ(state().presentedError.peek(), std::nullopt);
  const std::string sessionID = state().currentSessionID.peek().value_or("");

  // The row shows the note's chip where the mention was typed, not the token, and no second
  // chip for its reference; the chip opens the note in Notes.
  const std::int64_t pancakesKey = noteKey("Pancakes");
  auto expectChipOpensTheNote = [&](ui::ViewTester& shown) {
    ui::TextView* text = userMessageText(shown, " today");
    ASSERT_TRUE(text);
    const std::string icon = text->string().find("\uFFFC ") != std::string::npos ? "\uFFFC " : "";
    // The note the panel was opened over was sent as its context: it leads as a chip of its own.
    EXPECT_EQ(text->string(), icon + "Welcome to Notes\nCompare " + icon + "Pancakes today");
    notes_->showNote(noteKey("Welcome to Notes"));
    env_.runUntilIdle();
    ASSERT_NE(notes_->selectedNoteKey(), pancakesKey);
    clickText(*text, "Pancakes");
    EXPECT_EQ(notes_->selectedNoteKey(), pancakesKey);
  };
  expectChipOpensTheNote(tester);

  // The chip comes back from the saved history after a restart.
  stopApplication();
  startApplication();
  openFromNotes();
  host = assistant().hostingView();
  ui::ViewTester reopened(*host, env_);
  reopened.settle();
  clickInPanel(reopened.frame(NodeQuery::id("historyButton")).center());
  reopened.settle();
  clickInPanel(reopened.frame(NodeQuery::id("row:" + sessionID)).center());
  ASSERT_EQ(state().currentSessionID.peek(), sessionID);
  expectChipOpensTheNote(reopened);
}

TEST_F(ConversationEndToEndTest, TheAnswersMoreMenuOpensItsRetrySubmenuOnHoverAndRetriesFromIt) {
  openFromNotes();
  auto host = assistant().hostingView();
  ui::ViewTester tester(*host, env_);
  tester.settle();
  server_->enqueueEvents(ResponsesTestServer::textAnswer({"Both are food."}));
  ask(tester, "Which flour?");
  ASSERT_TRUE(finishes());
  tester.settle();
  const std::string answerID = state().messages.peek().back().id.str();
  auto openMore = [&] {
    tester.settle();
    clickInPanel(tester.frame(NodeQuery::id("message.more." + answerID)).center());
    ASSERT_TRUE(MenuTracking::current());
  };
  auto level = [](std::size_t index) { return MenuTracking::current()->windows().at(index); };

  // The menu opens in a window of its own above the panel; hovering "Retry" opens the submenu.
  openMore();
  EXPECT_EQ(testing::openMenuTitles(), (std::vector<std::string>{"Copy as Markdown", "", "Retry"}));
  EXPECT_EQ(state().messages.peek().back().id, answerID);
  EXPECT_GT(level(0)->level(), assistant().panel()->level());
  desktop_.server().moveMouse(level(0)->itemCenterOnScreen("Retry"));
  EXPECT_EQ(testing::openMenuTitles(1), (std::vector<std::string>{"Try Again", "Switch Model"}));

  // Escape closes one level at a time.
  desktop_.server().pressKey(KeyCode::kEscape);
  env_.runUntilIdle();
  ASSERT_TRUE(MenuTracking::current());
  EXPECT_EQ(MenuTracking::current()->windows().size(), 1u);
  desktop_.server().pressKey(KeyCode::kEscape);
  env_.runUntilIdle();
  EXPECT_FALSE(MenuTracking::current());
  EXPECT_TRUE(assistant().isVisible());

  // A click outside closes it and chooses nothing: no request goes out.
  const std::size_t sent = server_->http().requests().size();
  openMore();
  Rect menuFrame = level(0)->frame();
  desktop_.server().click({menuFrame.minX() - 40, menuFrame.maxY() + 40});
  env_.runUntilIdle();
  EXPECT_FALSE(MenuTracking::current());
  EXPECT_EQ(server_->http().requests().size(), sent);

  // "Try Again" answers the question again from the loopback server.
  server_->enqueueEvents(ResponsesTestServer::textAnswer({"Use fine flour."}));
  openMore();
  desktop_.server().moveMouse(level(0)->itemCenterOnScreen("Retry"));
  desktop_.server().click(level(1)->itemCenterOnScreen("Try Again"));
  env_.runUntilIdle();
  EXPECT_FALSE(MenuTracking::current());
  ASSERT_TRUE(finishes());
  ASSERT_EQ(server_->http().requests().size(), sent + 1);
  EXPECT_NE(server_->http().requests().back().body.find("Which flour?"), std::string::npos);
  EXPECT_EQ(lastText(), "Use fine flour.");

  // "Switch Model" opens the model picker panel beside the assistant's.
  const std::string retriedID = state().messages.peek().back().id.str();
  tester.settle();
  clickInPanel(tester.frame(NodeQuery::id("message.more." + retriedID)).center());
  testing::chooseFromOpenMenu({"Retry", "Switch Model"});
  env_.runUntilIdle();
  EXPECT_TRUE(state().messages.peek().back().id == retriedID);
  bool pickerShown = false;
  for (const auto& window : assistant().panel()->childWindows())
    pickerShown = pickerShown || window->isVisible();
  EXPECT_TRUE(pickerShown);
}

// While an answer streams, a delta changes only the transcript's rows: the composer, the header
// and the transcript around the rows are kept as they were made (their nodes are the same), and
// the composer is made again when what it shows changes, a setting included.
TEST_F(ConversationEndToEndTest, ADeltaLeavesTheComposerAsItWasAndASettingMakesItAgain) {
  openFromNotes();
  auto host = assistant().hostingView();
  ui::ViewTester tester(*host, env_);
  tester.settle();
  scriptTheModel();
  ask(tester, "How do I make pancakes?");
  ASSERT_TRUE(
      env_.runUntil([&] { return !answerStart().empty() && lastText() == answerStart(); }, 30s));
  tester.settle();
  ASSERT_TRUE(state().isRunning.peek());
  const ui::NodeData* composer = &tester.require(NodeQuery::id("promptArea"));
  const ui::NodeData* header = &tester.require(NodeQuery::id("panelHeader"));
  const ui::NodeData* transcript = &tester.require(NodeQuery::id("assistant.transcript"));

  auto messages = state().messages.peek();
  messages.modify(messages.size() - 1, [](ChatMessage& m) { m.text += " One more delta."; });
  state().messages.set(std::move(messages));
  tester.settle();
  EXPECT_TRUE(lastText().ends_with("One more delta."));
  EXPECT_EQ(&tester.require(NodeQuery::id("promptArea")), composer);
  EXPECT_EQ(&tester.require(NodeQuery::id("panelHeader")), header);
  EXPECT_EQ(&tester.require(NodeQuery::id("assistant.transcript")), transcript);

  defaults_->set(settings::kAssistantSendShortcut, std::string("commandReturn"));
  env_.runUntilIdle();
  tester.settle();
  EXPECT_NE(&tester.require(NodeQuery::id("promptArea")), composer);

  gate_->open();
  ASSERT_TRUE(finishes());
}

}  // namespace
}  // namespace ondrel
