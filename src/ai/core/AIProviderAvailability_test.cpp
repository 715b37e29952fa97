/*
 * Runs the availability rules against in-memory settings, a map-based credential store and live
 * checks that report every account as signed in. Each test then takes away or overrides one
 * ingredient, such as a switch, a key, a check or a given field, and looks at which providers
 * remain. The fixture registers its checks before each test and clears them afterwards, because
 * the registry is shared by the whole process. The fake store counts reads and the fixture's
 * checks record the paths they receive, so a test can also prove that nothing was looked up. A
 * separate table covers the word matching of model identifiers.
 */
#include "ai/core/AIProviderAvailability.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "ai/core/models/ProviderSettings.h"

namespace ondrel {
namespace {

// A credential store over a map that counts reads and can fail them.
class FakeCredentialStore final : public CredentialStoring {
 public:
  // std::less<> lets find take the string_view directly, without building a std::string for each
  // lookup.
  std::map<std::string, std::string, std::less<>> items;
  // Mutable because the reading methods are const in the interface.
  mutable int reads = 0;
  bool failsReads = false;

  std::expected<std::optional<std::string>, CredentialStoreError> readString(
      std::string_view account) const override {
    // Counted before the failure branch, so failed reads count too.
    ++reads;
    if (failsReads) {
      return std::unexpected(
          CredentialStoreError::operationFailed(CredentialStoreError::Operation::read, -36));
    }
    auto found = items.find(account);
    if (found == items.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
  }
  std::expected<std::optional<std::string>, CredentialStoreError> readData(
      std::string_view account) const override {
    // Goes through readString, so these reads are counted and can fail in the same way.
    return readString(account);
  }
  // The writing methods leave the map untouched; tests fill items directly.
  Result setString(std::string_view, std::string_view) const override { return {}; }
  Result deleteItem(std::string_view) const override { return {}; }
  Result saveTransaction(std::vector<std::pair<std::string, std::string>>) const override {
    return {};
  }
  Result deleteAll(std::vector<std::string>) const override { return {}; }
};

class AIProviderAvailabilityTest : public ::testing::Test {
 protected:
  void SetUp() override { AIProviderAvailability::registerLiveChecks(signedInEverywhere()); }
  // Needed because the registered lambdas capture this fixture. Left in place, they would point to
  // a destroyed object when the next user of the registry calls them.
  void TearDown() override { AIProviderAvailability::registerLiveChecks({}); }

  AIProviderAvailability::LiveChecks signedInEverywhere() {
    AIProviderAvailability::LiveChecks checks;
    checks.chatGPTStoredAccountID = [](std::shared_ptr<CredentialStoring>) {
      return std::optional<std::string>("account-1");
    };
    checks.xaiHasStoredCredential = [](std::shared_ptr<CredentialStoring>) { return true; };
    // Records the folder, so tests can check both which path was asked for and that none was.
    checks.loadAntigravityInstallation = [this](const std::filesystem::path& folder) {
      installationFolders.push_back(folder);
      return true;
    };
    checks.antigravityConfiguredAuthType = [this](const std::filesystem::path& file) {
      settingsFiles.push_back(file);
      return std::optional<std::string>("oauth-personal");
    };
    return checks;
  }

  // Gives each key-based provider its credential, and Cloudflare its account identifier as well. A
  // provider that is still unavailable afterwards is held back by something else, such as its
  // switch.
  void storeEveryKey() {
    for (auto account :
         {CredentialAccount::kOpenAIAPIKey, CredentialAccount::kGoogleAIAPIKey,
          CredentialAccount::kOpenRouterAIAPIKey, CredentialAccount::kCloudflareWorkersAIAPIToken,
          CredentialAccount::kDeepSeekAIAPIKey, CredentialAccount::kOpenCodeAPIKey,
          kZAICodingPlanAPIKeyRole}) {
      store->items[std::string(account)] = "secret";
    }
    defaults->set(settings::kCloudflareWorkersAIAccountID, std::string("account"));
  }

  // The key is dereferenced without a test, so call this only for providers that have a switch
  // key.
  void switchOn(AIProvider provider) {
    defaults->set(std::string(*providerEnabledKey(provider)), true);
  }

  // Leaves every optional field absent, so all answers come from live lookups. The settings and
  // the store are shared by pointer, so later changes to them show in a value built earlier.
  AIProviderAvailability availability() const { return {defaults, nullptr, store}; }

  std::set<AIProvider> availableProviders(const AIProviderAvailability& value) const {
    std::set<AIProvider> result;
    for (auto provider : kAllAIProviders) {
      if (value.isAvailable(provider)) result.insert(provider);
    }
    return result;
  }

  std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
  std::shared_ptr<FakeCredentialStore> store = std::make_shared<FakeCredentialStore>();
  std::vector<std::filesystem::path> installationFolders;
  std::vector<std::filesystem::path> settingsFiles;
};

TEST_F(AIProviderAvailabilityTest, WithNoSettingsOnlyTheAccountAndAgentProvidersAreSwitchedOn) {
  storeEveryKey();
  // All keys are stored, so the key-based providers are missing because their switches are off by
  // default. The custom provider is missing because no endpoint is configured.
  EXPECT_EQ(availableProviders(availability()),
            (std::set{AIProvider::codex, AIProvider::xaiAccount, AIProvider::gemini}));
  // The recorded lists must be tested first, since back() on an empty vector is undefined.
  ASSERT_FALSE(installationFolders.empty());
  EXPECT_EQ(installationFolders.back().filename(), "AntigravityACP");
  EXPECT_EQ(installationFolders.back().parent_path().filename(), "Ondrel");
  ASSERT_FALSE(settingsFiles.empty());
  EXPECT_TRUE(settingsFiles.back().string().ends_with(".gemini/antigravity-acp/settings.json"));
}

TEST_F(AIProviderAvailabilityTest, KeyProvidersNeedTheirSwitchAndAStoredKey) {
  defaults->set(settings::kOpenAIAPIEnabled, false);
  store->items[std::string(CredentialAccount::kOpenAIAPIKey)] = "sk-1";
  EXPECT_FALSE(availability().isAvailable(AIProvider::openAIAPI));
  switchOn(AIProvider::openAIAPI);
  EXPECT_TRUE(availability().isAvailable(AIProvider::openAIAPI));
  // The reverse case: the switch is on but no key is stored.
  switchOn(AIProvider::deepseek);
  EXPECT_FALSE(availability().isAvailable(AIProvider::deepseek));
  // Not a truth value: the default (off) applies.
  defaults->set(settings::kOpenAIAPIEnabled, std::string("yes"));
  EXPECT_FALSE(availability().isAvailable(AIProvider::openAIAPI));
}

TEST_F(AIProviderAvailabilityTest, CloudflareNeedsANonBlankAccountIdentifierAndAToken) {
  switchOn(AIProvider::cloudflareWorkersAI);
  store->items[std::string(CredentialAccount::kCloudflareWorkersAIAPIToken)] = "token";
  // A blank identifier counts as missing even though the token is present, while the padded " acct
  // " below is accepted.
  defaults->set(settings::kCloudflareWorkersAIAccountID, std::string("   "));
  EXPECT_FALSE(availability().isAvailable(AIProvider::cloudflareWorkersAI));
  defaults->set(settings::kCloudflareWorkersAIAccountID, std::string(" acct "));
  EXPECT_TRUE(availability().isAvailable(AIProvider::cloudflareWorkersAI));
}

TEST_F(AIProviderAvailabilityTest, GivenStatesAreTakenWithoutReadingTheStoreOrTheDisk) {
  storeEveryKey();
  // The switch has to be on, otherwise the false below would come from the switch and not from
  // openAIConfigured.
  switchOn(AIProvider::openAIAPI);
  auto value = availability();
  value.openAIConfigured = false;
  // An empty set says that nothing is installed, which differs from an absent set, where the live
  // check would run.
  value.installedProviders = std::set<AIProvider>{};
  store->reads = 0;
  EXPECT_FALSE(value.isAvailable(AIProvider::openAIAPI));
  EXPECT_FALSE(value.isAvailable(AIProvider::gemini));
  EXPECT_EQ(store->reads, 0);
  EXPECT_TRUE(installationFolders.empty());
  EXPECT_TRUE(settingsFiles.empty());

  // Installed but signed out: the given sign-in state decides, so the settings file is still not
  // read.
  value.installedProviders = std::set{AIProvider::gemini};
  value.antigravitySignedIn = false;
  value.chatGPTSignedIn = false;
  EXPECT_FALSE(value.isAvailable(AIProvider::gemini));
  EXPECT_FALSE(value.isAvailable(AIProvider::codex));
  EXPECT_TRUE(settingsFiles.empty());
  // A switched-off provider stays unavailable whatever the given state says.
  defaults->set(settings::kCodexAIEnabled, false);
  value.chatGPTSignedIn = true;
  EXPECT_FALSE(value.isAvailable(AIProvider::codex));
}

TEST_F(AIProviderAvailabilityTest, ReadErrorsAndMissingChecksCountAsNotReady) {
  storeEveryKey();
  switchOn(AIProvider::openAIAPI);
  switchOn(AIProvider::zaiCodingPlan);
  // The keys are still in the map, so the two results below can only come from the failing reads.
  store->failsReads = true;
  EXPECT_FALSE(availability().isAvailable(AIProvider::openAIAPI));
  EXPECT_FALSE(availability().isAvailable(AIProvider::zaiCodingPlan));

  // Starts from the working set and breaks each account or agent provider in its own way: a check
  // that throws, a check that is not registered, and an empty authentication type. The
  // installation check still succeeds, so the agent fails on its sign-in alone.
  auto checks = signedInEverywhere();
  checks.chatGPTStoredAccountID =
      [](std::shared_ptr<CredentialStoring>) -> std::optional<std::string> {
    throw std::runtime_error("undecodable credential");
  };
  checks.xaiHasStoredCredential = nullptr;
  checks.antigravityConfiguredAuthType = [](const std::filesystem::path&) {
    return std::optional<std::string>("");
  };
  AIProviderAvailability::registerLiveChecks(checks);
  EXPECT_TRUE(availableProviders(availability()).empty());
}

TEST_F(AIProviderAvailabilityTest, CodingPlanKeyUnderAnOlderRegionAccountCounts) {
  switchOn(AIProvider::zaiCodingPlan);
  EXPECT_FALSE(availability().isAvailable(AIProvider::zaiCodingPlan));
  // No region setting is stored here, so the lookup has to find the key under this role without
  // being told the region.
  store->items[std::string(kZAICodingPlanChinaAPIKeyRole)] = "glm-key";
  EXPECT_TRUE(availability().isAvailable(AIProvider::zaiCodingPlan));
}

TEST_F(AIProviderAvailabilityTest, CustomEndpointsOfferTheModelsOfEnabledConfigurationsInOrder) {
  EXPECT_FALSE(availability().isAvailable(AIProvider::customOpenAI));
  // Covers three cases: "a" is enabled with two models, "b" is disabled so its model is left out,
  // and "c" is enabled but adds nothing.
  saveCustomOpenAIProviders(
      {{"a", "A", "https://a.example", {"custom-openai:a:m1", "custom-openai:a:m2"}, true},
       {"b", "B", "https://b.example", {"custom-openai:b:m3"}, false},
       {"c", "C", "https://c.example", {}, true}},
      *defaults);
  EXPECT_TRUE(availability().isAvailable(AIProvider::customOpenAI));
  EXPECT_EQ(availability().modelIDs(AIProvider::customOpenAI),
            (std::vector<std::string>{"custom-openai:a:m1", "custom-openai:a:m2"}));
  // An enabled endpoint without models is not enough, because readiness depends on a non-empty
  // model list.
  saveCustomOpenAIProviders({{"c", "C", "https://c.example", {}, true}}, *defaults);
  EXPECT_FALSE(availability().isAvailable(AIProvider::customOpenAI));
}

TEST_F(AIProviderAvailabilityTest, AvailableModelsKeepCatalogueOrderAndDuplicates) {
  // These three are on by default and their live checks succeed, so they would add their own
  // models to the lists.
  defaults->set(settings::kCodexAIEnabled, false);
  defaults->set(settings::kXAIAccountAIEnabled, false);
  defaults->set(settings::kGeminiAIEnabled, false);
  switchOn(AIProvider::openRouter);
  switchOn(AIProvider::cloudflareWorkersAI);
  auto value = availability();
  // With the configured fields given, neither provider needs a stored key or an account
  // identifier.
  value.openRouterConfigured = true;
  value.cloudflareConfigured = true;
  value.openRouterModels = std::vector<std::string>{"shared-model", "gpt-mini-x"};
  value.cloudflareModels = std::vector<std::string>{"model-flash-2", "shared-model"};
  // OpenRouter comes before Cloudflare in the catalogue, and "shared-model" appears twice because
  // each provider offers it.
  EXPECT_EQ(value.availableModelIDs(), (std::vector<std::string>{"shared-model", "gpt-mini-x",
                                                                 "model-flash-2", "shared-model"}));
  EXPECT_EQ(value.lightweightModelIDs(), (std::vector<std::pair<AIProvider, std::string>>{
                                             {AIProvider::openRouter, "gpt-mini-x"},
                                             {AIProvider::cloudflareWorkersAI, "model-flash-2"}}));
}

// The negative cases show the word limits. In "miniature-7b" the first word is longer than "mini",
// and the accented letter after "mini" is a letter too, so it extends the word instead of ending
// it.
TEST(LightweightModelIDTest, OnlyWholeWordsMarkALightweightModel) {
  struct Case {
    const char* id;
    bool lightweight;
  } cases[] = {
      {"gpt-mini-x", true},
      {"model-flash-2", true},
      {"Gemini-Flash", true},
      {"openai:gpt-5.4-mini", true},
      {"x/llama-3-8b-instruct", true},
      {"lite", true},
      {"luna:1", true},
      {"miniature-7b", false},
      {"flashy", false},
      {"gpt-5", false},
      {"mini\xC3\xA9", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isLightweightModelID(c.id), c.lightweight) << c.id;
}

}  // namespace
}  // namespace ondrel
