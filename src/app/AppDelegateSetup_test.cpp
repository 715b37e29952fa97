// The first-run setup of the application shell: its steps before the services, termination while
// it is open, and the AI account step's sign-ins.
#include <gtest/gtest.h>

#include <gtest/gtest.h>
#include "app/AppShellTestSupport.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/core/transport/AIPerformanceTrace.h"
#include "ai/providers/openai/AIAccountConnection.h"
#include "ai/providers/openai/SignInTestSupport.h"
#include "ai/providers/xai/XAIOAuthService.h"
#include "app/ApplicationSupport.h"
#include "platform/FolderGrant.h"
#include "platform/InMemoryKeychain.h"
#include "platform/Logger.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/AXNode.h"
#include "platform/desktop/AppleEvents.h"
#include "platform/desktop/OpenPanel.h"
#include "platform/desktop/Workspace.h"
#include "preferences/AppSettings.h"
#include "testing/DesktopEnvironment.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/NoteStoreBuilder.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryDirectory.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using platform::Event;
using platform::EventType;
namespace Modifier = platform::Modifier;

// A fresh home: launch at login is switched on once, the setup window opens before any service,
// a hand-off that arrives meanwhile waits, the user walks the three steps, and only then do the
// services start; the next launch goes straight to the services.
TEST_F(ShellTest, FirstRunSetupWalksItsStepsBeforeServicesAndIsNotShownAgain) {
  setupAlreadyCompleted_ = false;
  auto& accessibility = platform::AccessibilityServer::shared();
  accessibility.setProcessTrusted(false);
  launch();
  auto setup = delegate_->permissionsSetupController();
  ASSERT_NE(setup, nullptr);
  auto window = setup->window();
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(delegate_->didStartServices());
  EXPECT_TRUE(platform::StatusBar::system().items().empty());
  EXPECT_EQ(desktop_.application().activationPolicy(), platform::ActivationPolicy::regular);
  EXPECT_EQ(defaults_->boolValue("onboardingLaunchAtLoginDefaultApplied"), true);
  EXPECT_EQ(loginItems_->status(), platform::LoginItemStatus::enabled);
  const auto visible = desktop_.server().mainScreen()->visibleFrame;
  EXPECT_EQ(window->frame(), (platform::Rect{visible.midX() - 460, visible.midY() - 235, 920, 470}))
      << "centred on the screen under the pointer";
  EXPECT_TRUE(window->isKeyWindow());

  // A hand-off that arrives now waits for the setup.
  const auto& controller = delegate_->controller();
  const auto folder = controller->popClipHandoffStore().handoffDirectory();
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  const std::string id = "0F8E4C2A-1B3D-4E5F-8A9B-0C1D2E3F4A5B";
  std::ofstream(folder / (id + ".txt")) << "waiting text";
  platform::AppleEventManager::shared().dispatch(
      platform::AppleEvent::getURL("ondrel://skills?handoff=" + id));
  env_.runUntilIdle();
  EXPECT_FALSE(controller->skillsLauncher()->selection().peek());
  EXPECT_EQ(delegate_->permissionsSetupController(), setup) << "one window";

  auto host = std::dynamic_pointer_cast<ui::HostingView>(window->contentView());
  ASSERT_NE(host, nullptr);
  ui::ViewTester tester(*host, env_);
  using ui::NodeQuery;
  EXPECT_TRUE(tester.exists(NodeQuery::text("Welcome to Ondrel")));
  EXPECT_EQ(tester.require(NodeQuery::id("setup.progress")).accessibilityExtras().axValue,
            "1 of 3");
  EXPECT_FALSE(tester.tap(NodeQuery::id("setup.back"))) << "no way back from the first step";
  ASSERT_TRUE(tester.pressKey(36, 0, "\r")) << "Return continues";

  // Permissions: without Accessibility only "Set Up Later" leads on.
  EXPECT_TRUE(tester.exists(NodeQuery::text("Set up Ondrel for Apple Notes")));
  EXPECT_EQ(tester.require(NodeQuery::id("setup.progress")).accessibilityExtras().axValue,
            "2 of 3");
  EXPECT_TRUE(tester.require(NodeQuery::id("setup.primary")).isDisabled.value_or(false));
  EXPECT_TRUE(tester.exists(NodeQuery::id("setup.later")));
  EXPECT_TRUE(tester.tap(NodeQuery::id("setup.launchAtLogin")));
  EXPECT_EQ(loginItems_->status(), platform::LoginItemStatus::notRegistered);
  EXPECT_FALSE(controller->isLaunchAtLoginEnabled().peek());
  ASSERT_TRUE(tester.tap(NodeQuery::id("setup.accessibility")));
  ASSERT_NE(controller->accessibilityPermissionGuideController(), nullptr);
  // The user grants it in System Settings, which is in front; the coordinator notices.
  window->orderOut();
  accessibility.setProcessTrusted(true);
  controller->updateAccessibilityState();
  tester.settle();
  EXPECT_TRUE(controller->hasAccessibilityPermission().peek());
  EXPECT_TRUE(window->isVisible() && window->isKeyWindow()) << "the setup comes back to the front";
  EXPECT_TRUE(tester.exists(NodeQuery::text("Access Granted")));
  EXPECT_FALSE(tester.exists(NodeQuery::id("setup.later")));
  EXPECT_FALSE(tester.require(NodeQuery::id("setup.primary")).isDisabled.value_or(false));
  ASSERT_TRUE(tester.tap(NodeQuery::id("setup.primary")));

  // AI setup, with no provider configured; back and forth once.
  EXPECT_TRUE(tester.exists(NodeQuery::text("Connect your AI")));
  EXPECT_EQ(tester.require(NodeQuery::id("setup.primary")).title, "Set Up Later");
  ASSERT_TRUE(tester.tap(NodeQuery::id("setup.back")));
  EXPECT_TRUE(tester.exists(NodeQuery::text("Set up Ondrel for Apple Notes")));
  ASSERT_TRUE(tester.tap(NodeQuery::id("setup.primary")));
  EXPECT_FALSE(delegate_->didStartServices());
  ASSERT_TRUE(tester.tap(NodeQuery::id("setup.primary")));
  for (int i = 0; i < 5; ++i) tester.advance(100ms);

  EXPECT_EQ(defaults_->boolValue("permissionsSetupCompleted"), true);
  EXPECT_EQ(delegate_->permissionsSetupController(), nullptr);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(controller->accessibilityPermissionGuideController(), nullptr);
  EXPECT_TRUE(delegate_->didStartServices());
  EXPECT_EQ(platform::StatusBar::system().items().size(), 1u);
  ASSERT_TRUE(controller->skillsLauncher()->selection().peek()) << "the waiting hand-off ran after";
  EXPECT_EQ(controller->skillsLauncher()->selection().peek()->selectedText, "waiting text");

  // The next launch goes straight to the services; launch at login stays as the user left it.
  delegate_->applicationWillTerminate();
  launch();
  EXPECT_EQ(delegate_->permissionsSetupController(), nullptr);
  EXPECT_TRUE(delegate_->didStartServices());
  EXPECT_EQ(loginItems_->status(), platform::LoginItemStatus::notRegistered);
}

// Quitting while the setup is open, or before the launch task has shown it, ends the launch: the
// window goes away, nothing starts, and the setup is not recorded as done.
TEST_F(ShellTest, TerminationWhileTheSetupIsOpenEndsTheLaunchAndStartsNothing) {
  setupAlreadyCompleted_ = false;
  for (const bool setupShown : {true, false}) {
    SCOPED_TRACE(setupShown ? "setup open" : "launch task queued");
    create();
    delegate_->applicationDidFinishLaunching();
    std::shared_ptr<platform::Window> window;
    if (setupShown) {
      env_.runUntilIdle();
      ASSERT_NE(delegate_->permissionsSetupController(), nullptr);
      window = delegate_->permissionsSetupController()->window();
      ASSERT_TRUE(window->isVisible());
      EXPECT_FALSE(delegate_->isLaunchFinished());
    }
    delegate_->applicationWillTerminate();
    env_.runUntilIdle();

    EXPECT_TRUE(delegate_->isLaunchFinished());
    EXPECT_EQ(delegate_->permissionsSetupController(), nullptr);
    if (window) EXPECT_FALSE(window->isVisible());
    for (const auto& open : desktop_.application().windows())
      EXPECT_FALSE(open->isVisible() && open->title() == "Ondrel Setup");
    EXPECT_FALSE(delegate_->didStartServices());
    EXPECT_FALSE(delegate_->controller()->isStarted());
    EXPECT_TRUE(platform::StatusBar::system().items().empty());
    EXPECT_FALSE(defaults_->hasStoredValue("permissionsSetupCompleted"));
    delegate_.reset();
    env_.runUntilIdle();
  }
  terminated_ = true;
}

// Closing the window is no completion: the setup comes back at the next launch, without switching
// launch at login on again. The API-key route opens the AI provider settings once the services
// run; from the welcome entry it opens them at once, and a second choice of the entry while the
// window is being prepared opens no second window.
TEST_F(ShellTest, AClosedSetupReturnsAndTheAPIKeyRouteOpensTheAIProviderSettings) {
  setupAlreadyCompleted_ = false;
  std::vector<bool> aiSettingsOpenedWithServices;
  auto observer = platform::NotificationCenter::defaultCenter()->addObserver(
      notifications::kOpenSettingsAIProviders, [&](const platform::Notification&) {
        aiSettingsOpenedWithServices.push_back(delegate_->didStartServices());
      });
  launch();
  ASSERT_NE(delegate_->permissionsSetupController(), nullptr);
  delegate_->controller()->setLaunchAtLogin(false);
  delegate_->permissionsSetupController()->window()->close();
  env_.runUntilIdle();
  EXPECT_EQ(delegate_->permissionsSetupController(), nullptr);
  EXPECT_TRUE(delegate_->didStartServices());
  EXPECT_FALSE(defaults_->hasStoredValue("permissionsSetupCompleted"));
  EXPECT_TRUE(aiSettingsOpenedWithServices.empty());

  delegate_->applicationWillTerminate();
  launch();
  auto setup = delegate_->permissionsSetupController();
  ASSERT_NE(setup, nullptr) << "shown again";
  EXPECT_EQ(loginItems_->status(), platform::LoginItemStatus::notRegistered);
  auto walkToAISetup = [&](ui::ViewTester& tester) {
    ASSERT_TRUE(tester.tap(ui::NodeQuery::id("setup.primary")));
    ASSERT_TRUE(tester.tap(ui::NodeQuery::id("setup.primary")));
    ASSERT_TRUE(tester.tap(ui::NodeQuery::id("setup.apiKey")));
    tester.settle();
  };
  {
    auto host = std::dynamic_pointer_cast<ui::HostingView>(setup->window()->contentView());
    ui::ViewTester tester(*host, env_);
    walkToAISetup(tester);
  }
  EXPECT_EQ(defaults_->boolValue("permissionsSetupCompleted"), true);
  EXPECT_EQ(aiSettingsOpenedWithServices, std::vector<bool>{true}) << "after the services start";

  // From the welcome entry, chosen twice while the Notes check runs: one window.
  delegate_->statusItemController()->showMenu();
  delegate_->statusItemController()
      ->lastOpenedMenu()
      ->itemWithTitle("Welcome to Ondrel")
      ->performAction();
  delegate_->openWelcome();
  EXPECT_TRUE(delegate_->isPreparingPermissionsSetup());
  env_.runUntilIdle();
  setup = delegate_->permissionsSetupController();
  ASSERT_NE(setup, nullptr);
  delegate_->openWelcome();
  env_.runUntilIdle();
  EXPECT_EQ(delegate_->permissionsSetupController(), setup);
  int setupWindows = 0;
  for (const auto& window : desktop_.application().windows())
    if (window->isVisible() && window->title() == "Ondrel Setup") ++setupWindows;
  EXPECT_EQ(setupWindows, 1);
  {
    auto host = std::dynamic_pointer_cast<ui::HostingView>(setup->window()->contentView());
    ui::ViewTester tester(*host, env_);
    EXPECT_TRUE(tester.exists(ui::NodeQuery::text("Welcome to Ondrel"))) << "starts over";
    walkToAISetup(tester);
  }
  EXPECT_EQ(aiSettingsOpenedWithServices, (std::vector<bool>{true, true}));
  observer.remove();
}

// The AI step's account rows against loopback sign-in servers: the application's credential store
// (the test keychain) holds what the sign-ins store, and the setup reads its readiness from it.
class SetupAccountsTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    setupAlreadyCompleted_ = false;
    setupAccountConnection_ = [this] {
      auto store = makeAppCredentialStore();
      chatGPT_ = ChatGPTOAuthService::make(
          store, platform::HttpClient::make(),
          ChatGPTOAuthConfiguration{.authBaseURL = authServer_->baseUrl(),
                                    .clientID = "test_client",
                                    .accountClaimKey = std::string(testing::kTestAccountClaim),
                                    .callbackPort = 0},
          browser_, std::make_shared<OAuthCredentialCoordinator>());
      xai_ = XAIOAuthService::make(
          store, platform::HttpClient::make(),
          {authServer_->baseUrl(), "accounts.x.test", "0f8b2c3e-1111-4aaa-9bbb-123456789abc"},
          nullptr, nullptr, std::make_shared<OAuthCredentialCoordinator>());
      return AIAccountConnection::make(chatGPT_, xai_);
    };
  }

  // Launches on a fresh home (Accessibility granted) and walks to the AI step, which finds no AI.
  ui::ViewTester& openAISetup() {
    auto& tester = walkToAISetup();
    EXPECT_TRUE(tester.exists(ui::NodeQuery::text("Connect your AI")));
    return tester;
  }
  // `afterLaunch` runs once the application's credential store is configured.
  ui::ViewTester& walkToAISetup(const std::function<void()>& afterLaunch = nullptr) {
    launch();
    if (afterLaunch) afterLaunch();
    auto setup = delegate_->permissionsSetupController();
    EXPECT_NE(setup, nullptr);
    window_ = setup->window();
    host_ = std::dynamic_pointer_cast<ui::HostingView>(window_->contentView());
    tester_.emplace(*host_, env_);
    platform::AccessibilityServer::shared().setProcessTrusted(true);
    EXPECT_TRUE(tester_->tap(ui::NodeQuery::id("setup.primary")));
    EXPECT_TRUE(tester_->tap(ui::NodeQuery::id("setup.primary")));
    return *tester_;
  }

  // What an account row's trailing control shows.
  std::string row(const char* id) {
    auto& control = tester_->require(ui::NodeQuery::id(id));
    if (control.kind == ui::NodeKind::button) return "Connect…";
    if (control.kind == ui::NodeKind::progress) return "Signing in";
    std::string shown;
    ui::forEachNode(control, [&](ui::NodeData& node) {
      if (node.kind == ui::NodeKind::text) shown += node.text();
    });
    return shown;
  }

  // Plays the browser for the ChatGPT sign-in whose page was opened at `index`.
  void finishBrowserSignIn(std::size_t index) {
    ASSERT_TRUE(env_.runUntil([&] { return browser_->opened().size() > index; }, 10s));
    testing::completeBrowserSignIn(env_, browser_->opened().at(index));
  }

  std::unique_ptr<testing::LoopbackHttpServer> authServer_ = testing::LoopbackHttpServer::start();
  std::shared_ptr<testing::RecordingBrowser> browser_ =
      std::make_shared<testing::RecordingBrowser>();
  std::shared_ptr<ChatGPTOAuthService> chatGPT_;
  std::shared_ptr<XAIOAuthService> xai_;
  std::shared_ptr<platform::Window> window_;
  std::shared_ptr<ui::HostingView> host_;
  std::optional<ui::ViewTester> tester_;
};

// A build without the sign-ins' settings (empty client identifiers): both rows say so and offer
// nothing to press; no sign-in server is ever asked.
TEST_F(SetupAccountsTest, SignInsWithoutTheirBuildSettingsReadUnavailable) {
  setupAccountConnection_ = [this] {
    auto store = makeAppCredentialStore();
    chatGPT_ = ChatGPTOAuthService::make(
        store, platform::HttpClient::make(),
        ChatGPTOAuthConfiguration{.authBaseURL = authServer_->baseUrl(), .callbackPort = 0},
        browser_, std::make_shared<OAuthCredentialCoordinator>());
    xai_ = XAIOAuthService::make(store, platform::HttpClient::make(),
                                 {authServer_->baseUrl(), "accounts.x.test", ""}, nullptr, nullptr,
                                 std::make_shared<OAuthCredentialCoordinator>());
    return AIAccountConnection::make(chatGPT_, xai_);
  };
  openAISetup();
  EXPECT_EQ(row("setup.chatGPT"), "Unavailable in this build");
  EXPECT_EQ(row("setup.xai"), "Unavailable in this build");
  EXPECT_EQ(authServer_->requestCount(), 0u);
}

// Leaving the step cancels a running sign-in; a finished one switches ChatGPT on, keeps the
// stored assistant model and the reasoning effort it supports, fills in the other defaults, and
// the step then reads as ready. A sign-in made elsewhere shows up in its row.
TEST_F(SetupAccountsTest, ChatGPTSignInFromTheSetupRepairsTheDefaultsAndKeepsSupportedChoices) {
  defaults_->set(settings::kAssistantSelectedModel, std::string("gpt-6.1-sol"));
  defaults_->set(settings::kAssistantReasoningEffort, std::string("max"));
  auto& t = openAISetup();
  using ui::NodeQuery;
  EXPECT_EQ(t.require(NodeQuery::id("setup.primary")).title, "Set Up Later");
  EXPECT_EQ(t.require(NodeQuery::id("setup.chatGPT")).axLabel, "Sign in with ChatGPT");
  EXPECT_EQ(t.require(NodeQuery::id("setup.xai")).axLabel, "Sign in with xAI");

  ASSERT_TRUE(t.tap(NodeQuery::id("setup.chatGPT")));
  ASSERT_TRUE(env_.runUntil([&] { return !browser_->opened().empty(); }, 10s));
  t.settle();
  EXPECT_EQ(row("setup.chatGPT"), "Signing in");
  EXPECT_EQ(t.require(NodeQuery::id("setup.chatGPT")).axLabel, "Signing in");
  ASSERT_TRUE(t.tap(NodeQuery::id("setup.back")));
  ASSERT_TRUE(env_.runUntil(
      [&] {
        return !delegate_->permissionsSetupController()
                    ->accountConnection()
                    ->isSigningInWithChatGPT.peek();
      },
      10s));
  ASSERT_TRUE(t.tap(NodeQuery::id("setup.primary")));
  EXPECT_EQ(row("setup.chatGPT"), "Connect…");
  EXPECT_FALSE(defaults_->hasStoredValue(settings::kCodexAIEnabled));

  authServer_->enqueue(
      "/oauth/token",
      testing::ScriptedResponse::json(R"({"access_token":"a","refresh_token":"r","id_token":")" +
                                      testing::jwtFor("acct-7") + R"(","expires_in":3600})"));
  ASSERT_TRUE(t.tap(NodeQuery::id("setup.chatGPT")));
  finishBrowserSignIn(1);
  ASSERT_TRUE(
      env_.runUntil([&] { return defaults_->hasStoredValue(settings::kCodexAIEnabled); }, 10s));
  t.settle();

  EXPECT_EQ(row("setup.chatGPT"), "Connected");
  EXPECT_TRUE(t.exists(NodeQuery::text("You're all set")));
  EXPECT_TRUE(t.exists(NodeQuery::text("AI is ready. Return to Notes to get started.")));
  EXPECT_EQ(t.require(NodeQuery::id("setup.primary")).title, "Start Using Ondrel");
  EXPECT_EQ(defaults_->boolValue(settings::kCodexAIEnabled), true);
  const auto stored = [&](const char* key) {
    return defaults_->stringValue(key).value_or("<absent>");
  };
  EXPECT_EQ(stored(settings::kAssistantSelectedModel), "gpt-6.1-sol");
  EXPECT_EQ(stored(settings::kAssistantReasoningEffort), "max") << "a supported choice is kept";
  EXPECT_EQ(stored(settings::kInlineAISelectedModel), "gpt-6-luna");
  EXPECT_EQ(stored(settings::kInlineAIReasoningEffort), "medium");
  EXPECT_EQ(stored(settings::kAutoChatTitleReasoningEffort), "low");

  // An xAI sign-in made in the settings window: another connection stores and announces it.
  ASSERT_EQ(row("setup.xai"), "Connect…");
  ASSERT_TRUE(makeAppCredentialStore()->setString(
      R"({"accessToken":"x","refreshToken":"y","metadata":{"expiresAt":4000000000}})",
      CredentialAccount::kXAIOAuthCredential));
  auto elsewhere = AIAccountConnection::make(chatGPT_, xai_);
  platform::NotificationCenter::defaultCenter()->post(platform::Notification{
      std::string(kAIAccountConnectionChangedNotification), {}, std::any(elsewhere)});
  ASSERT_TRUE(env_.runUntil(
      [&] {
        return delegate_->permissionsSetupController()->accountConnection()->isXAISignedIn.peek();
      },
      10s));
  t.settle();
  EXPECT_EQ(row("setup.xai"), "Connected");
}

// A key-based provider counts as much as an account: with an API key already stored, the step
// reads as ready before any sign-in.
TEST_F(SetupAccountsTest, AStoredAPIKeyMakesTheStepReadyWithoutASignIn) {
  defaults_->set(settings::kOpenAIAPIEnabled, true);
  auto& t = walkToAISetup([] {
    ASSERT_TRUE(makeAppCredentialStore()->setString("sk-test", CredentialAccount::kOpenAIAPIKey));
  });
  EXPECT_TRUE(t.exists(ui::NodeQuery::text("You're all set")));
  EXPECT_EQ(t.require(ui::NodeQuery::id("setup.primary")).title, "Start Using Ondrel");
  EXPECT_EQ(row("setup.chatGPT"), "Connect…");
}

// The device-code sheet is presented on the setup window while the sign-in runs: cancelling it
// ends the sign-in and closes it; a sign-in that completes closes it and connects the row.
TEST_F(SetupAccountsTest, TheXAISheetShowsTheCodeAndCancelOrCompletionClosesIt) {
  const std::string deviceCode =
      R"({"device_code":"dev-1","user_code":"ABCD-EFGH",)"
      R"("verification_uri":"https://accounts.x.test/oauth2/device","expires_in":600,"interval":5})";
  authServer_->enqueue("/oauth2/device/code", testing::ScriptedResponse::json(deviceCode));
  auto& t = openAISetup();
  using ui::NodeQuery;
  const auto sheetTester = [&]() -> std::optional<ui::ViewTester> {
    auto sheet = window_->attachedSheet();
    if (!sheet) return std::nullopt;
    return ui::ViewTester(*std::dynamic_pointer_cast<ui::HostingView>(sheet->contentView()), env_);
  };
  const auto codeShown = [&] {
    auto sheet = sheetTester();
    return sheet && sheet->exists(NodeQuery::text("ABCD-EFGH"));
  };

  ASSERT_TRUE(t.tap(NodeQuery::id("setup.xai")));
  ASSERT_TRUE(env_.runUntil(codeShown, 10s));
  t.settle();
  EXPECT_EQ(row("setup.xai"), "Signing in");
  EXPECT_EQ(platform::Workspace::shared().openedURLs(),
            std::vector<std::string>{"https://accounts.x.test/oauth2/device"});
  ASSERT_TRUE(sheetTester()->tap(NodeQuery::id("cancel")));
  ASSERT_TRUE(env_.runUntil([&] { return !window_->attachedSheet(); }, 10s));
  t.settle();
  EXPECT_EQ(row("setup.xai"), "Connect…");
  EXPECT_FALSE(defaults_->hasStoredValue(settings::kXAIAccountAIEnabled));

  authServer_->enqueue("/oauth2/device/code", testing::ScriptedResponse::json(deviceCode));
  authServer_->enqueue(
      "/oauth2/token",
      testing::ScriptedResponse::json(
          R"({"access_token":"access-1","refresh_token":"refresh-1","expires_in":7200})"));
  ASSERT_TRUE(t.tap(NodeQuery::id("setup.xai")));
  ASSERT_TRUE(env_.runUntil(codeShown, 10s));
  // The service polls after the server's interval.
  t.advance(5s);
  ASSERT_TRUE(env_.runUntil(
      [&] { return defaults_->hasStoredValue(settings::kXAIAccountAIEnabled); }, 10s));
  t.settle();
  EXPECT_FALSE(window_->attachedSheet());
  EXPECT_EQ(row("setup.xai"), "Connected");
  EXPECT_TRUE(t.exists(NodeQuery::text("You're all set")));
  EXPECT_EQ(defaults_->boolValue(settings::kXAIAccountAIEnabled), true);
}

// In a child, so that the test runner itself stays dumpable (sanitizer reports, debuggers).
TEST(AppStart, StartMakesTheProcessNotDumpable) {
  ASSERT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1) << "a fresh process is dumpable";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool made = ProcessInfo::makeNotDumpable();
    _exit(made && prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child still reads as dumpable";
}

}  // namespace
}  // namespace ondrel
