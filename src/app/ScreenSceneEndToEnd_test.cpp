// The screen's scene read as a page watching the program meets it: each update takes over from
// the last capture what did not change, so the page's elements after every update must be the
// ones a fresh capture of the screen shows at that moment, element by element. The desktop is
// driven through a streamed answer in the assistant over Notes, the answer's pop-up menu and its
// sources popover, the dark appearance, the panel moved and scrolled, and typing and scrolling in
// the simulated Notes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "ai/core/AIStreamProviderFactory.h"
#include "aiviews/markdown/AssistantAnswerMarkdown.h"
#include "app/AppController.h"
#include "app/AssistantAppTestSupport.h"
#include "app/NotesEndToEndTestSupport.h"
#include "assistant/AIAssistantPanelController.h"
#include "platform/InMemoryKeychain.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/AXValue.h"
#include "platform/desktop/Application.h"
#include "platform/desktop/MenuWindow.h"
#include "platform/desktop/Window.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "preferences/AppAppearance.h"
#include "preferences/AppSettings.h"
#include "screen/ScreenScene.h"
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
using platform::screen::ScreenScene;
using testing::ResponsesTestServer;
using ui::NodeQuery;

std::string json(const nlohmann::json& value) { return value.dump(); }

// A page's elements after it applied a scene's messages in order, by id.
class PageElements {
 public:
  void apply(const std::string& message) {
    if (message.empty()) return;
    const auto update = nlohmann::json::parse(message);
    if (update.value("reset", false)) elements_.clear();
    for (const auto& e : update["set"]) elements_[e["id"].get<std::string>()] = e;
    for (const auto& id : update["remove"]) elements_.erase(id.get<std::string>());
  }
  const std::map<std::string, nlohmann::json>& elements() const { return elements_; }
  // The first element with `key` equal to `value`.
  const nlohmann::json* find(const std::string& key, const std::string& value) const {
    for (const auto& [id, e] : elements_) {
      if (e.contains(key) && e[key].is_string() && e[key] == value) return &e;
    }
    return nullptr;
  }
  // Whether a text element shows `text` as one of its runs.
  bool showsText(const std::string& text) const {
    for (const auto& [id, e] : elements_) {
      if (!e.contains("runs")) continue;
      for (const auto& run : e["runs"]) {
        if (run.value("t", "") == text) return true;
      }
    }
    return false;
  }
  // The element's rectangle on the page: its own plus its ancestors' origins.
  Point center(const nlohmann::json& e) const {
    Rect r(e["r"][0], e["r"][1], e["r"][2], e["r"][3]);
    for (std::string parent = e["p"]; !parent.empty(); parent = elements_.at(parent)["p"]) {
      const auto& p = elements_.at(parent)["r"];
      r.origin.x += p[0].get<double>();
      r.origin.y += p[1].get<double>();
    }
    return r.center();
  }

 private:
  std::map<std::string, nlohmann::json> elements_;
};

std::string mouse(const std::string& type, Point p) {
  return json({{"t", type}, {"x", p.x}, {"y", p.y}, {"b", 0}, {"m", 0}});
}

std::string key(const std::string& code, const std::string& key) {
  return json({{"t", "key"}, {"code", code}, {"key", key}, {"m", 0}});
}

// Markdown the answer streams in pieces: paragraphs, a list with bold words, a table, code and
// math in a sentence and on its own, so that rows grow, split into blocks and change kind as it
// arrives.
std::vector<std::string> answerPieces() {
  const std::string answer =
      "# Pancakes for four\n\n"
      "Mix the **flour** and $2 \\times 10^2$ ml of milk, then rest the batter for $t$ minutes.\n\n"
      "$$\nr^2\n$$\n\n"
      "- a **listed** point\n- another point with `code`\n\n"
      "| Step | Time |\n|------|------|\n| Mix | 5 min |\n| Fry | 10 min |\n\n"
      "```python\nbatter = mix(flour, milk)\n```\n\n"
      "Serve them warm with syrup and a little butter on top.";
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < answer.size(); i += 9) pieces.push_back(answer.substr(i, 9));
  return pieces;
}

class ScreenSceneEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::setUpOpenAIAssistant(server_->baseUrl(), keychain_, *defaults_));
    defaults_->set(settings::kAssistantSendShortcut, std::string("returnKey"));
    testing::bringUpNotesShowing(notes_, env_, "Welcome to Notes");
    app_ = AppController::create(testing::assistantAppDependencies(
        home_, defaults_, {.notesReadable = true, .chatTitle = "Pancakes"}));
    ASSERT_TRUE(testing::startFollowingNotes(env_, *app_));
  }
  void TearDown() override {
    testing::stopApplication(env_, app_);
    AIStreamProviderFactory::registerConcreteProvider(AIProvider::openAIAPI, {});
  }

  AIAssistantPanelController& assistant() { return *app_->aiPanelController(); }
  std::string lastText() {
    const auto& messages = assistant().state->messages.peek();
    return messages.empty() ? std::string() : messages.back().text.str();
  }

  // The page after the scene's next update holds exactly what a fresh capture shows.
  void expectWhatAFreshCaptureShows(const std::string& step) {
    page_.apply(scene_.update());
    ScreenScene fresh;
    PageElements full;
    full.apply(fresh.fullScene());
    std::vector<std::string> differing;
    for (const auto& [id, e] : full.elements()) {
      auto it = page_.elements().find(id);
      if (it == page_.elements().end() || it->second != e) differing.push_back(id);
    }
    for (const auto& [id, e] : page_.elements()) {
      if (!full.elements().contains(id)) differing.push_back(id);
    }
    ++steps_;
    taken_ += scene_.keptElementCount();
    if (differing.empty()) return;
    const std::string& id = differing.front();
    auto shown = page_.elements().find(id);
    auto fresh_ = full.elements().find(id);
    ADD_FAILURE() << step << ": " << differing.size() << " elements differ; the first, " << id
                  << ", on the page "
                  << (shown == page_.elements().end() ? "absent" : shown->second.dump())
                  << ", in a fresh capture "
                  << (fresh_ == full.elements().end() ? "absent" : fresh_->second.dump());
  }
  void clickOnPage(Point p) {
    ASSERT_TRUE(scene_.apply(mouse("down", p)));
    ASSERT_TRUE(scene_.apply(mouse("up", p)));
    env_.runUntilIdle();
  }
  std::shared_ptr<Window> panelWindow() {
    for (const auto& window : desktop_.server().orderedWindows()) {
      if (window->contentView() == assistant().hostingView()) return window;
    }
    return nullptr;
  }

  TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  testing::TemporaryDirectory home_;
  std::unique_ptr<ResponsesTestServer> server_ = ResponsesTestServer::start();
  std::shared_ptr<InMemoryKeychain> keychain_ = std::make_shared<InMemoryKeychain>();
  std::shared_ptr<UserDefaults> defaults_ = UserDefaults::inMemory();
  std::shared_ptr<SimulatedNotes> notes_ =
      SimulatedNotes::create({.storeFile = home_.file("group.com.apple.notes/NoteStore.sqlite")});
  std::shared_ptr<AppController> app_;
  ScreenScene scene_;
  PageElements page_;
  std::size_t steps_ = 0, taken_ = 0;
};

TEST_F(ScreenSceneEndToEndTest, EveryUpdateLeavesThePageWithWhatAFreshCaptureShows) {
  page_.apply(scene_.fullScene());
  desktop_.server().pressKey(testing::kAssistantShortcut.keyCode,
                             testing::kAssistantShortcut.modifierFlags, "j");
  ASSERT_TRUE(env_.runUntil([&] { return assistant().isVisible(); }));
  auto host = assistant().hostingView();
  ui::ViewTester tester(*host, env_);
  tester.settle();
  expectWhatAFreshCaptureShows("the assistant opened");

  // A question sent from the composer, and its answer streamed a few characters at a time.
  const auto pieces = answerPieces();
  std::string full;
  std::vector<std::string> events;
  for (const auto& piece : pieces) {
    full += piece;
    events.push_back(json({{"type", "response.output_text.delta"}, {"delta", piece}}));
  }
  const nlohmann::json annotations = nlohmann::json::array(
      {{{"type", "url_citation"}, {"url", "https://www.example.com/pancakes"}, {"title", "Basics"}},
       {{"type", "url_citation"}, {"url", "https://docs.example.org/flour"}, {"title", "Flour"}}});
  events.push_back(json({{"type", "response.output_text.done"}, {"text", full}}));
  events.push_back(
      json({{"type", "response.completed"},
            {"response",
             {{"id", "resp_1"},
              {"usage", {{"input_tokens", 20}, {"output_tokens", 40}, {"total_tokens", 60}}},
              {"output",
               nlohmann::json::array(
                   {{{"type", "message"},
                     {"role", "assistant"},
                     {"content", nlohmann::json::array({{{"type", "output_text"},
                                                         {"text", full},
                                                         {"annotations", annotations}}})}}})}}}}));
  // The stream is held twice along the way, and let go only once the page has been compared with
  // what it shows then: at least three streamed states are seen, however fast the stream goes.
  const std::vector<std::shared_ptr<testing::ResponseGate>> gates{
      std::make_shared<testing::ResponseGate>(), std::make_shared<testing::ResponseGate>()};
  auto response = testing::ScriptedResponse::sse(testing::ResponsesTestServer::events(events), 3ms);
  response.holdBefore(pieces.size() / 3, gates[0]).holdBefore(2 * pieces.size() / 3, gates[1]);
  server_->http().enqueue("/v1/responses", std::move(response));
  desktop_.server().click(
      host->convertToScreen(tester.frame(NodeQuery::id("promptEditor")).center()));
  env_.runUntilIdle();
  testing::typeKeys(desktop_, env_, "pancakes");
  desktop_.server().pressKey(KeyCode::kReturn, 0, "\r");
  env_.runUntilIdle();
  std::size_t shown = 0;
  int streamedSteps = 0;
  while (true) {
    ASSERT_TRUE(env_.runUntil(
        [&] { return lastText().size() > shown || !assistant().state->isRunning.peek(); }, 20s));
    shown = lastText().size();
    const bool running = assistant().state->isRunning.peek();
    expectWhatAFreshCaptureShows("streamed to " + std::to_string(shown));
    ++streamedSteps;
    if (!running) break;
    for (const auto& gate : gates) {
      if (gate->isOpen()) continue;
      gate->open();
      break;
    }
  }
  ASSERT_EQ(lastText(), full);
  EXPECT_GT(streamedSteps, 2);
  tester.settle();
  expectWhatAFreshCaptureShows("the answer ended");

  // The answer's pop-up menu, opened from the page and closed with Escape.
  const nlohmann::json* more = page_.find("label", "More");
  ASSERT_NE(more, nullptr);
  clickOnPage(page_.center(*more));
  ASSERT_TRUE(MenuTracking::current());
  expectWhatAFreshCaptureShows("the More menu open");
  ASSERT_TRUE(scene_.apply(key("Escape", "Escape")));
  env_.runUntilIdle();
  ASSERT_FALSE(MenuTracking::current());
  expectWhatAFreshCaptureShows("the More menu closed");

  // The sources popover, opened and closed by its button.
  const nlohmann::json* sources = page_.find("tip", "Show sources");
  ASSERT_NE(sources, nullptr);
  const Point sourcesAt = page_.center(*sources);
  clickOnPage(sourcesAt);
  tester.settle();
  expectWhatAFreshCaptureShows("the sources popover open");
  EXPECT_TRUE(page_.showsText("Sources"));
  clickOnPage(sourcesAt);
  tester.settle();
  expectWhatAFreshCaptureShows("the sources popover closed");

  // The dark appearance: every colour of the panel changes, its nodes stay.
  auto window = panelWindow();
  ASSERT_TRUE(window);
  desktop_.server().application().setSystemAppearance(Appearance::darkAqua);
  applyEffectiveColorScheme(*window);
  tester.settle();
  expectWhatAFreshCaptureShows("dark");
  ASSERT_NE(page_.find("id", "w" + std::to_string(window->windowNumber())), nullptr);
  EXPECT_EQ((*page_.find("id", "w" + std::to_string(window->windowNumber())))["dark"], true);
  desktop_.server().application().setSystemAppearance(Appearance::aqua);
  applyEffectiveColorScheme(*window);
  tester.settle();
  expectWhatAFreshCaptureShows("light again");

  // The panel moved, and its transcript scrolled by the wheel.
  window->setFrameOrigin({window->frame().minX() + 60, window->frame().minY() - 40});
  env_.runUntilIdle();
  expectWhatAFreshCaptureShows("the panel moved");
  // Narrowed and widened again: its texts wrap anew and what follows them moves.
  const Size panelSize = window->contentRect().size;
  for (double width : {panelSize.width - 90, panelSize.width}) {
    window->setContentSize({width, panelSize.height});
    tester.settle();
    expectWhatAFreshCaptureShows("the panel " + std::to_string(int(width)) + " wide");
  }
  const Rect panelOnPage = toAXCoordinates(window->frame(), desktop_.server().screens()[0].frame);
  for (double dy : {-120.0, -400.0, 300.0}) {
    ASSERT_TRUE(scene_.apply(json({{"t", "wheel"},
                                   {"x", panelOnPage.midX()},
                                   {"y", panelOnPage.minY() + panelOnPage.height() * 0.4},
                                   {"dx", 0},
                                   {"dy", dy}})));
    tester.settle();
    expectWhatAFreshCaptureShows("the transcript scrolled by " + std::to_string(dy));
  }

  // Typing into the note, a key at a time, then a long paste and the wheel over the note.
  window->setFrameOrigin({900, 40});
  env_.runUntilIdle();
  expectWhatAFreshCaptureShows("the panel moved aside");
  const nlohmann::json* editor = page_.find("label", "Note");
  ASSERT_NE(editor, nullptr);
  const Point editorAt = page_.center(*editor);
  clickOnPage({editorAt.x - 150, editorAt.y});
  expectWhatAFreshCaptureShows("the note clicked");
  for (const auto& [code, typed] :
       std::vector<std::pair<std::string, std::string>>{{"KeyH", "h"},
                                                        {"KeyI", "i"},
                                                        {"Space", " "},
                                                        {"Backspace", "Backspace"},
                                                        {"Enter", "Enter"}}) {
    ASSERT_TRUE(scene_.apply(key(code, typed)));
    env_.runUntilIdle();
    expectWhatAFreshCaptureShows("typed " + code);
  }
  std::string lines;
  for (int i = 0; i < 80; ++i) lines += "line " + std::to_string(i) + " of a long note\n";
  for (const auto& piece : ScreenScene::pieces(json({{"t", "text"}, {"text", lines}}))) {
    ASSERT_TRUE(scene_.apply(piece));
    env_.runUntilIdle();
  }
  expectWhatAFreshCaptureShows("a long text typed");
  for (double dy : {-600.0, -200.0, 900.0}) {
    ASSERT_TRUE(scene_.apply(
        json({{"t", "wheel"}, {"x", editorAt.x}, {"y", editorAt.y}, {"dx", 0}, {"dy", dy}})));
    env_.runUntilIdle();
    expectWhatAFreshCaptureShows("the note scrolled by " + std::to_string(dy));
  }
  // The reads took most elements over from the one before: what they skipped is what the
  // comparison above vouches for.
  EXPECT_GT(taken_, steps_ * 100) << taken_ << " elements taken over in " << steps_ << " reads";
}

// A long answer, streamed in deltas of 8 KiB and then another all in one delta: while each
// streams, its settled blocks stand in pieces of which only those near the view are on the page,
// and after each turn, as it streams, once it has finished (its pieces laid out a few at a time)
// and as the transcript is wheeled to its end and back, the page holds what a fresh capture
// shows, and at the end its last sentence.
TEST_F(ScreenSceneEndToEndTest,
       ALongAnswerLaidOutOverTurnsLeavesThePageWithWhatAFreshCaptureShows) {
  page_.apply(scene_.fullScene());
  desktop_.server().pressKey(testing::kAssistantShortcut.keyCode,
                             testing::kAssistantShortcut.modifierFlags, "j");
  ASSERT_TRUE(env_.runUntil([&] { return assistant().isVisible(); }));
  auto host = assistant().hostingView();
  ui::ViewTester tester(*host, env_);
  tester.settle();
  std::string steps;
  int sections = 0;
  for (int section = 1; steps.size() < 48 * 1024; ++section, ++sections) {
    const std::string n = std::to_string(section);
    steps += "## Step " + n + "\n\nMix the **flour** for step " + n + " and rest it.\n\n" +
             "- a listed point\n- another point with `code " + n + "`\n\n";
    if (section % 5 == 0) steps += "```python\nbatter = mix(" + n + ")\n```\n\n";
  }
  std::string last;
  const auto stepsOnThePage = [&] {
    int shown = 0;
    for (int section = 1; section <= sections; ++section)
      shown += page_.showsText("Step " + std::to_string(section));
    return shown;
  };
  for (const std::size_t delta : {std::size_t{8192}, steps.size() + 64}) {
    SCOPED_TRACE("deltas of " + std::to_string(delta));
    last = "Serve them warm, " + std::to_string(delta) + " at a time.";
    const std::string full = steps + last;
    std::vector<std::string> events;
    for (std::size_t i = 0; i < full.size(); i += delta)
      events.push_back(
          json({{"type", "response.output_text.delta"}, {"delta", full.substr(i, delta)}}));
    events.push_back(json({{"type", "response.output_text.done"}, {"text", full}}));
    events.push_back(json(
        {{"type", "response.completed"},
         {"response",
          {{"id", "resp_" + std::to_string(delta)},
           {"usage", {{"input_tokens", 20}, {"output_tokens", 40}, {"total_tokens", 60}}},
           {"output",
            nlohmann::json::array({{{"type", "message"},
                                    {"role", "assistant"},
                                    {"content", nlohmann::json::array({{{"type", "output_text"},
                                                                        {"text", full}}})}}})}}}}));
    // Held once all of its text has come, still streaming.
    auto gate = std::make_shared<testing::ResponseGate>();
    auto response = testing::ScriptedResponse::sse(testing::ResponsesTestServer::events(events));
    response.holdBefore(events.size() - 2, gate);
    server_->http().enqueue("/v1/responses", std::move(response));
    desktop_.server().click(
        host->convertToScreen(tester.frame(NodeQuery::id("promptEditor")).center()));
    env_.runUntilIdle();
    testing::typeKeys(desktop_, env_, "pancakes");
    // After each turn once the answer is long, as it streams and once it has finished, as the
    // page reads the scene.
    int turns = 0;
    const auto observer = env_.mainExecutor().addJobObserver([&] {
      if (lastText().size() < kPiecedAnswerLength) return;
      expectWhatAFreshCaptureShows("turn " + std::to_string(++turns) + " of the long answer");
    });
    desktop_.server().pressKey(KeyCode::kReturn, 0, "\r");
    ASSERT_TRUE(env_.runUntil([&] { return lastText() == full; }, 20s));
    env_.runUntilIdle();
    ASSERT_TRUE(assistant().state->isRunning.peek());
    // The question stays at the top of the view, its answer's first steps under it; of the rest
    // only the open end is on the page.
    EXPECT_TRUE(page_.showsText("Step 1"));
    EXPECT_LT(stepsOnThePage(), sections / 2);
    gate->open();
    ASSERT_TRUE(env_.runUntil([&] { return !assistant().state->isRunning.peek(); }, 20s));
    env_.runUntilIdle();
    env_.mainExecutor().removeJobObserver(observer);
    ASSERT_EQ(lastText(), full);
    EXPECT_GT(turns, 5);
    EXPECT_FALSE(page_.showsText(last));
  }
  auto window = panelWindow();
  ASSERT_TRUE(window);
  const Rect panelOnPage = toAXCoordinates(window->frame(), desktop_.server().screens()[0].frame);
  for (double dy : {400.0, 100'000.0, -1'500.0, 3'000.0}) {
    ASSERT_TRUE(scene_.apply(json({{"t", "wheel"},
                                   {"x", panelOnPage.midX()},
                                   {"y", panelOnPage.minY() + panelOnPage.height() * 0.4},
                                   {"dx", 0},
                                   {"dy", dy}})));
    tester.settle();
    expectWhatAFreshCaptureShows("the transcript scrolled by " + std::to_string(dy));
  }
  EXPECT_TRUE(page_.showsText(last));
}

// An answer of many blocks streamed a line at a time, its tables growing a row and its code
// blocks a line per delta: after every delta the page holds what a fresh capture shows, and once
// the answer has finished too. The stream waits at each line until the page was compared.
TEST_F(ScreenSceneEndToEndTest, AnAnswerWhoseTablesAndCodeGrowARowADeltaReachesThePageWhole) {
  page_.apply(scene_.fullScene());
  desktop_.server().pressKey(testing::kAssistantShortcut.keyCode,
                             testing::kAssistantShortcut.modifierFlags, "j");
  ASSERT_TRUE(env_.runUntil([&] { return assistant().isVisible(); }));
  auto host = assistant().hostingView();
  ui::ViewTester tester(*host, env_);
  tester.settle();
  // Nine sections of three entries of the answer's column each (text, a table, code).
  std::vector<std::string> lines;
  for (int section = 1; section <= 9; ++section) {
    const std::string n = std::to_string(section);
    for (const std::string& line :
         {"## Step " + n + "\n\nMix the **flour** for step " + n + ".\n\n",
          std::string("| Case | Value | Note |\n|------|------:|------|\n"),
          "| a" + n + " | " + n + ".5 | **kept** |\n",
          "| b" + n + " | 2" + n + " | $x^" + n + "$ |\n", "| c" + n + " | 3" + n + " | `c` |\n\n",
          "```python\ndef step_" + n + "(x):\n", std::string("    y = x * x\n"),
          std::string("    return y\n```\n\n"), "Then $e^{i\\pi} + " + n + "$ as a check.\n\n"})
      lines.push_back(line);
  }
  lines.push_back("Serve them warm.");
  std::string full;
  std::vector<std::string> events;
  for (const auto& line : lines) {
    full += line;
    events.push_back(json({{"type", "response.output_text.delta"}, {"delta", line}}));
  }
  events.push_back(json({{"type", "response.output_text.done"}, {"text", full}}));
  events.push_back(json(
      {{"type", "response.completed"},
       {"response",
        {{"id", "resp_1"},
         {"usage", {{"input_tokens", 20}, {"output_tokens", 40}, {"total_tokens", 60}}},
         {"output",
          nlohmann::json::array({{{"type", "message"},
                                  {"role", "assistant"},
                                  {"content", nlohmann::json::array({{{"type", "output_text"},
                                                                      {"text", full}}})}}})}}}}));
  auto response = testing::ScriptedResponse::sse(testing::ResponsesTestServer::events(events));
  std::vector<std::shared_ptr<testing::ResponseGate>> gates;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    gates.push_back(std::make_shared<testing::ResponseGate>());
    response.holdBefore(i, gates.back());
  }
  server_->http().enqueue("/v1/responses", std::move(response));
  desktop_.server().click(
      host->convertToScreen(tester.frame(NodeQuery::id("promptEditor")).center()));
  env_.runUntilIdle();
  testing::typeKeys(desktop_, env_, "pancakes");
  desktop_.server().pressKey(KeyCode::kReturn, 0, "\r");
  std::size_t streamed = 0;
  for (std::size_t line = 0; line < lines.size(); ++line) {
    streamed += lines[line].size();
    ASSERT_TRUE(env_.runUntil([&] { return lastText().size() >= streamed; }, 20s)) << line;
    env_.runUntilIdle();
    expectWhatAFreshCaptureShows("streamed to line " + std::to_string(line));
    if (line < gates.size()) gates[line]->open();
  }
  ASSERT_TRUE(env_.runUntil([&] { return !assistant().state->isRunning.peek(); }, 20s));
  tester.settle();
  expectWhatAFreshCaptureShows("the answer ended");
  ASSERT_EQ(lastText(), full);
  EXPECT_TRUE(page_.showsText("Serve them warm."));
}

}  // namespace
}  // namespace ondrel
