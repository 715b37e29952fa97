// The assistant's composer end to end, as a user drives it on the simulated desktop: the panel
// opened over the simulated Notes by its shortcut, keys and clicks through the window server, a
// loopback Responses server as the model. "@" and part of a title offer the library's notes after
// the typing pause; a chosen note becomes a chip, is read once for the send and reaches the server
// as a reference block, and a removed chip takes its note out of the message; files pasted and
// dropped show as tiles and go with the question; the model picker filters, switches the model
// and its reasoning effort, and the choice is still there after the application starts again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "ai/core/AIStreamProviderFactory.h"
#include "ai/core/AIStreamTestSupport.h"
#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/core/models/AIModelIdentifier.h"
#include "ai/core/models/ModelReasoningOptions.h"
#include "ai/providers/openai/OpenAIProviders.h"
#include "aiviews/pickers/ModelPickerSection.h"
#include "app/AppController.h"
#include "app/AssistantAppTestSupport.h"
#include "app/NotesEndToEndTestSupport.h"
#include "assistant/AIAssistantPanelController.h"
#include "assistant/composer/PromptTextView.h"
#include "platform/FolderGrant.h"
#include "platform/InMemoryKeychain.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/AppleScript.h"
#include "platform/desktop/EventTap.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "preferences/AppSettings.h"
#include "preferences/FeatureSettings.h"
#include "testing/DesktopEnvironment.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/ResponsesTestServer.h"
#include "testing/TemporaryDirectory.h"
#include "ui/HostingView.h"
#include "ui/PlatformScrollView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using platform::notes::SimulatedNotes;
using ui::NodeQuery;

using testing::kAssistantShortcut;

class ComposerEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::setUpOpenAIAssistant(server_->baseUrl(), keychain_, *defaults_));
    defaults_->set(settings::kAssistantSendShortcut, std::string("returnKey"));
    testing::bringUpNotesShowing(notes_, env_, "Welcome to Notes");
    // The user granted the Notes folder, so the notes index reads the simulated library.
    auto grant = FolderGrant::createBookmarkData(container());
    ASSERT_TRUE(grant);
    saveNotesDatabaseAccessBookmark(*grant, *defaults_);
    startApplication();
  }
  void TearDown() override {
    stopApplication();
    AIStreamProviderFactory::registerConcreteProvider(AIProvider::openAIAPI, {});
  }
  std::filesystem::path container() { return home_.file("group.com.apple.notes"); }
  void startApplication() {
    auto dependencies = testing::assistantAppDependencies(
        home_, defaults_, {.notesReadable = true, .chatTitle = "Notes"});
    dependencies.assistantPanel.openRouterAPIOrigin = openRouter_->baseUrl();
    app_ = AppController::create(std::move(dependencies));
    ASSERT_TRUE(testing::startFollowingNotes(env_, *app_));
  }
  void stopApplication() { testing::stopApplication(env_, app_); }
  AIAssistantPanelController& assistant() { return *app_->aiPanelController(); }
  AIAssistantPanelState& state() { return *assistant().state; }
  ui::HostingView& host() { return *assistant().hostingView(); }

  void openPanel() {
    desktop_.server().pressKey(kAssistantShortcut.keyCode, kAssistantShortcut.modifierFlags, "j");
    env_.runUntilIdle();
    ASSERT_TRUE(env_.runUntil([&] { return assistant().isVisible(); }));
    ASSERT_TRUE(env_.runUntil([&] { return state().noteContext.peek().noteTitle.has_value(); }));
    ASSERT_TRUE(assistant().hostingView());
    ASSERT_TRUE(assistant().panel()->isKeyWindow());
  }
  // A click of the user on the node of `view` (the panel's, or a picker panel's).
  void click(ui::HostingView& view, const NodeQuery& query) {
    ui::ViewTester tester(view, env_);
    tester.settle();
    const Point point = view.convertToScreen(tester.frame(query).center());
    // Clicks at one moment make a double click; a user's clicks are further apart.
    env_.advance(1s);
    desktop_.server().click(point);
    env_.runUntilIdle();
  }
  void press(std::uint16_t key, ModifierFlags flags = 0, std::optional<std::string> text = {}) {
    desktop_.server().pressKey(key, flags, std::move(text));
    env_.runUntilIdle();
  }
  void type(const std::string& text) {
    for (char c : text) {
      const bool shifted =
          std::isupper(static_cast<unsigned char>(c)) ||
          std::string_view("@!#$%^&*()_+{}|:\"<>?~").find(c) != std::string_view::npos;
      press(KeyCode::keyCodeFor(c).value_or(KeyCode::kSpace), shifted ? Modifier::kShift : 0,
            std::string(1, c));
    }
  }
  PromptTextView& editor() {
    ui::ViewTester tester(host(), env_);
    tester.settle();
    return static_cast<PromptTextView&>(*ui::contentView(
        tester.require(NodeQuery::id("promptEditor")).lifecycleExtras().platformView.get()));
  }
  bool finishes() {
    return env_.runUntil(
        [&] {
          const auto& task = assistant().responseTask;
          return !state().isRunning.peek() && (!task.isValid() || task.isDone());
        },
        30s);
  }
  // The id under which the mention search offers the note titled `title`.
  std::string offeredNoteID(const std::string& title) {
    for (const auto& result : state().noteMentions->results.peek())
      if (result.title == title) return result.id;
    return {};
  }
  // The body reads of one note that the Notes scripting answered.
  std::size_t bodyReads(const std::string& id) {
    std::size_t count = 0;
    for (const auto& script : AppleScriptHost::shared().recordedScripts())
      if (script.find("note id \"" + id + "\"") != std::string::npos) ++count;
    return count;
  }
  // "@", part of a title, the pause, then a click on the offered note.
  std::string mention(const std::string& partial, const std::string& title) {
    type("@" + partial);
    ui::ViewTester tester(host(), env_);
    tester.advance(199ms);
    EXPECT_FALSE(tester.exists(NodeQuery::text(title))) << "offered before the typing pause";
    tester.advance(1ms);
    EXPECT_TRUE(tester.exists(NodeQuery::text(title))) << ::testing::PrintToString(tester.texts());
    const std::string id = offeredNoteID(title);
    EXPECT_FALSE(id.empty());
    // The row shows the Notes application's icon (pixels, not a symbol).
    const Rect row = tester.frame(NodeQuery::id("picker.note:" + id));
    EXPECT_FALSE(tester
                     .findAll(NodeQuery{[&](const ui::NodeData& node) {
                                          return node.kind == ui::NodeKind::image &&
                                                 !node.imageExtras().imageData.empty() &&
                                                 row.contains(node.frame.center());
                                        },
                                        "application icon in the row"})
                     .empty());
    click(host(), NodeQuery::id("picker.note:" + id));
    EXPECT_TRUE(env_.runUntil([&] {
      for (const auto& a : state().noteMentions->attachments.peek())
        if (a.note.id == id && a.text) return true;
      return false;
    }));
    return id;
  }

  TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  testing::TemporaryDirectory home_;
  std::unique_ptr<testing::ResponsesTestServer> server_ = testing::ResponsesTestServer::start();
  std::unique_ptr<testing::LoopbackHttpServer> openRouter_ = testing::LoopbackHttpServer::start();
  std::shared_ptr<InMemoryKeychain> keychain_ = std::make_shared<InMemoryKeychain>();
  std::shared_ptr<UserDefaults> defaults_ = UserDefaults::inMemory();
  std::shared_ptr<SimulatedNotes> notes_ =
      SimulatedNotes::create({.storeFile = container() / "NoteStore.sqlite"});
  std::shared_ptr<AppController> app_;
};

TEST_F(ComposerEndToEndTest, AMentionedNoteIsReadOnceAndSentAsAReferenceAndARemovedChipIsNot) {
  openPanel();
  click(host(), NodeQuery::id("promptEditor"));
  type("Compare ");
  const std::string pancakes = mention("Panc", "Pancakes");
  const std::string groceries = mention("Groc", "Groceries");
  EXPECT_EQ(state().question.peek(), "Compare @Pancakes @Groceries ");
  EXPECT_EQ(editor().tokenRanges().size(), 2u);
  EXPECT_EQ(editor().noteReferenceStatuses.at(pancakes), AssistantNoteReferenceStatus::ready);

  // Backspace over the trailing space, then over the chip: the whole chip goes with its space,
  // and its note leaves the message.
  press(KeyCode::kDelete);
  press(KeyCode::kDelete);
  EXPECT_EQ(state().question.peek(), "Compare @Pancakes");
  EXPECT_EQ(editor().tokenRanges().size(), 1u);
  ASSERT_EQ(state().noteMentions->attachments.peek().size(), 1u);
  EXPECT_EQ(state().noteMentions->attachments.peek()[0].note.id, pancakes);

  // Return sends through the controller: the note is read once more, afresh, and the request
  // carries it as a reference block; the removed note is not read and not sent.
  const std::size_t pancakeReads = bodyReads(pancakes);
  const std::size_t groceryReads = bodyReads(groceries);
  server_->enqueueEvents(testing::ResponsesTestServer::textAnswer({"Both are food."}));
  press(KeyCode::kReturn, 0, "\r");
  ASSERT_TRUE(finishes());
  EXPECT_EQ(state().presentedError.peek(), std::nullopt);
  EXPECT_EQ(bodyReads(pancakes) - pancakeReads, 1u);
  EXPECT_EQ(bodyReads(groceries), groceryReads);
  auto requests = server_->http().requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& body = requests[0].body;
  EXPECT_NE(body.find("Compare @Pancakes"), std::string::npos);
  EXPECT_NE(body.find("Fry in butter"), std::string::npos) << body.substr(0, 3000);
  EXPECT_EQ(body.find("Bread"), std::string::npos);
  // The composer is empty again and holds no note for the next message.
  EXPECT_EQ(state().question.peek(), "");
  EXPECT_TRUE(state().noteMentions->attachments.peek().empty());
}

TEST_F(ComposerEndToEndTest, ALongQuestionScrollsInTheEditorWithTheCaretInViewAndChipsStillWork) {
  openPanel();
  click(host(), NodeQuery::id("promptEditor"));
  const std::string pancakes = mention("Panc", "Pancakes");
  const double line = std::ceil(ui::Font::system(13).lineHeight());
  ui::ViewTester tester(host(), env_);
  auto editorFrame = [&] {
    tester.settle();
    return tester.frame(NodeQuery::id("promptEditor"));
  };
  auto& scroll = static_cast<ui::PlatformScrollView&>(
      *tester.require(NodeQuery::id("promptEditor")).lifecycleExtras().platformView);
  auto caretShows = [&] {
    Rect caret = editor().insertionRect(editor().selectedRange().location, editor().frame.width());
    Rect visible = scroll.documentVisibleRect();
    return caret.minY() >= visible.minY() && caret.maxY() <= visible.maxY();
  };

  // Shift-Return breaks the line (Return sends here). The editor grows to six lines, then scrolls.
  std::vector<double> heights{editorFrame().height()};
  for (int i = 2; i <= 9; ++i) {
    press(KeyCode::kReturn, Modifier::kShift, "\r");
    type("line " + std::to_string(i));
    heights.push_back(editorFrame().height());
    EXPECT_TRUE(caretShows()) << "line " << i;
  }
  EXPECT_EQ(heights[0], 2 * line + 2);
  EXPECT_EQ(heights[5], 6 * line + 2);
  EXPECT_LT(heights[4], heights[5]);
  EXPECT_EQ(heights.back(), heights[5]);
  EXPECT_EQ(scroll.scrollOffset(), 9 * line - heights[5]);  // the ninth line at the bottom
  EXPECT_TRUE(scroll.isShowingVerticalScroller());

  // The user's wheel over the text moves it, within the text.
  const Point over = host().convertToScreen(editorFrame().center());
  const double before = scroll.scrollOffset();
  desktop_.server().scrollWheel(over, line);
  env_.runUntilIdle();
  EXPECT_EQ(scroll.scrollOffset(), before - line);
  desktop_.server().scrollWheel(over, 20 * line);
  env_.runUntilIdle();
  EXPECT_EQ(scroll.scrollOffset(), 0);
  desktop_.server().scrollWheel(over, -20 * line);
  env_.runUntilIdle();
  EXPECT_EQ(scroll.scrollOffset(), before);

  // Up takes the caret to the start and the text scrolls back to it; the chip is still one step
  // for the arrows and one deletion with its space, and its note leaves the message.
  press(KeyCode::kUpArrow);
  EXPECT_EQ(scroll.scrollOffset(), 0);
  EXPECT_TRUE(caretShows());
  press(KeyCode::kRightArrow);
  EXPECT_EQ(editor().selectedRange(), (ui::TextRange{9, 0}));  // past "@Pancakes"
  ASSERT_EQ(state().noteMentions->attachments.peek().size(), 1u);
  EXPECT_EQ(state().noteMentions->attachments.peek()[0].note.id, pancakes);
  press(KeyCode::kDelete);
  EXPECT_TRUE(state().question.peek().starts_with("\nline 2")) << state().question.peek();
  EXPECT_TRUE(state().noteMentions->attachments.peek().empty());
}

TEST_F(ComposerEndToEndTest, FilesPastedAndDroppedShowAsTilesAndGoWithTheQuestion) {
  openPanel();
  auto pasted = home_.file("pasted.pdf");
  std::ofstream(pasted) << "%PDF-1.4";
  auto dropped = home_.file("dropped.txt");
  std::ofstream(dropped) << "dropped text";
  click(host(), NodeQuery::id("promptEditor"));
  type("Read these");

  // Command-V with a file on the pasteboard attaches it and types nothing.
  Pasteboard::general().clearContents();
  Pasteboard::general().setString("file://" + pasted.string(), Pasteboard::kFileURL);
  press(KeyCode::kV, Modifier::kCommand);
  EXPECT_EQ(state().question.peek(), "Read these");
  // A file dropped on the composer.
  ui::DropItem item;
  item.path = dropped.string();
  {
    ui::ViewTester tester(host(), env_);
    tester.settle();
    ASSERT_TRUE(tester.drop(NodeQuery::id("composer"), {item}));
  }
  ASSERT_TRUE(env_.runUntil([&] { return state().pendingAttachments.peek().size() == 2; }));
  {
    ui::ViewTester tester(host(), env_);
    tester.settle();
    for (const auto& attachment : state().pendingAttachments.peek())
      EXPECT_TRUE(tester.exists(NodeQuery::id("attachmentTile." + attachment.id)))
          << attachment.filename;
    const auto texts = tester.texts();
    EXPECT_NE(std::ranges::find(texts, "pasted.pdf"), texts.end());
    EXPECT_NE(std::ranges::find(texts, "dropped.txt"), texts.end());
  }

  server_->enqueueEvents(testing::ResponsesTestServer::textAnswer({"Read."}));
  press(KeyCode::kReturn, 0, "\r");
  ASSERT_TRUE(finishes());
  EXPECT_EQ(state().presentedError.peek(), std::nullopt);
  auto requests = server_->http().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find("pasted.pdf"), std::string::npos);
  EXPECT_NE(requests[0].body.find("dropped.txt"), std::string::npos);
  ASSERT_FALSE(state().messages.peek().empty());
  EXPECT_EQ(state().messages.peek()[0].attachments.size(), 2u);
  EXPECT_TRUE(state().pendingAttachments.peek().empty());
}

TEST_F(ComposerEndToEndTest,
       TheModelPickerFiltersSwitchesModelAndEffortAndTheChoiceSurvivesARestart) {
  // The user's default model in Settings is "the model used last".
  defaults_->set(settings::kAssistantSelectedModel, std::string(settings::kLastUsedModelSentinel));
  openPanel();
  const auto models = state().availableModels.peek();
  ASSERT_GE(models.size(), 2u) << ::testing::PrintToString(models);
  // A model other than the selected one that offers reasoning efforts, and a search for it that
  // leaves it alone in the list.
  const auto sections = ModelPickerSection::sections(models, *defaults_);
  std::string target, query;
  for (const auto& model : models) {
    if (model == state().selectedModel.peek() || !modelHasReasoningOptions(model)) continue;
    for (const std::string& candidate : {modelDisplayName(model), apiModelName(model)}) {
      const auto kept = filteredSections(sections, candidate);
      if (kept.size() == 1 && kept[0].models == std::vector<std::string>{model}) {
        target = model;
        query = candidate;
        break;
      }
    }
    if (!target.empty()) break;
  }
  ASSERT_FALSE(target.empty()) << ::testing::PrintToString(models);
  const std::string name = modelDisplayName(target);

  auto listPanel = [&]() -> std::shared_ptr<Window> {
    for (const auto& window : assistant().panel()->childWindows())
      if (window->isVisible()) return window;
    return nullptr;
  };
  click(host(), NodeQuery::id("modelButton"));
  auto list = listPanel();
  ASSERT_TRUE(list);
  ASSERT_TRUE(list->isKeyWindow());
  auto listHost = std::dynamic_pointer_cast<ui::HostingView>(list->contentView());
  ASSERT_TRUE(listHost);
  auto rows = [&] {
    ui::ViewTester tester(*listHost, env_);
    tester.settle();
    return tester
        .findAll(NodeQuery{[](const ui::NodeData& node) {
                             return node.explicitID && node.explicitID->starts_with("row.");
                           },
                           "model rows"})
        .size();
  };
  const std::size_t all = rows();
  EXPECT_EQ(all, models.size());

  // Typing into the search field narrows the list to the matching model; Return chooses it.
  type(query);
  EXPECT_EQ(rows(), 1u);
  {
    ui::ViewTester tester(*listHost, env_);
    tester.settle();
    EXPECT_TRUE(tester.exists(NodeQuery::id("row." + target)));
  }
  press(KeyCode::kReturn, 0, "\r");
  EXPECT_EQ(state().selectedModel.peek(), target);
  EXPECT_FALSE(list->isVisible());

  // The reasoning effort of the chosen model, from its row's accessory in the picker.
  click(host(), NodeQuery::id("modelButton"));
  list = listPanel();
  ASSERT_TRUE(list);
  listHost = std::dynamic_pointer_cast<ui::HostingView>(list->contentView());
  {
    ui::ViewTester tester(*listHost, env_);
    tester.settle();
    desktop_.server().moveMouse(
        listHost->convertToScreen(tester.frame(NodeQuery::id("model." + target)).center()));
    env_.runUntilIdle();
  }
  click(*listHost, NodeQuery::id("edit." + target));
  std::shared_ptr<ui::HostingView> detailHost;
  for (const auto& window : assistant().panel()->childWindows())
    if (window != list && window->isVisible())
      detailHost = std::dynamic_pointer_cast<ui::HostingView>(window->contentView());
  ASSERT_TRUE(detailHost);
  click(*detailHost, NodeQuery::id("effort.high"));
  EXPECT_EQ(state().selectedReasoningEffort.peek(), "high");
  press(KeyCode::kEscape);
  {
    ui::ViewTester tester(host(), env_);
    tester.settle();
    EXPECT_TRUE(tester.exists(NodeQuery::text(name)));
    EXPECT_TRUE(tester.exists(NodeQuery::text("High")));
  }

  // The application quits and starts again: the composer shows the same model and effort.
  stopApplication();
  notes_->activate();
  notes_->focusEditor();
  env_.runUntilIdle();
  startApplication();
  openPanel();
  EXPECT_EQ(state().selectedModel.peek(), target);
  EXPECT_EQ(state().selectedReasoningEffort.peek(), "high");
  ui::ViewTester tester(host(), env_);
  tester.settle();
  EXPECT_EQ(tester.require(NodeQuery::id("modelButton.name")).text(), name);
  EXPECT_EQ(tester.require(NodeQuery::id("modelButton.effort")).text(), "High");

  // And the next question goes to that model with that effort.
  server_->enqueueEvents(testing::ResponsesTestServer::textAnswer({"Yes."}));
  click(host(), NodeQuery::id("promptEditor"));
  type("Hello");
  press(KeyCode::kReturn, 0, "\r");
  ASSERT_TRUE(finishes());
  auto requests = server_->http().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find("\"model\":\"" + apiModelName(target) + "\""), std::string::npos);
  EXPECT_NE(requests[0].body.find("\"effort\":\"high\""), std::string::npos)
      << requests[0].body.substr(0, 2000);
}

TEST_F(ComposerEndToEndTest, TheWebSearchControlAndTheModelDetailsFollowTheUsersServices) {
  openPanel();
  auto webSearchValue = [&] {
    ui::ViewTester tester(host(), env_);
    tester.settle();
    return tester.require(NodeQuery::id("webSearchControl"))
        .accessibilityExtras()
        .axValue.value_or("");
  };
  // Auto search with the extension backend but no search service: the control asks for setup,
  // until a Brave Search key is stored and the settings say the configuration changed.
  state().webSearchMode.set(AIWebSearchMode::autoMode);
  EXPECT_EQ(webSearchValue(), "Set up web search in Settings");
  ASSERT_TRUE(
      makeAppCredentialStore()->setString("brave-key", CredentialAccount::kBraveSearchAPIKey));
  NotificationCenter::defaultCenter()->post(notifications::kWebSearchConfigurationChanged);
  env_.runUntilIdle();
  EXPECT_EQ(webSearchValue(), "Web search: Auto, using Extension Search.");

  // An OpenRouter model without stored limits: opening its details reads the public catalogue
  // once, and the details show the limits it gives.
  openRouter_->enqueue("/api/v1/models", testing::ScriptedResponse::json(R"({"data":[
      {"id":"acme/thinker","name":"Acme Thinker","context_length":2000000,
       "top_provider":{"max_completion_tokens":32768}}]})"));
  ASSERT_TRUE(
      makeAppCredentialStore()->setString("or-key", CredentialAccount::kOpenRouterAIAPIKey));
  defaults_->set(settings::kOpenRouterAIModels, DefaultsArray{std::string("acme/thinker")});
  defaults_->set(settings::kOpenRouterAIEnabled, true);
  env_.runUntilIdle();
  ASSERT_TRUE(env_.runUntil([&] { return state().selectModel("openrouter:acme/thinker"); }));
  click(host(), NodeQuery::id("modelButton"));
  std::shared_ptr<ui::HostingView> details;
  auto children = assistant().panel()->childWindows();
  ASSERT_EQ(children.size(), 2u);  // the list and the selected model's details
  details = std::dynamic_pointer_cast<ui::HostingView>(children[1]->contentView());
  ASSERT_TRUE(details);
  ASSERT_TRUE(env_.runUntil([&] {
    ui::ViewTester tester(*details, env_);
    tester.settle();
    const auto texts = tester.texts();
    return std::ranges::find(texts, "2M tokens") != texts.end() &&
           std::ranges::find(texts, "32K tokens") != texts.end();
  }));
  EXPECT_EQ(openRouter_->requests().size(), 1u);
  EXPECT_EQ(openRouter_->requests()[0].header("Authorization"), "");
}

}  // namespace
}  // namespace ondrel
