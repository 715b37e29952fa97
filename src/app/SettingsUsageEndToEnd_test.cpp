// The Usage pane end to end: two assistant turns against a loopback Responses server are recorded
// by the application's usage store, and the settings window's Usage pane shows their requests and
// tokens, narrows them to one provider, colours today's square and shows its tooltip while it is
// pressed, and empties after a confirmed clear. A usage file that cannot be read shows the empty
// state with a message and stays on disk. Clearing the chat history removes every saved chat and
// its images while the conversation stays on screen.
#include <gtest/gtest.h>

#include "ai/core/AIStreamProviderFactory.h"
#include "ai/core/AIUsageStore.h"
#include "app/AppController.h"
#include "app/AssistantAppTestSupport.h"
#include "app/NotesEndToEndTestSupport.h"
#include "app/SettingsScene.h"
#include "assistant/AIAssistantPanelController.h"
#include "platform/Files.h"
#include "platform/InMemoryKeychain.h"
#include "platform/UserDefaults.h"
#include "platform/async/Runtime.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Alert.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "settings/SettingsAIUsageHeatmap.h"
#include "settings/SettingsAIUsagePane.h"
#include "settings/SettingsView.h"
#include "testing/DesktopEnvironment.h"
#include "testing/ResponsesTestServer.h"
#include "testing/TemporaryDirectory.h"
#include "ui/HostingView.h"
#include "ui/NodeData.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using platform::notes::SimulatedNotes;
using ui::NodeQuery;

std::vector<std::string> answerWithID(const std::string& responseID) {
  auto events = testing::ResponsesTestServer::textAnswer({"Noted."}, 11, 7);
  for (auto& event : events) {
    if (auto at = event.find("\"resp_1\""); at != std::string::npos) {
      event.replace(at, 8, "\"" + responseID + "\"");
    }
  }
  return events;
}

class SettingsUsageEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::setUpOpenAIAssistant(server_->baseUrl(), keychain_, *defaults_));
    testing::bringUpNotesShowing(notes_, env_, "Welcome to Notes");
    app_ = AppController::create(testing::assistantAppDependencies(home_, defaults_));
    ASSERT_TRUE(testing::startFollowingNotes(env_, *app_));
    // The store is the application's own; earlier tests of this process may have used it.
    clearStore();
    scene_ = SettingsScene::create(app_, [this] { return makeSettingsView(app_, nullptr, [] {}); });
  }
  void TearDown() override {
    if (scene_ && scene_->window()) scene_->window()->close();
    testing::stopApplication(env_, app_);
    AIStreamProviderFactory::registerConcreteProvider(AIProvider::openAIAPI, {});
  }
  void clearStore() {
    auto task = AIUsageStore::shared()->reset(Runtime::clock().wallNow());
    ASSERT_TRUE(env_.runUntil([&] { return task.isDone(); }));
    // A failed reset keeps what the store held, and every total below would be off by it.
    auto reset = task.result();
    ASSERT_TRUE(reset.has_value()) << reset.error().message;
  }
  void ask(const std::string& question, const std::string& responseID) {
    auto& assistant = *app_->aiPanelController();
    server_->enqueueEvents(answerWithID(responseID));
    assistant.state->question = question;
    assistant.submit(false);
    ASSERT_TRUE(env_.runUntil(
        [&] {
          const auto& task = assistant.responseTask;
          return !assistant.state->isRunning.peek() && (!task.isValid() || task.isDone());
        },
        30s));
    // The chat title a finished turn asks for on its own is over before the next answer is
    // queued: arriving later, it took that answer and its tokens, and the totals were off.
    ASSERT_TRUE(env_.runUntil([&] { return assistant.titleGenerationTasks.empty(); }, 30s));
  }
  void openUsage() {
    scene_->openSettings(SettingsPane::aiUsage);
    env_.runUntilIdle();
    host_ = std::dynamic_pointer_cast<ui::HostingView>(scene_->window()->contentView());
    ASSERT_NE(host_, nullptr);
    tester_.emplace(*host_, env_);
  }
  std::string shown(const std::string& id) {
    tester_->settle();
    auto* node = tester_->find(NodeQuery::id(id));
    if (!node) return "<absent>";
    std::string first;
    bool found = false;
    ui::forEachNode(*node, [&](ui::NodeData& d) {
      if (!found && d.kind == ui::NodeKind::text) {
        first = d.text();
        found = true;
      }
    });
    return first;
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
  std::shared_ptr<SettingsScene> scene_;
  std::shared_ptr<ui::HostingView> host_;
  std::optional<ui::ViewTester> tester_;
};

TEST_F(SettingsUsageEndToEndTest, TwoTurnsAreCountedFilteredPressedAndCleared) {
  ask("What is this note about?", "resp_first");
  ask("And the second list?", "resp_second");
  // Another provider's usage, recorded as its stream would.
  auto other = AIUsageStore::shared()->record(
      AIProvider::deepseek, "deepseek-chat", AIPerformanceKind::inlineEdit, "",
      {{"deep-1", 100, 0, 900, 0, 1000}}, 2s, Runtime::clock().wallNow());
  ASSERT_TRUE(env_.runUntil([&] { return other.isDone(); }));

  openUsage();
  ASSERT_TRUE(env_.runUntil([&] { return shown("usageTotalTokens") == "1K"; }))
      << shown("usageTotalTokens") << " after " << server_->http().requests().size()
      << " model requests";
  // Narrowed to the assistant's provider: its two requests of 18 tokens each. A turn's usage is
  // recorded on the store's own queue once its stream ends, and the pane follows each record.
  ASSERT_TRUE(tester_->select(NodeQuery::id("usageProviderPicker"),
                              std::string(rawValue(AIProvider::openAIAPI))));
  ASSERT_TRUE(env_.runUntil([&] { return shown("usageTotalTokens") == "36"; }))
      << shown("usageTotalTokens");
  EXPECT_EQ(shown("usageCurrentStreak"), "1 day");
  const std::string today = AIUsageStore::dayString(Runtime::clock().wallNow(), "");
  // Every request the model server answered counts (the chat title's too, without tokens).
  const auto expected = [&] {
    return "36 total tokens across " + std::to_string(server_->http().requests().size()) +
           " requests";
  };
  const auto squareLabel = [&] {
    tester_->settle();
    return tester_->require(NodeQuery::id("usageDay-" + today))
        .accessibilityExtras()
        .axValue.value_or("");
  };
  ASSERT_TRUE(env_.runUntil([&] { return squareLabel() == expected(); }))
      << squareLabel() << " / " << expected();
  EXPECT_TRUE(usageActivityOpacity(36).has_value()) << "today's square is coloured";
  // As drawn: today's square in the accent colour, yesterday's in the grey of no activity.
  auto fillOf = [&](const std::string& day) {
    ui::OptionalShapeStyle found;
    ui::forEachNode(tester_->require(NodeQuery::id("usageDay-" + day)), [&](ui::NodeData& d) {
      if (!found && d.fill) found = d.fill;
    });
    return found.value_or(ui::Color::clear());
  };
  EXPECT_EQ(fillOf(today), ui::Color::accentColor().withOpacity(*usageActivityOpacity(36)));
  EXPECT_NE(fillOf(AIUsageStore::dayString(Runtime::clock().wallNow() - 24h, "")), fillOf(today));
  EXPECT_FALSE(tester_->exists(NodeQuery::id("usageHeatmapTooltip")));
  tester_->mouseDown(NodeQuery::id("usageDay-" + today));
  tester_->settle();
  ASSERT_TRUE(tester_->exists(NodeQuery::id("usageHeatmapTooltip")));
  EXPECT_EQ(shown("usageHeatmapTooltip").substr(0, 13), "36 tokens on ");
  tester_->mouseUp();
  tester_->settle();
  EXPECT_FALSE(tester_->exists(NodeQuery::id("usageHeatmapTooltip")));

  // Clear, confirmed in the alert: the pane goes back to its empty state.
  Alert::script([](Alert& alert) {
    EXPECT_EQ(alert.messageText, "Clear Usage History?");
    return kAlertFirstButtonReturn;
  });
  ASSERT_TRUE(tester_->tap(NodeQuery::id("clearUsageHistory")));
  ASSERT_TRUE(env_.runUntil([&] {
    tester_->settle();
    return tester_->exists(NodeQuery::text("No Usage Recorded"));
  }));
  Alert::clearScript();
}

TEST_F(SettingsUsageEndToEndTest, ClearingTheChatHistoryRemovesSavedChatsAndKeepsTheConversation) {
  ask("What is this note about?", "resp_history");
  auto& assistant = *app_->aiPanelController();
  ASSERT_EQ(assistant.sessionStore->sessions().size(), 1u);
  const auto shownMessages = assistant.state->messages.peek();
  ASSERT_FALSE(shownMessages.empty());
  const auto images = home_.file("Ondrel/chat-images");
  std::filesystem::create_directories(images / "some-session");

  app_->clearChatHistory();
  EXPECT_TRUE(assistant.sessionStore->sessions().empty());
  EXPECT_FALSE(std::filesystem::exists(images / "some-session"));
  EXPECT_EQ(assistant.state->currentSessionID.peek(), std::nullopt);
  EXPECT_EQ(assistant.state->messages.peek(), shownMessages) << "the conversation stays open";
  EXPECT_EQ(app_->chatHistorySummary().peek().chatCount, 0);
  // Kept cleared when the application starts again.
  testing::stopApplication(env_, app_);
  app_ = AppController::create(testing::assistantAppDependencies(home_, defaults_));
  ASSERT_TRUE(testing::startFollowingNotes(env_, *app_));
  EXPECT_TRUE(app_->aiPanelController()->sessionStore->sessions().empty());
}

TEST(SettingsUsagePaneTest, AnUnreadableFileShowsTheEmptyStateWithAMessageAndStaysOnDisk) {
  TestEnvironment env;
  testing::TemporaryDirectory home;
  const auto file = home.file("ai-usage.json");
  ASSERT_TRUE(Files::atomicReplace(file, "{\"schemaVersion\": 1, \"buckets\": [trunc"));
  auto store = AIUsageStore::make(file, "UTC", Runtime::clock().wallNow());
  auto view = std::make_shared<SettingsAIUsagePane>(store);
  auto host = std::make_shared<ui::HostingView>(view);
  ui::ViewTester tester(*host, env);
  ASSERT_TRUE(env.runUntil([&] {
    tester.settle();
    return tester.exists(NodeQuery::id("usageLoadIssue"));
  }));
  EXPECT_TRUE(tester.exists(NodeQuery::text("No Usage Recorded")));
  // The damaged record is kept beside the new one, byte for byte.
  bool keptAside = false;
  for (const auto& entry : std::filesystem::directory_iterator(home.path())) {
    if (entry.path().filename().string().starts_with("ai-usage-unreadable-")) {
      keptAside =
          Files::readAll(entry.path()).value_or("") == "{\"schemaVersion\": 1, \"buckets\": [trunc";
    }
  }
  EXPECT_TRUE(keptAside);
}

TEST(SettingsUsagePaneTest, AFailedClearShowsItsErrorAndKeepsTheFigures) {
  TestEnvironment env;
  testing::TemporaryDirectory home;
  const auto file = home.file("ai-usage.json");
  // A newer schema: the store holds its writes back, so a reset fails.
  ASSERT_TRUE(Files::atomicReplace(file, "{\"schemaVersion\": 99}"));
  auto store = AIUsageStore::make(file, "UTC", Runtime::clock().wallNow());
  auto record = store->record(AIProvider::openAIAPI, "gpt-4.1", AIPerformanceKind::chat, "",
                              {{"r-1", 5, 0, 5, 0, 10}}, 1s, Runtime::clock().wallNow());
  ASSERT_TRUE(env.runUntil([&] { return record.isDone(); }));
  auto model = std::make_shared<SettingsAIUsageModel>(store);
  auto reload = model->reload();
  ASSERT_TRUE(env.runUntil([&] { return reload.isDone(); }));
  auto clear = model->clearHistory(Runtime::clock().wallNow());
  ASSERT_TRUE(env.runUntil([&] { return clear.isDone(); }));
  EXPECT_EQ(model->clearErrorMessage.peek(), "Usage history couldn\u2019t be cleared. Try again.");
  EXPECT_EQ(usageTotalTokens(model->snapshot.peek().buckets), 10);
  EXPECT_EQ(Files::readAll(file).value_or(""), "{\"schemaVersion\": 99}");
}

}  // namespace
}  // namespace ondrel
