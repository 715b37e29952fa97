// The Providers pane of the settings window on the simulated desktop, driven as a user would:
// "Add API Provider" for an OpenAI-compatible server of the user's own (a loopback server), Verify,
// Fetch Models and the picker sheet, Save, and the assistant's model list that then offers the
// chosen models; a wrong answer of the server, a bad URL, a taken name and a keychain that refuses
// the write each show in place and store nothing. The accounts (signed in and out through loopback
// sign-in servers), the agent's row, OpenRouter's Verify before Save and the GLM coding plan's
// region.
#include <gtest/gtest.h>

#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/core/models/AIModelIdentifier.h"
#include "ai/core/models/ProviderSettings.h"
#include "ai/providers/openai/AIAccountConnection.h"
#include "ai/providers/openai/SignInTestSupport.h"
#include "ai/providers/xai/XAIOAuthService.h"
#include "app/AppController.h"
#include "app/AssistantAppTestSupport.h"
#include "app/NotesEndToEndTestSupport.h"
#include "app/SettingsScene.h"
#include "platform/HttpClient.h"
#include "platform/InMemoryKeychain.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Alert.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "preferences/AppSettings.h"
#include "settings/APIProviderSetupSheet.h"
#include "settings/SettingsView.h"
#include "testing/DesktopEnvironment.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/PopUpMenuUser.h"
#include "testing/TemporaryDirectory.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using platform::notes::SimulatedNotes;
using testing::kAssistantShortcut;
using testing::ScriptedResponse;
using ui::NodeQuery;

constexpr const char* kModels = R"({"data":[{"id":"alpha"},{"id":"beta"},{"id":"gamma"}]})";

class AIProvidersSettingsEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerCustomOpenAIProvider();
    configureAppCredentialStore({"com.ondrel.Ondrel.Test", false, keychain_});
    defaults_->set(settings::kAssistantShortcut, kAssistantShortcut.storedValue());
    testing::bringUpNotesShowing(notes_, env_, "Welcome to Notes");
    auto dependencies = testing::assistantAppDependencies(home_, defaults_);
    app_ = AppController::create(std::move(dependencies));
    ASSERT_TRUE(testing::startFollowingNotes(env_, *app_));
    app_->settingsAccountConnectionFactory = [this] {
      auto store = makeAppCredentialStore();
      chatGPT_ = ChatGPTOAuthService::make(
          store, HttpClient::make(),
          ChatGPTOAuthConfiguration{.authBaseURL = authServer_->baseUrl(),
                                    .clientID = "test_client",
                                    .accountClaimKey = std::string(testing::kTestAccountClaim),
                                    .callbackPort = 0},
          browser_, std::make_shared<OAuthCredentialCoordinator>());
      auto xai = XAIOAuthService::make(
          store, HttpClient::make(),
          {authServer_->baseUrl(), "accounts.x.test", "0f8b2c3e-1111-4aaa-9bbb-123456789abc"},
          nullptr, nullptr, std::make_shared<OAuthCredentialCoordinator>());
      return AIAccountConnection::make(chatGPT_, xai);
    };
    auto endpoints = APIProviderServiceEndpoints::current();
    endpoints.openRouter.apiBaseURL = server_->baseUrl();
    endpoints.zai = {server_->baseUrl() + "/global", server_->baseUrl() + "/china"};
    endpoints.cloudflare = server_->baseUrl();
    APIProviderServiceEndpoints::override(endpoints);
    scene_ = SettingsScene::create(app_, [this] { return makeSettingsView(app_, nullptr, [] {}); });
  }
  void TearDown() override {
    if (auto window = scene_->window()) window->close();
    testing::stopApplication(env_, app_);
    configureAppCredentialStore({});
    APIProviderServiceEndpoints::override(std::nullopt);
    Alert::clearScript();
  }

  // The Providers pane, once its credentials are loaded.
  ui::HostingView& openProviders() {
    scene_->openSettings(SettingsPane::aiProviders);
    env_.runUntilIdle();
    auto host = std::dynamic_pointer_cast<ui::HostingView>(scene_->window()->contentView());
    EXPECT_TRUE(host);
    pane_.emplace(*host, env_);
    EXPECT_TRUE(env_.runUntil([&] { return pane_->exists(NodeQuery::id("addAPIProvider")); }));
    return *host;
  }
  // The sheet attached to `window`, as a tester.
  ui::ViewTester sheetOf(const std::shared_ptr<Window>& window) {
    auto sheet = window->attachedSheet();
    EXPECT_TRUE(sheet);
    auto host = std::dynamic_pointer_cast<ui::HostingView>(sheet->contentView());
    return ui::ViewTester(*host, env_);
  }
  std::shared_ptr<Window> setupWindow() { return scene_->window()->attachedSheet(); }
  bool disabled(ui::ViewTester& tester, const std::string& id) {
    tester.settle();
    return tester.require(NodeQuery::id(id)).isDisabled.value_or(false);
  }
  // "Add API Provider", switched to the OpenAI-compatible kind, with a name and the base URL.
  ui::ViewTester addEndpoint(const std::string& name, const std::string& baseURL) {
    pane_->tap(NodeQuery::id("addAPIProvider"));
    env_.runUntilIdle();
    auto sheet = sheetOf(scene_->window());
    // The provider pull-down offers every kind not set up yet; the endpoint kind comes last.
    sheet.tap(NodeQuery::id("providerPicker"));
    env_.runUntilIdle();
    const auto titles = testing::openMenuTitles();
    EXPECT_EQ(titles.back(), "OpenAI-compatible API") << ::testing::PrintToString(titles);
    testing::chooseFromOpenMenu({"OpenAI-compatible API"});
    env_.runUntilIdle();
    sheet.settle();
    sheet.type(NodeQuery::id("providerName"), name);
    retype(sheet, "baseURL", baseURL);
    return sheet;
  }
  // The field emptied with Delete, then the text typed into it.
  void retype(ui::ViewTester& tester, const std::string& id, const std::string& text) {
    tester.type(NodeQuery::id(id), "");
    for (int i = 0; i < 64; ++i) tester.pressKey(KeyCode::kDelete, 0, "\x7f");
    tester.type(NodeQuery::id(id), text);
    tester.settle();
  }
  std::vector<CustomOpenAIProviderConfiguration> stored() {
    return loadCustomOpenAIProviders(*defaults_);
  }
  // "Add API Provider" with the built-in kind titled `title` chosen.
  ui::ViewTester addBuiltIn(const std::string& title) {
    pane_->tap(NodeQuery::id("addAPIProvider"));
    env_.runUntilIdle();
    auto sheet = sheetOf(scene_->window());
    sheet.tap(NodeQuery::id("providerPicker"));
    env_.runUntilIdle();
    testing::chooseFromOpenMenu({title});
    env_.runUntilIdle();
    sheet.settle();
    return sheet;
  }
  // Verify pressed and its outcome awaited; true when it reads "Verified".
  bool verify(ui::ViewTester& sheet) {
    sheet.tap(NodeQuery::id("verify"));
    EXPECT_TRUE(env_.runUntil(
        [&] {
          return sheet.exists(NodeQuery::id("verificationStatus")) &&
                 !sheet.exists(NodeQuery::text("Checking connection..."));
        },
        10s));
    return sheet.exists(NodeQuery::text("Verified"));
  }
  // Plays the browser for the ChatGPT sign-in whose page was opened at `index`.
  void finishBrowserSignIn(std::size_t index) {
    ASSERT_TRUE(env_.runUntil([&] { return browser_->opened().size() > index; }, 10s));
    testing::completeBrowserSignIn(env_, browser_->opened().at(index));
  }
  std::string storedString(const char* key) {
    return defaults_->stringValue(key).value_or("<absent>");
  }

  TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  testing::TemporaryDirectory home_;
  std::shared_ptr<UserDefaults> defaults_ = UserDefaults::inMemory();
  std::shared_ptr<InMemoryKeychain> keychain_ = std::make_shared<InMemoryKeychain>();
  std::shared_ptr<SimulatedNotes> notes_ =
      SimulatedNotes::create({.storeFile = home_.file("group.com.apple.notes/NoteStore.sqlite")});
  std::unique_ptr<testing::LoopbackHttpServer> server_ = testing::LoopbackHttpServer::start();
  std::unique_ptr<testing::LoopbackHttpServer> authServer_ = testing::LoopbackHttpServer::start();
  std::shared_ptr<testing::RecordingBrowser> browser_ =
      std::make_shared<testing::RecordingBrowser>();
  std::shared_ptr<ChatGPTOAuthService> chatGPT_;
  std::shared_ptr<AppController> app_;
  std::shared_ptr<SettingsScene> scene_;
  std::optional<ui::ViewTester> pane_;
};

TEST_F(AIProvidersSettingsEndToEndTest,
       AnEndpointVerifiedWithItsFetchedModelsIsSavedAndTheAssistantOffersBoth) {
  server_->setHandler("/v1/models", [](const auto&) { return ScriptedResponse::json(kModels); });
  openProviders();
  auto sheet = addEndpoint("Loopback", server_->baseUrl() + "/v1");
  // Plain HTTP to this machine is allowed, with its warning; Save waits for a model.
  EXPECT_TRUE(sheet.exists(NodeQuery::id("httpWarning")));
  EXPECT_TRUE(disabled(sheet, "saveProvider"));

  sheet.tap(NodeQuery::id("verify"));
  ASSERT_TRUE(env_.runUntil([&] { return sheet.exists(NodeQuery::text("Verified")); }, 10s));

  sheet.tap(NodeQuery::id("fetchModels"));
  ASSERT_TRUE(env_.runUntil([&] { return setupWindow()->attachedSheet() != nullptr; }, 10s));
  auto picker = sheetOf(setupWindow());
  picker.settle();
  const auto setup = std::dynamic_pointer_cast<ui::HostingView>(setupWindow()->contentView());
  // The server's three models are offered under their names; a search narrows the list.
  std::string alpha, beta;
  for (auto* node : picker.findAll(NodeQuery{
           [](const ui::NodeData& n) { return n.explicitID && n.explicitID->starts_with("pick."); },
           "picker rows"})) {
    if (node->explicitID->ends_with(":alpha")) alpha = node->explicitID->substr(5);
    if (node->explicitID->ends_with(":beta")) beta = node->explicitID->substr(5);
  }
  ASSERT_FALSE(alpha.empty());
  ASSERT_FALSE(beta.empty());
  EXPECT_TRUE(disabled(picker, "addSelected"));
  picker.type(NodeQuery::id("modelSearch"), "GAM");
  picker.settle();
  EXPECT_FALSE(picker.exists(NodeQuery::id("pick." + alpha)));
  picker.tap(NodeQuery::id("clearSearch"));
  picker.settle();
  picker.tap(NodeQuery::id("pick." + beta));
  picker.tap(NodeQuery::id("pick." + alpha));
  picker.tap(NodeQuery::id("addSelected"));
  env_.runUntilIdle();
  EXPECT_EQ(setupWindow()->attachedSheet(), nullptr);

  ui::ViewTester again(*setup, env_);
  again.settle();
  EXPECT_TRUE(again.exists(NodeQuery::id("selected." + alpha)));
  EXPECT_TRUE(again.exists(NodeQuery::id("selected." + beta)));
  EXPECT_TRUE(again.exists(NodeQuery::text("Fetched 2 models.")));
  ASSERT_FALSE(disabled(again, "saveProvider"));
  again.tap(NodeQuery::id("saveProvider"));
  ASSERT_TRUE(env_.runUntil([&] { return setupWindow() == nullptr; }, 10s));

  // Stored switched on, with both models in the list's order; the pane lists it.
  const auto saved = stored();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].name, "Loopback");
  EXPECT_EQ(saved[0].baseURL, server_->baseUrl() + "/v1");
  EXPECT_EQ(saved[0].models, (std::vector<std::string>{alpha, beta}));
  EXPECT_TRUE(saved[0].isEnabled);
  pane_->settle();
  EXPECT_TRUE(pane_->exists(NodeQuery::id("provider." + saved[0].id)));
  EXPECT_TRUE(pane_->exists(NodeQuery::text("Loopback")));

  // The assistant's model list offers both.
  desktop_.server().pressKey(kAssistantShortcut.keyCode, kAssistantShortcut.modifierFlags, "j");
  ASSERT_TRUE(env_.runUntil([&] { return app_->aiPanelController()->isVisible(); }));
  const auto models = app_->aiPanelController()->state->availableModels.peek();
  EXPECT_NE(std::ranges::find(models, alpha), models.end());
  EXPECT_NE(std::ranges::find(models, beta), models.end());
}

TEST_F(AIProvidersSettingsEndToEndTest, BadInputShowsItsMessageInPlaceAndStoresNothing) {
  server_->setHandler("/v1/models", [](const auto&) {
    return ScriptedResponse::json(R"({"error":{"message":"Invalid API key"}})", 401);
  });
  openProviders();
  auto sheet = addEndpoint("Loopback", "http://example.com/v1");
  // Plain HTTP to another machine, a URL with a password in it.
  EXPECT_TRUE(sheet.exists(NodeQuery::text("Enter a valid HTTPS or local HTTP URL.")));
  EXPECT_TRUE(disabled(sheet, "verify"));
  retype(sheet, "baseURL", "https://user:secret@example.com/v1");
  EXPECT_TRUE(sheet.exists(NodeQuery::text("Enter the URL without a user name or password.")));
  EXPECT_TRUE(disabled(sheet, "fetchModels"));

  // A wrong key: the server's 401 shows after Verify, and Save stays off without a model.
  retype(sheet, "baseURL", server_->baseUrl() + "/v1");
  retype(sheet, "customKey", "wrong");
  sheet.tap(NodeQuery::id("verify"));
  ASSERT_TRUE(env_.runUntil(
      [&] {
        auto* status = sheet.find(NodeQuery::id("verificationStatus"));
        return status && !sheet.exists(NodeQuery::text("Checking connection..."));
      },
      10s));
  EXPECT_FALSE(sheet.exists(NodeQuery::text("Verified")));
  EXPECT_TRUE(disabled(sheet, "saveProvider"));
  // The key went out trimmed, as Save would store it.
  retype(sheet, "customKey", "  sk-padded \n");
  sheet.tap(NodeQuery::id("verify"));
  ASSERT_TRUE(server_->waitForRequests(2, 10s));
  env_.runUntilIdle();
  const auto requests = server_->requests();
  EXPECT_EQ(requests.back().header("Authorization"), "Bearer sk-padded");

  // An unreachable host.
  {
    auto closed = testing::LoopbackHttpServer::start();
    const std::string gone = closed->baseUrl() + "/v1";
    closed.reset();
    retype(sheet, "baseURL", gone);
    sheet.tap(NodeQuery::id("fetchModels"));
    ASSERT_TRUE(env_.runUntil(
        [&] {
          auto* status = sheet.find(NodeQuery::id("fetchStatus"));
          return status && !sheet.exists(NodeQuery::text("Fetching models..."));
        },
        10s));
    EXPECT_EQ(setupWindow()->attachedSheet(), nullptr);
  }
  EXPECT_TRUE(stored().empty());
}

TEST_F(AIProvidersSettingsEndToEndTest, ATakenNameAndARefusedKeychainWriteKeepEverythingAsItWas) {
  saveCustomOpenAIProviders({{"first",
                              "Home Server",
                              server_->baseUrl() + "/v1",
                              {customOpenAIModelID("m", "first")},
                              true}},
                            *defaults_);
  openProviders();
  EXPECT_TRUE(pane_->exists(NodeQuery::id("provider.first")));
  auto sheet = addEndpoint("home server", server_->baseUrl() + "/v1");
  EXPECT_TRUE(sheet.exists(NodeQuery::text("Provider name must be unique.")));
  sheet.tap(NodeQuery::id("customModelToggle"));
  sheet.settle();
  sheet.type(NodeQuery::id("customModelField"), "typed-model");
  sheet.settle();
  sheet.tap(NodeQuery::id("addCustomModel"));
  EXPECT_TRUE(disabled(sheet, "saveProvider"));

  // A unique name enables Save; the keychain refuses the key, so nothing is stored.
  retype(sheet, "providerName", "Laptop");
  retype(sheet, "customKey", "sk-new");
  ASSERT_FALSE(disabled(sheet, "saveProvider"));
  keychain_->failNext(KeychainOperation::add, -25293);
  sheet.tap(NodeQuery::id("saveProvider"));
  ASSERT_TRUE(env_.runUntil([&] { return sheet.exists(NodeQuery::id("persistenceError")); }, 10s));
  EXPECT_NE(setupWindow(), nullptr);
  EXPECT_EQ(stored().size(), 1u);

  // Save again: it goes through and the new endpoint follows the first.
  sheet.tap(NodeQuery::id("saveProvider"));
  ASSERT_TRUE(env_.runUntil([&] { return setupWindow() == nullptr; }, 10s));
  const auto saved = stored();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[1].name, "Laptop");
  EXPECT_EQ(saved[1].models,
            (std::vector<std::string>{customOpenAIModelID("typed-model", saved[1].id)}));
  auto key =
      makeAppCredentialStore()->readString(CredentialAccount::customOpenAIAPIKey(saved[1].id));
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(*key, std::optional<std::string>("sk-new"));

  // Deleting the first asks first; "Delete Provider" removes it and its key.
  pane_->settle();
  pane_->tap(NodeQuery::id("configure.first"));
  env_.runUntilIdle();
  auto edit = sheetOf(scene_->window());
  Alert::script([](Alert&) { return kAlertFirstButtonReturn; });
  edit.tap(NodeQuery::id("deleteProvider"));
  ASSERT_TRUE(env_.runUntil([&] { return setupWindow() == nullptr; }, 10s));
  Alert::clearScript();
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].name, "Laptop");
}

TEST_F(AIProvidersSettingsEndToEndTest, WithoutAKeyringThePaneAndTheKeyEntrySaySoUpFront) {
  configureAppCredentialStore(
      {"com.ondrel.Ondrel.Test", false, keychain_, std::string("no Secret Service is running")});
  const auto message = appKeyringUnavailableMessage();
  ASSERT_TRUE(message);
  openProviders();
  EXPECT_TRUE(pane_->exists(NodeQuery::text(*message)));
  pane_->tap(NodeQuery::id("addAPIProvider"));
  env_.runUntilIdle();
  auto sheet = sheetOf(scene_->window());
  sheet.settle();
  EXPECT_TRUE(sheet.exists(NodeQuery::id("noKeyring")));
  EXPECT_TRUE(sheet.exists(NodeQuery::text(*message)));
}

// What the Secret Service keychain answers when no Secret Service can be reached; it counts the
// writes and deletes it is asked for.
class UnreachableKeychain final : public Keychain {
 public:
  KeychainCopyResult copyMatching(std::string_view, std::string_view) override {
    return {kErrSecNotAvailable, std::nullopt};
  }
  OSStatus add(std::string_view, std::string_view, std::string_view) override {
    ++changes;
    return kErrSecNotAvailable;
  }
  OSStatus update(std::string_view, std::string_view, std::string_view) override {
    ++changes;
    return kErrSecNotAvailable;
  }
  OSStatus remove(std::string_view, std::string_view) override {
    ++changes;
    return kErrSecNotAvailable;
  }
  std::atomic<int> changes = 0;
};

// The user's own server that needs no key, added through the sheet where no keyring is available:
// Save stores it without asking the keyring for anything, and it answers in the assistant.
TEST_F(AIProvidersSettingsEndToEndTest, WithoutAKeyringAKeylessEndpointIsSavedAndAnswers) {
  auto unreachable = std::make_shared<UnreachableKeychain>();
  configureAppCredentialStore(
      {"com.ondrel.Ondrel.Test", false, unreachable, std::string("no Secret Service is running")});
  server_->setHandler("/v1/chat/completions", [](const auto&) {
    const auto chunk = [](const std::string& delta, const char* finish) {
      return "data: {\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,"
             "\"delta\":" +
             delta + ",\"finish_reason\":" + finish + "}]}\n\n";
    };
    return ScriptedResponse::sse(
        {chunk(R"({"role":"assistant","content":"Keyless answer"})", "null"),
         chunk("{}", "\"stop\""), "data: [DONE]\n\n"});
  });
  openProviders();
  auto sheet = addEndpoint("Keyless", server_->baseUrl() + "/v1");
  sheet.tap(NodeQuery::id("customModelToggle"));
  sheet.settle();
  sheet.type(NodeQuery::id("customModelField"), "local-model");
  sheet.settle();
  sheet.tap(NodeQuery::id("addCustomModel"));
  ASSERT_FALSE(disabled(sheet, "saveProvider"));
  sheet.tap(NodeQuery::id("saveProvider"));
  ASSERT_TRUE(env_.runUntil([&] { return setupWindow() == nullptr; }, 10s))
      << ::testing::PrintToString(sheet.texts());
  const auto saved = stored();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(unreachable->changes.load(), 0) << "the keyring was asked to change";

  const std::string model = customOpenAIModelID("local-model", saved[0].id);
  desktop_.server().pressKey(kAssistantShortcut.keyCode, kAssistantShortcut.modifierFlags, "j");
  auto& panel = *app_->aiPanelController();
  ASSERT_TRUE(env_.runUntil([&] { return panel.isVisible(); }));
  auto& state = *panel.state;
  ASSERT_TRUE(env_.runUntil([&] {
    const auto& models = state.availableModels.peek();
    return std::ranges::find(models, model) != models.end();
  }));
  state.selectedModel = model;
  state.question = "Hello?";
  panel.submit(false);
  ASSERT_TRUE(env_.runUntil(
      [&] { return !state.isRunning.peek() && state.messages.peek().size() == 2; }, 10s));
  EXPECT_EQ(state.messages.peek()[1].text, "Keyless answer");
  EXPECT_EQ(state.presentedError.peek(), std::nullopt);
}

// Both accounts and the agent are listed with the API providers. A ChatGPT sign-in switches the
// account on; its sign-out asks first, "Cancel" keeps everything, "Sign Out" removes the account
// and moves the assistant to a model that is still offered (the OpenAI API's).
TEST_F(AIProvidersSettingsEndToEndTest, AChatGPTSignOutAsksFirstThenFallsBackToAModelStillOffered) {
  ASSERT_TRUE(makeAppCredentialStore()->setString("sk-test", CredentialAccount::kOpenAIAPIKey));
  defaults_->set(settings::kOpenAIAPIEnabled, true);
  defaults_->set(settings::kCodexAIEnabled, false);
  openProviders();
  for (const char* id : {"account.codex", "account.xaiAccount", "agent.antigravity",
                         "provider.openAIAPI", "addAPIProvider"})
    EXPECT_TRUE(pane_->exists(NodeQuery::id(id))) << id;
  EXPECT_EQ(pane_->require(NodeQuery::id("signIn.codex")).axLabel, "Sign in with ChatGPT");
  EXPECT_EQ(pane_->require(NodeQuery::id("signIn.xaiAccount")).axLabel, "Sign in with Grok");
  EXPECT_EQ(pane_->require(NodeQuery::id("installAntigravity")).axLabel, "Install");
  EXPECT_TRUE(pane_->exists(NodeQuery::text("Not installed")));

  authServer_->enqueue(
      "/oauth/token",
      testing::ScriptedResponse::json(R"({"access_token":"a","refresh_token":"r","id_token":")" +
                                      testing::jwtFor("acct-7") + R"(","expires_in":3600})"));
  pane_->tap(NodeQuery::id("signIn.codex"));
  finishBrowserSignIn(0);
  ASSERT_TRUE(env_.runUntil([&] { return pane_->exists(NodeQuery::id("signOut.codex")); }, 10s));
  EXPECT_EQ(defaults_->boolValue(settings::kCodexAIEnabled), true) << "switched back on";
  defaults_->set(settings::kAssistantSelectedModel, std::string(defaultModelID(AIProvider::codex)));

  // "Cancel" changes nothing.
  Alert::clearShownAlerts();
  Alert::script([](Alert&) { return kAlertSecondButtonReturn; });
  pane_->tap(NodeQuery::id("signOut.codex"));
  env_.runUntilIdle();
  ASSERT_EQ(Alert::shownAlerts().size(), 1u);
  EXPECT_EQ(Alert::shownAlerts()[0].messageText, "Sign Out of ChatGPT?");
  EXPECT_EQ(Alert::shownAlerts()[0].informativeText,
            "ChatGPT models will be removed from the model picker until you sign in again.");
  pane_->settle();
  EXPECT_TRUE(pane_->exists(NodeQuery::id("signOut.codex")));
  EXPECT_EQ(storedString(settings::kAssistantSelectedModel), defaultModelID(AIProvider::codex));

  Alert::script([](Alert&) { return kAlertFirstButtonReturn; });
  pane_->tap(NodeQuery::id("signOut.codex"));
  ASSERT_TRUE(env_.runUntil([&] { return pane_->exists(NodeQuery::id("signIn.codex")); }, 10s));
  EXPECT_EQ(defaults_->boolValue(settings::kCodexAIEnabled), false);
  auto credential =
      makeAppCredentialStore()->readString(CredentialAccount::kChatGPTOAuthCredential);
  ASSERT_TRUE(credential.has_value());
  EXPECT_FALSE(credential->has_value()) << "the stored sign-in is removed";
  EXPECT_EQ(providerForModelID(storedString(settings::kAssistantSelectedModel)),
            AIProvider::openAIAPI);
}

// A new OpenRouter key cannot be saved before Verify succeeds; its fetched catalogue keeps which
// models call tools and their limits.
TEST_F(AIProvidersSettingsEndToEndTest, OpenRouterNeedsVerifyBeforeSaveAndKeepsItsCatalogue) {
  server_->setHandler("/api/v1/key", [](const testing::RecordedRequest& request) {
    return request.header("X-Api-Key") == "sk-or-good"
               ? ScriptedResponse::json(R"({"data":{"label":"k"}})")
               : ScriptedResponse::json(R"({"error":{"message":"No auth credentials found"}})",
                                        401);
  });
  server_->setHandler("/api/v1/models", [](const auto&) {
    return ScriptedResponse::json(R"({"data":[
      {"id":"a/one","name":"One","supported_parameters":["tools","tool_choice"],"context_length":32768,
       "top_provider":{"max_completion_tokens":8192}},
      {"id":"b/two","name":"Two","supported_parameters":[]}]})");
  });
  openProviders();
  auto sheet = addBuiltIn("OpenRouter API");
  EXPECT_EQ(sheet.require(NodeQuery::id("keyLink")).axLabel, "OpenRouter");
  sheet.type(NodeQuery::id("apiKey"), "sk-or-bad");
  sheet.settle();
  sheet.tap(NodeQuery::id("fetchModels"));
  ASSERT_TRUE(env_.runUntil([&] { return setupWindow()->attachedSheet() != nullptr; }, 10s));
  auto picker = sheetOf(setupWindow());
  picker.settle();
  picker.tap(NodeQuery::id("pick.openrouter:a/one"));
  picker.tap(NodeQuery::id("addSelected"));
  env_.runUntilIdle();
  auto setup = ui::ViewTester(
      *std::dynamic_pointer_cast<ui::HostingView>(setupWindow()->contentView()), env_);
  setup.settle();
  EXPECT_EQ(openRouterToolCallingSupport("openrouter:a/one", *defaults_), true);
  EXPECT_EQ(openRouterToolCallingSupport("openrouter:b/two", *defaults_), false);
  EXPECT_EQ(openRouterModelMetadata("openrouter:a/one", *defaults_),
            (AIModelCatalogMetadata{32768, 8192}));
  // A model is chosen, yet the key is not trusted: a wrong key fails Verify and Save stays off.
  EXPECT_TRUE(disabled(setup, "saveProvider"));
  EXPECT_FALSE(verify(setup));
  EXPECT_TRUE(disabled(setup, "saveProvider"));
  retype(setup, "apiKey", "sk-or-good");
  EXPECT_TRUE(disabled(setup, "saveProvider"));
  ASSERT_TRUE(verify(setup));
  ASSERT_FALSE(disabled(setup, "saveProvider"));
  setup.tap(NodeQuery::id("saveProvider"));
  ASSERT_TRUE(env_.runUntil([&] { return setupWindow() == nullptr; }, 10s));
  // Added to the default model the list starts with.
  const auto models = loadOpenRouterAIModels(*defaults_);
  EXPECT_NE(std::ranges::find(models, "openrouter:a/one"), models.end());
  auto key = makeAppCredentialStore()->readString(CredentialAccount::kOpenRouterAIAPIKey);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(*key, std::optional<std::string>("sk-or-good"));
  pane_->settle();
  EXPECT_TRUE(pane_->exists(NodeQuery::id("provider.openRouter")));
}

// The GLM coding plan's two regions are two endpoints: a key verified on one must be verified
// again on the other before it is saved, and the key link follows the region.
TEST_F(AIProvidersSettingsEndToEndTest, SwitchingTheGLMRegionAsksForAFreshVerification) {
  server_->setHandler("/global/chat/completions",
                      [](const auto&) { return ScriptedResponse::json(R"({"choices":[]})"); });
  server_->setHandler("/china/chat/completions",
                      [](const auto&) { return ScriptedResponse::json(R"({"choices":[]})"); });
  openProviders();
  auto sheet = addBuiltIn("GLM Coding Plan");
  sheet.type(NodeQuery::id("apiKey"), "glm-key");
  sheet.settle();
  ASSERT_TRUE(verify(sheet));
  EXPECT_FALSE(disabled(sheet, "saveProvider"));
  EXPECT_EQ(sheet.require(NodeQuery::id("keyLink")).axLabel, "Z.ai");

  sheet.tap(NodeQuery::id("region.1"));
  sheet.settle();
  EXPECT_FALSE(sheet.exists(NodeQuery::text("Verified")));
  EXPECT_TRUE(disabled(sheet, "saveProvider"));
  EXPECT_EQ(sheet.require(NodeQuery::id("keyLink")).axLabel, "BigModel");
  ASSERT_TRUE(verify(sheet));
  EXPECT_EQ(server_->requests().back().path, "/china/chat/completions");
  sheet.tap(NodeQuery::id("saveProvider"));
  ASSERT_TRUE(env_.runUntil([&] { return setupWindow() == nullptr; }, 10s));
  EXPECT_EQ(storedString(settings::kZAICodingPlanRegion), "china");
  auto key = makeAppCredentialStore()->readString(std::string(kZAICodingPlanAPIKeyRole));
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(*key, std::optional<std::string>("glm-key"));

  // Editing it opens verified on the stored region; the other region needs Verify again, and
  // switching back trusts the stored pair once more.
  pane_->settle();
  pane_->tap(NodeQuery::id("configure.zaiCodingPlan"));
  env_.runUntilIdle();
  auto edit = sheetOf(scene_->window());
  edit.settle();
  EXPECT_TRUE(edit.exists(NodeQuery::text("Verified")));
  edit.tap(NodeQuery::id("region.0"));
  EXPECT_TRUE(disabled(edit, "saveProvider"));
  edit.tap(NodeQuery::id("region.1"));
  EXPECT_FALSE(disabled(edit, "saveProvider"));
  edit.tap(NodeQuery::id("cancelSetup"));
  env_.runUntilIdle();
}

// Workers AI: the account and token fetch the account's models, and Save stores all three.
TEST_F(AIProvidersSettingsEndToEndTest, WorkersAIFetchesTheAccountsModelsAndSavesThem) {
  server_->setHandler("/client/v4/accounts/acct-1/ai/models/search", [](const auto&) {
    return ScriptedResponse::json(
        R"({"success":true,"result":[{"name":"@cf/meta/llama-4-scout-instruct","task":{"name":"Text Generation"}}],)"
        R"("result_info":{"page":1,"total_pages":1}})");
  });
  server_->setHandler(
      "/client/v4/accounts/acct-1/ai/run/@cf/meta/llama-3.2-1b-instruct", [](const auto&) {
        return ScriptedResponse::json(R"({"success":true,"result":{"response":"ok"}})");
      });
  openProviders();
  auto sheet = addBuiltIn("Workers AI API");
  EXPECT_EQ(sheet.require(NodeQuery::id("keyLink")).axLabel, "Cloudflare");
  sheet.type(NodeQuery::id("accountID"), "acct-1");
  sheet.type(NodeQuery::id("apiToken"), "cf-token");
  sheet.settle();
  ASSERT_TRUE(verify(sheet));
  sheet.tap(NodeQuery::id("fetchModels"));
  ASSERT_TRUE(env_.runUntil([&] { return setupWindow()->attachedSheet() != nullptr; }, 10s));
  auto picker = sheetOf(setupWindow());
  picker.settle();
  auto* row = picker.find(NodeQuery{
      [](const ui::NodeData& n) { return n.explicitID && n.explicitID->starts_with("pick."); },
      "picker rows"});
  ASSERT_NE(row, nullptr);
  const std::string model = row->explicitID->substr(5);
  picker.tap(NodeQuery::id("pick." + model));
  picker.tap(NodeQuery::id("addSelected"));
  env_.runUntilIdle();
  auto setup = ui::ViewTester(
      *std::dynamic_pointer_cast<ui::HostingView>(setupWindow()->contentView()), env_);
  EXPECT_TRUE(setup.exists(NodeQuery::text("Fetched 1 model from Cloudflare.")));
  setup.tap(NodeQuery::id("saveProvider"));
  ASSERT_TRUE(env_.runUntil([&] { return setupWindow() == nullptr; }, 10s));
  EXPECT_EQ(loadCloudflareWorkersAIAccountID(*defaults_), "acct-1");
  const auto models = loadCloudflareWorkersAIModels(*defaults_);
  EXPECT_NE(std::ranges::find(models, model), models.end());
  pane_->settle();
  EXPECT_TRUE(pane_->exists(NodeQuery::id("provider.cloudflareWorkersAI")));
}

// A build whose sign-in settings are empty (no client identifier): both account rows read
// "Unavailable in this build" with no sign-in button, and a sign-in asked for anyway says so and
// never reaches the authorization server (a loopback server that counts every request) nor
// opens a browser.
TEST_F(AIProvidersSettingsEndToEndTest, ASignInWithoutItsBuildSettingsIsUnavailableAndAsksNothing) {
  std::shared_ptr<AIAccountConnection> connection;
  app_->settingsAccountConnectionFactory = [this, &connection] {
    auto store = makeAppCredentialStore();
    auto chatGPT = ChatGPTOAuthService::make(
        store, HttpClient::make(),
        ChatGPTOAuthConfiguration{.authBaseURL = authServer_->baseUrl(),
                                  .clientID = "",
                                  .accountClaimKey = std::string(testing::kTestAccountClaim),
                                  .callbackPort = 0},
        browser_, std::make_shared<OAuthCredentialCoordinator>());
    auto xai = XAIOAuthService::make(store, HttpClient::make(),
                                     {authServer_->baseUrl(), "accounts.x.test", ""}, nullptr,
                                     nullptr, std::make_shared<OAuthCredentialCoordinator>());
    connection = AIAccountConnection::make(chatGPT, xai);
    return connection;
  };
  openProviders();
  for (const char* id : {"codex", "xaiAccount"}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(pane_->exists(NodeQuery::id(std::string("unavailable.") + id)));
    EXPECT_FALSE(pane_->exists(NodeQuery::id(std::string("signIn.") + id)));
  }
  ASSERT_TRUE(connection);
  auto chatGPT = platform::spawnOnMain(
      [connection]() -> Task<bool> { co_return co_await connection->signInWithChatGPT(); });
  auto xai = platform::spawnOnMain(
      [connection]() -> Task<bool> { co_return co_await connection->signInWithXAI(); });
  ASSERT_TRUE(env_.runUntil([&] { return chatGPT.isDone() && xai.isDone(); }, 10s));
  env_.runUntilIdle();
  EXPECT_FALSE(connection->isSigningInWithChatGPT.peek());
  EXPECT_FALSE(connection->isSigningInWithXAI.peek());
  const std::string said = "This sign-in is not available in this build of Ondrel.";
  EXPECT_EQ(connection->chatGPTError.peek(), said);
  EXPECT_EQ(connection->xaiError.peek(), said);
  EXPECT_TRUE(browser_->opened().empty());
  EXPECT_EQ(authServer_->requestCount(), 0u);
}

// The Grok sign-in shows its device code in a sheet over the settings window: closing the sheet
// ends the sign-in and the row reads "Not signed in" again; a sign-in that
// completes closes it and switches Grok on; signing out asks first and switches it off.
TEST_F(AIProvidersSettingsEndToEndTest, TheGrokCodeSheetCancelsOrCompletesAndSignOutAsksFirst) {
  const std::string deviceCode =
      R"({"device_code":"dev-1","user_code":"ABCD-EFGH",)"
      R"("verification_uri":"https://accounts.x.test/oauth2/device","expires_in":600,"interval":5})";
  authServer_->enqueue("/oauth2/device/code", ScriptedResponse::json(deviceCode));
  openProviders();
  const auto codeShown = [&] {
    auto sheet = scene_->window()->attachedSheet();
    return sheet && sheetOf(scene_->window()).exists(NodeQuery::text("ABCD-EFGH"));
  };
  pane_->tap(NodeQuery::id("signIn.xaiAccount"));
  ASSERT_TRUE(env_.runUntil(codeShown, 10s));
  sheetOf(scene_->window()).tap(NodeQuery::id("cancel"));
  ASSERT_TRUE(env_.runUntil([&] { return !scene_->window()->attachedSheet(); }, 10s));
  pane_->settle();
  EXPECT_TRUE(pane_->exists(NodeQuery::id("signIn.xaiAccount")));
  EXPECT_TRUE(pane_->exists(NodeQuery::text("Not signed in")));

  authServer_->enqueue("/oauth2/device/code", ScriptedResponse::json(deviceCode));
  authServer_->enqueue(
      "/oauth2/token",
      ScriptedResponse::json(
          R"({"access_token":"access-1","refresh_token":"refresh-1","expires_in":7200})"));
  defaults_->set(settings::kXAIAccountAIEnabled, false);
  pane_->tap(NodeQuery::id("signIn.xaiAccount"));
  ASSERT_TRUE(env_.runUntil(codeShown, 10s));
  pane_->advance(5s);  // the service polls after the server's interval
  ASSERT_TRUE(
      env_.runUntil([&] { return pane_->exists(NodeQuery::id("signOut.xaiAccount")); }, 10s));
  EXPECT_FALSE(scene_->window()->attachedSheet());
  EXPECT_EQ(defaults_->boolValue(settings::kXAIAccountAIEnabled), true);

  Alert::clearShownAlerts();
  Alert::script([](Alert&) { return kAlertFirstButtonReturn; });
  pane_->tap(NodeQuery::id("signOut.xaiAccount"));
  ASSERT_TRUE(
      env_.runUntil([&] { return pane_->exists(NodeQuery::id("signIn.xaiAccount")); }, 10s));
  ASSERT_EQ(Alert::shownAlerts().size(), 1u);
  EXPECT_EQ(Alert::shownAlerts()[0].messageText, "Sign Out of Grok?");
  EXPECT_EQ(defaults_->boolValue(settings::kXAIAccountAIEnabled), false);
}

// A stored ChatGPT sign-in that cannot be read shows the keychain's message in place of the row and
// leaves its switch alone; once another connection announces a change, the pane reads again.
TEST_F(AIProvidersSettingsEndToEndTest, AnUnreadableChatGPTSignInShowsItsErrorUntilTheNextRead) {
  defaults_->set(settings::kCodexAIEnabled, true);
  ASSERT_TRUE(makeAppCredentialStore()->setString(
      "not a sign-in", std::string(CredentialAccount::kChatGPTOAuthCredential)));
  openProviders();
  EXPECT_TRUE(pane_->exists(NodeQuery::id("keychainError.codex")));
  EXPECT_FALSE(pane_->exists(NodeQuery::id("signIn.codex")));
  EXPECT_TRUE(pane_->exists(NodeQuery::id("account.xaiAccount")));
  EXPECT_EQ(defaults_->boolValue(settings::kCodexAIEnabled), true);

  ASSERT_TRUE(makeAppCredentialStore()->deleteItem(
      std::string(CredentialAccount::kChatGPTOAuthCredential)));
  auto elsewhere = app_->settingsAccountConnectionFactory();
  NotificationCenter::defaultCenter()->post(
      Notification{std::string(kAIAccountConnectionChangedNotification), {}, std::any(elsewhere)});
  ASSERT_TRUE(env_.runUntil([&] { return pane_->exists(NodeQuery::id("signIn.codex")); }, 10s));
  EXPECT_EQ(defaults_->boolValue(settings::kCodexAIEnabled), false) << "no account: switched off";
}

}  // namespace
}  // namespace ondrel
