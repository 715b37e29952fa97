// The Providers pane of the settings window on the simulated desktop, driven as a user would:
// "Add API Provider" for an OpenAI-compatible server of the user's own (a loopback server), Verify,
// Fetch Models and the picker sheet, Save, and the assistant's model list that then offers the
// chosen models; a wrong answer of the server, a bad URL, a taken name and a keychain that refuses
// the write each show in place and store nothing.
#include <gtest/gtest.h>

#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/core/models/ProviderSettings.h"
#include "app/APIProviderSetupSheet.h"
#include "app/AppController.h"
#include "app/AssistantAppTestSupport.h"
#include "app/NotesEndToEndTestSupport.h"
#include "app/SettingsScene.h"
#include "app/SettingsView.h"
#include "platform/InMemoryKeychain.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Alert.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "preferences/AppSettings.h"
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
    scene_ = SettingsScene::create(app_, [this] { return makeSettingsView(app_, nullptr, [] {}); });
  }
  void TearDown() override {
    if (auto window = scene_->window()) window->close();
    testing::stopApplication(env_, app_);
    configureAppCredentialStore({});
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

  TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  testing::TemporaryDirectory home_;
  std::shared_ptr<UserDefaults> defaults_ = UserDefaults::inMemory();
  std::shared_ptr<InMemoryKeychain> keychain_ = std::make_shared<InMemoryKeychain>();
  std::shared_ptr<SimulatedNotes> notes_ =
      SimulatedNotes::create({.storeFile = home_.file("group.com.apple.notes/NoteStore.sqlite")});
  std::unique_ptr<testing::LoopbackHttpServer> server_ = testing::LoopbackHttpServer::start();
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

}  // namespace
}  // namespace ondrel
