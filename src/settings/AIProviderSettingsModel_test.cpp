// The Providers tab's state over an in-memory keychain: what the credential load reads and drops,
// which provider "Add API Provider" offers, saves and deletes (and what a refused keychain write
// leaves), and the toggle report; the setup sheet's trust rule for OpenRouter; which read failure
// the Assistant tab shows.
#include "settings/AIProviderSettingsModel.h"

#include <gtest/gtest.h>

#include "ai/core/credentials/KeychainCredentialStore.h"
#include "platform/InMemoryKeychain.h"
#include "platform/async/TestEnvironment.h"
#include "preferences/AppSettings.h"
#include "settings/APIProviderSetupSheet.h"

namespace ondrel {
namespace {

using namespace platform;

// The fixture joins real model and credential store objects to an in-memory keychain and in-memory
// defaults, so a test can plant values below the model, run a load, and look at both the model's
// observables and what was stored. Tasks run when the test environment is waited on, which lets a
// test act between starting a load and its delivery. Tests of saves and deletes call the functions
// the model hands to a setup sheet, while the sheet tests build the sheet's model directly with
// stored values and their own actions. Flips reported by the model are collected in a list for
// comparison.
class AIProviderSettingsModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model_->onProviderToggled = [this](AIProvider provider, bool on) {
      toggles_.emplace_back(provider, on);
    };
  }
  // Waiting covers the credential load only; running until idle lets other work queued by it, such
  // as the agent check, finish before the test looks at the model.
  void load() {
    model_->loadProviderCredentials();
    env_.wait(model_->waitForLoad());
    env_.runUntilIdle();
  }

  TestEnvironment env_;
  std::shared_ptr<UserDefaults> defaults_ = UserDefaults::inMemory();
  std::shared_ptr<InMemoryKeychain> keychain_ = std::make_shared<InMemoryKeychain>();
  std::shared_ptr<KeychainCredentialStore> store_ =
      std::make_shared<KeychainCredentialStore>("com.ondrel.ModelTests", true, keychain_);
  std::shared_ptr<AIProviderSettingsModel> model_ =
      std::make_shared<AIProviderSettingsModel>(defaults_, store_);
  std::vector<std::pair<AIProvider, bool>> toggles_;
};

TEST_F(AIProviderSettingsModelTest, ALoadReadsEveryKeyAndKeepsAnUnreadableOneAsItsError) {
  ASSERT_TRUE(store_->setString("sk-openai", CredentialAccount::kOpenAIAPIKey));
  // Added straight to the keychain, past the store, because these two bytes are not valid UTF-8
  // and so cannot be read back as a key. The explicit length makes the string exactly two bytes.
  ASSERT_EQ(keychain_->add("com.ondrel.ModelTests", CredentialAccount::kGoogleAIAPIKey,
                           std::string("\xff\xfe", 2)),
            0);
  saveCustomOpenAIProviders({{"cfg", "Home", "https://example.com/v1", {}, true}}, *defaults_);
  load();
  EXPECT_EQ(model_->credentialLoadState.peek(), CredentialLoadState::loaded);
  EXPECT_EQ(model_->key(AIProvider::openAIAPI), "sk-openai");
  EXPECT_TRUE(model_->snapshot.peek().errors.contains(AIProvider::googleAPI));
  EXPECT_EQ(model_->key(AIProvider::googleAPI), "");
  // An endpoint without a stored key reads as an empty key, not as an error.
  EXPECT_EQ(model_->snapshot.peek().customCredentials.at("cfg"), "");
  // The unreadable provider is offered for editing, never for adding.
  EXPECT_TRUE(model_->isEditing({AIProvider::googleAPI, std::nullopt}));
  // OpenAI has a key and Google failed to read, so both are passed over and OpenRouter is the
  // first one left.
  EXPECT_EQ(model_->selectionToAdd().provider, AIProvider::openRouter);
  EXPECT_TRUE(model_->configuredProviders().contains(AIProvider::googleAPI));
}

TEST(FirstCredentialErrorMessageTest, TheEarliestProviderWinsThenAnEndpoint) {
  using Errors = std::map<AIProvider, std::string>;
  using CustomErrors = std::map<std::string, std::string>;
  struct Case {
    Errors errors;
    CustomErrors customErrors;
    std::optional<std::string> shown;
  };
  // The second case has failures for OpenCode, Google and an endpoint, and Google's is shown. The
  // third lists the OpenAI key first but expects the codex message, so the providers' declaration
  // order decides, not the order written here, and account failures count as well.
  for (const auto& c : std::vector<Case>{
           {{}, {}, std::nullopt},
           {{{AIProvider::opencode, "o"}, {AIProvider::googleAPI, "g"}}, {{"cfg", "c"}}, "g"},
           {{{AIProvider::openAIAPI, "k"}, {AIProvider::codex, "a"}}, {}, "a"},
           {{}, {{"cfg", "c"}}, "c"}}) {
    AIProviderCredentialSnapshot snapshot;
    snapshot.errors = c.errors;
    snapshot.customErrors = c.customErrors;
    EXPECT_EQ(firstCredentialErrorMessage(snapshot), c.shown) << c.shown.value_or("none");
  }
}

TEST_F(AIProviderSettingsModelTest, AnAbandonedLoadDeliversNothing) {
  ASSERT_TRUE(store_->setString("sk-openai", CredentialAccount::kOpenAIAPIKey));
  model_->loadProviderCredentials();
  // Abandoned before the environment runs the load, so its identity is already outdated when the
  // result arrives.
  model_->abandonLoads();
  env_.wait(model_->waitForLoad());
  env_.runUntilIdle();
  // Abandoning does not move the state on: it stays at loading until a later load is applied.
  EXPECT_EQ(model_->credentialLoadState.peek(), CredentialLoadState::loading);
  EXPECT_EQ(model_->key(AIProvider::openAIAPI), "");
}

TEST_F(AIProviderSettingsModelTest,
       SavesSwitchOnWithoutAToggleReportAndARefusedWriteChangesNothing) {
  load();
  auto actions = model_->actions({AIProvider::openAIAPI, std::nullopt});
  // Only the next add is refused, so the same save succeeds when it is repeated below.
  keychain_->failNext(KeychainOperation::add, -25293);
  EXPECT_THROW(env_.wait(actions.saveBuiltIn(AIProvider::openAIAPI, "sk-new", {})),
               CredentialStoreError);
  EXPECT_EQ(model_->key(AIProvider::openAIAPI), "");
  // Checks that no value was written at all; a stored false would mean the failed save had touched
  // the switch.
  EXPECT_FALSE(defaults_->boolValue(settings::kOpenAIAPIEnabled).has_value());

  env_.wait(actions.saveBuiltIn(AIProvider::openAIAPI, "sk-new", {}));
  EXPECT_EQ(model_->key(AIProvider::openAIAPI), "sk-new");
  EXPECT_EQ(defaults_->boolValue(settings::kOpenAIAPIEnabled), true);
  EXPECT_TRUE(toggles_.empty()) << "a save is no switch the user flipped";

  model_->setEnabledByUser(AIProvider::openAIAPI, false);
  // The list holds exactly one entry, so the two saves before it added none and the flip was
  // reported once.
  EXPECT_EQ(toggles_, (std::vector<std::pair<AIProvider, bool>>{{AIProvider::openAIAPI, false}}));
}

TEST_F(AIProviderSettingsModelTest, DeletingOpenRouterForgetsItsModelsAndTheirLimits) {
  ASSERT_TRUE(store_->setString("sk-or", CredentialAccount::kOpenRouterAIAPIKey));
  // Model lists carry the "openrouter:" prefix while the tool-calling and metadata dictionaries
  // are keyed by the bare "a/b", so the delete has to clear three separate entries.
  defaults_->set(settings::kOpenRouterAIModels, DefaultsArray{"openrouter:a/b"});
  defaults_->set(settings::kOpenRouterAIToolCallingSupport, DefaultsDictionary{{"a/b", true}});
  defaults_->set(settings::kOpenRouterAIModelMetadata, DefaultsDictionary{{"a/b", 1}});
  load();
  ASSERT_TRUE(model_->isConfigured(AIProvider::openRouter));
  env_.wait(model_->actions({AIProvider::openRouter, std::nullopt})
                .deleteBuiltIn(AIProvider::openRouter));
  for (const char* key : {settings::kOpenRouterAIModels, settings::kOpenRouterAIToolCallingSupport,
                          settings::kOpenRouterAIModelMetadata}) {
    // The entries must be absent, not merely empty.
    EXPECT_FALSE(defaults_->object(key).has_value()) << key;
  }
  EXPECT_FALSE(model_->isConfigured(AIProvider::openRouter));
  // With no stored list the model falls back to a single default entry, so the observable is not
  // empty after the delete.
  EXPECT_EQ(model_->openRouterModels.peek(),
            std::vector<std::string>{"openrouter:openrouter/auto"});
}

TEST_F(AIProviderSettingsModelTest, AnEditedEndpointMovesToTheEndAndKeepsItsSwitch) {
  // Endpoint "a" starts switched off and first in the list, so both its place and its switch can
  // be seen to change or stay.
  saveCustomOpenAIProviders({{"a", "A", "https://a.example/v1", {"custom-openai:a:m"}, false},
                             {"b", "B", "https://b.example/v1", {"custom-openai:b:m"}, true}},
                            *defaults_);
  load();
  auto actions = model_->actions({AIProvider::customOpenAI, "a"});
  // The key is empty, which an endpoint accepts. The edit replaces name and models under the same
  // ID.
  env_.wait(actions.saveCustomOpenAI("a", "A2", "https://a.example/v1", "", {"custom-openai:a:n"}));
  const auto stored = loadCustomOpenAIProviders(*defaults_);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].id, "b");
  EXPECT_EQ(stored[1].name, "A2");
  // Unlike a built-in provider's save, which switches the provider on, editing an endpoint carries
  // over the switch it had.
  EXPECT_FALSE(stored[1].isEnabled);
}

// OpenRouter: a new key needs Verify; an unchanged stored key is trusted; a typed-over key is not
// until it is the stored one again.
TEST_F(AIProviderSettingsModelTest, OpenRouterNeedsVerifyBeforeSaveUnlessTheStoredKeyIsUnchanged) {
  APIProviderSetupInitialValues stored;
  stored.openRouterAPIKey = "sk-or";
  stored.openRouterModels = {"openrouter:a/b"};
  // Opened with a stored key and models, the sheet starts out verified without any request being
  // made.
  auto editing = std::make_shared<APIProviderSetupModel>(
      AIProvider::openRouter, stored, true, std::set<AIProvider>{}, APIProviderSetupActions{});
  EXPECT_EQ(editing->verificationState.peek().kind, VerificationState::Kind::verified);
  EXPECT_TRUE(editing->canSave());
  editing->setAPIKey("sk-other");
  EXPECT_EQ(editing->verificationState.peek().kind, VerificationState::Kind::idle);
  EXPECT_FALSE(editing->canSave());
  // The typed key is compared without its surrounding white space, so " sk-or \n" equals the
  // stored "sk-or" and needs no new Verify.
  editing->setAPIKey(" sk-or \n");
  EXPECT_TRUE(editing->canSave());

  auto adding = std::make_shared<APIProviderSetupModel>(
      AIProvider::openRouter, APIProviderSetupInitialValues{}, false, std::set<AIProvider>{},
      APIProviderSetupActions{});
  adding->setAPIKey("sk-new");
  // A picked model is not enough: there is no stored key to match, so "sk-new" still has to be
  // verified.
  adding->addFromPicker({"openrouter:a/b"});
  EXPECT_FALSE(adding->canSave());
}

// Editing the GLM coding plan or OpenCode opens trusted; the other region or plan is not trusted
// until it is switched back, and Save sends the region or plan shown.
TEST_F(AIProviderSettingsModelTest, AnotherRegionOrPlanIsTrustedOnlyOnceSwitchedBack) {
  APIProviderSetupInitialValues stored;
  stored.zaiCodingPlanAPIKey = "glm";
  stored.zaiCodingPlanRegion = ZAICodingPlanRegion::global;
  stored.openCodeAPIKey = "oc";
  stored.openCodePlan = OpenCodePlan::go;
  // The fake actions append what Save sends, written as the region's or plan's raw value, a space
  // and the key.
  std::vector<std::string> saved;
  APIProviderSetupActions actions;
  actions.saveZAI = [&](ZAICodingPlanRegion region, std::string key) -> platform::Task<void> {
    saved.push_back(std::string(rawValue(region)) + " " + key);
    co_return;
  };
  actions.saveOpenCode = [&](OpenCodePlan plan, std::string key) -> platform::Task<void> {
    saved.push_back(std::string(rawValue(plan)) + " " + key);
    co_return;
  };
  struct Case {
    AIProvider provider;
    std::function<void(APIProviderSetupModel&, bool other)> choose;
  };
  // Both providers go through the same walk; the function in each case picks either the other
  // choice or the stored one.
  for (const Case& c :
       {Case{AIProvider::zaiCodingPlan,
             [](APIProviderSetupModel& m, bool other) {
               m.setZAIRegion(other ? ZAICodingPlanRegion::china : ZAICodingPlanRegion::global);
             }},
        Case{AIProvider::opencode, [](APIProviderSetupModel& m, bool other) {
               m.setOpenCodePlan(other ? OpenCodePlan::zen : OpenCodePlan::go);
             }}}) {
    auto sheet = std::make_shared<APIProviderSetupModel>(c.provider, stored, true,
                                                         std::set<AIProvider>{}, actions);
    EXPECT_TRUE(sheet->canSave());
    // The key is untouched here, so the change of region or plan alone withdraws the trust.
    c.choose(*sheet, true);
    EXPECT_EQ(sheet->verificationState.peek().kind, VerificationState::Kind::idle);
    EXPECT_FALSE(sheet->canSave());
    c.choose(*sheet, false);
    EXPECT_TRUE(sheet->canSave());
    EXPECT_TRUE(env_.wait(sheet->save()));
  }
  // One entry per case, carrying the choice switched back to; "china glm" or "zen oc" would mean
  // the sheet had kept the abandoned choice.
  EXPECT_EQ(saved, (std::vector<std::string>{"global glm", "go oc"}));
}

// The agent's installation and update as the row reports them, over a folder the test fills: a
// first installation says nothing, the same version again is "up to date" and leaves the running
// agent alone, a new version replaces it, a failure keeps what was there.
TEST_F(AIProviderSettingsModelTest, InstallingAndUpdatingTheAgentReportsWhatChanged) {
  // The agent's functions capture these locals by reference, so changing release or fails between
  // steps steers the next installation.
  std::optional<std::string> installed;
  std::string release = "1.0";
  bool fails = false;
  int replaced = 0;
  model_->agent.installedVersion = [&] { return installed; };
  model_->agent.isSignedIn = [] { return false; };
  model_->agent.install = [&]() -> platform::Task<std::string> {
    // Thrown before the version is recorded, so a failed installation leaves the fake folder as it
    // was.
    if (fails)
      throw std::runtime_error(
          "Could not download Antigravity. Check your connection "
          "and try again.");
    installed = release;
    co_return release;
  };
  model_->agent.dropRunningAgent = [&] { ++replaced; };
  load();
  // The check that the load started is finished first, so the steps below begin from a settled
  // "not installed".
  env_.wait(model_->waitForAntigravityCheck());
  EXPECT_FALSE(model_->isAntigravityInstalled.peek());

  struct Step {
    std::string release;
    bool fails;
    std::string status;
    std::string error;
    int replaced;
  };
  // The steps build on each other, and the last number is a running total: 0 after installing 1.0,
  // 0 after repeating it, 1 after 1.1, and still 1 after 1.2 fails. The failing step also expects
  // an empty status, so the earlier "updated" text must have been cleared.
  for (const Step& step :
       {Step{"1.0", false, "", "", 0}, Step{"1.0", false, "Antigravity is up to date.", "", 0},
        Step{"1.1", false, "Antigravity updated.", "", 1},
        Step{"1.2", true, "",
             "Could not download Antigravity. Check your connection and try "
             "again.",
             1}}) {
    release = step.release;
    fails = step.fails;
    env_.wait(model_->installOrUpdateAntigravity());
    EXPECT_EQ(model_->antigravityStatus.peek(), step.status) << step.release;
    EXPECT_EQ(model_->antigravityError.peek(), step.error) << step.release;
    EXPECT_EQ(replaced, step.replaced) << step.release;
    EXPECT_TRUE(model_->isAntigravityInstalled.peek()) << step.release;
    EXPECT_FALSE(model_->isInstallingAntigravity.peek());
  }
  // The failed 1.2 left version 1.1 in place, which is why the row still read as installed after
  // that step.
  EXPECT_EQ(installed, "1.1");
}

}  // namespace
}  // namespace ondrel
