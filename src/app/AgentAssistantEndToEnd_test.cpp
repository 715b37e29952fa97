// The protocol agent in the assistant on the simulated desktop: the test agent (the Node program
// on the public SDK) installed and signed with the run's key in a private home, the application
// started, the agent's models offered in the panel's model list, and a question typed into the
// panel answered by the agent.
#include <gtest/gtest.h>

#include "agents/AgentTestSupport.h"
#include "agents/AntigravityACPServer.h"
#include "agents/AntigravityACPService.h"
#include "ai/core/AIProviderAvailability.h"
#include "ai/core/AIStreamProviderFactory.h"
#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/core/models/AIModelIdentifier.h"
#include "app/AppController.h"
#include "app/AssistantAppTestSupport.h"
#include "app/NotesEndToEndTestSupport.h"
#include "platform/InMemoryKeychain.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/EventTap.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "preferences/AppSettings.h"
#include "testing/DesktopEnvironment.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryDirectory.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using platform::notes::SimulatedNotes;

// Both tests share one private home, the simulated desktop with its Notes, and a keychain and user
// defaults held in memory. SetUp prepares the agent and the shortcut but does not start the
// application, so that each test chooses whether the sign-in comes before or after the start.
class AgentAssistantEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerAgentProviders();
    configureAppCredentialStore({"com.ondrel.Ondrel.Test", false, keychain_});
    testing::installTestAgent(AntigravityACPInstaller::installationRoot() / "1.0.0", "1.0.0");
    defaults_->set(settings::kAssistantShortcut, testing::kAssistantShortcut.storedValue());
    testing::bringUpNotesShowing(notes_, env_, "Welcome to Notes");
  }
  // The application stops first, so nothing asks for the agent again while it is shut down. The
  // idle run then carries out what stop() left for a later turn, such as the reset of the
  // backlinks index, and the store's file work is drained while the home folder still exists.
  void TearDown() override {
    if (app_) app_->stop();
    AntigravityACPServer::shared()->stopAgent();
    env_.runUntilIdle();
    ChatSessionStore::drainIOQueue();
  }
  // Writes the settings file and posts nothing: a running application learns of the sign-in from
  // the notification, which the test posts itself.
  void signIn() {
    testing::writeFile(AIProviderAvailability::antigravitySettingsFile(),
                       R"({"auth":{"type":"oauth-personal"}})");
  }
  void startApplication() {
    app_ = AppController::create(testing::assistantAppDependencies(home_, defaults_));
    ASSERT_TRUE(testing::startFollowingNotes(env_, *app_));
  }
  AIAssistantPanelState& state() { return *app_->aiPanelController()->state; }
  std::vector<std::string> agentModels() {
    std::vector<std::string> models;
    for (const auto& model : state().availableModels.peek()) {
      if (providerForModelID(model) == AIProvider::gemini) models.push_back(model);
    }
    return models;
  }

  // Members are built from the top down and destroyed in reverse. The home variable is therefore
  // set before the objects below it exist, and the folder goes last.
  testing::TemporaryDirectory home_{"agent-app-home"};
  testing::ScopedEnvironment homeVariable_{"ONDREL_HOME", home_.path().string()};
  TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  std::shared_ptr<InMemoryKeychain> keychain_ = std::make_shared<InMemoryKeychain>();
  std::shared_ptr<UserDefaults> defaults_ = UserDefaults::inMemory();
  std::shared_ptr<SimulatedNotes> notes_ =
      SimulatedNotes::create({.storeFile = home_.file("group.com.apple.notes/NoteStore.sqlite")});
  std::shared_ptr<AppController> app_;
};

TEST_F(AgentAssistantEndToEndTest,
       TheInstalledAgentIsOfferedAtStartAndAnswersATurnThroughThePanel) {
  signIn();
  startApplication();
  const auto models = agentModels();
  ASSERT_FALSE(models.empty());

  desktop_.server().pressKey(testing::kAssistantShortcut.keyCode,
                             testing::kAssistantShortcut.modifierFlags, "j");
  // The assistant opens on a later turn than the key press, so its visibility is waited for.
  ASSERT_TRUE(env_.runUntil([&] { return app_->aiPanelController()->isVisible(); }));
  state().selectModel(models[0]);
  ASSERT_EQ(state().selectedModel.peek(), models[0]);
  EXPECT_TRUE(state().isSelectedModelAvailable());  // asked again of the live checks
  auto host = app_->aiPanelController()->hostingView();
  ui::ViewTester tester(*host, env_);
  tester.settle();
  desktop_.server().click(
      host->convertToScreen(tester.frame(ui::NodeQuery::id("promptEditor")).center()));
  env_.runUntilIdle();
  // Nine separate key presses, each handled before the next is sent, as with real typing.
  for (char c : std::string("Say hello")) {
    desktop_.server().pressKey(KeyCode::keyCodeFor(c).value_or(0), 0, std::string(1, c));
    env_.runUntilIdle();
  }
  desktop_.server().pressKey(KeyCode::kReturn, Modifier::kCommand, "\r");
  // Both conditions are needed: before the run begins isRunning is false as well, and two messages
  // mean the question and its answer. The long limit leaves time for a real agent process to
  // start.
  ASSERT_TRUE(env_.runUntil(
      [&] { return !state().isRunning.peek() && state().messages.peek().size() == 2; }, 60s));
  EXPECT_EQ(state().presentedError.peek(), std::nullopt);
  const auto& answer = state().messages.peek().back();
  EXPECT_EQ(answer.text, "Hello world");
  EXPECT_EQ(answer.reasoningSummary, "Thinking it over.");
}

// The check is live: signed out at start, the agent is not offered; the sign-in's notification
// brings it into the list.
TEST_F(AgentAssistantEndToEndTest, TheAgentJoinsTheListWhenItsSignInArrives) {
  startApplication();
  EXPECT_TRUE(agentModels().empty());
  signIn();
  // The file is written before this post, so a check set off by the notification already finds the
  // sign-in.
  NotificationCenter::defaultCenter()->post(AntigravityACPServer::kAuthenticationDidChange);
  ASSERT_TRUE(env_.runUntil([&] { return !agentModels().empty(); }));
}

}  // namespace
}  // namespace ondrel
