/*
 * Checks how the assistant panel chooses, keeps and stores its model, the reasoning effort of each
 * model and the web search backend. The first test calls the static resolver on a table of stored
 * values; the others build a whole panel state over in-memory settings and an in-memory keychain.
 * Where a changed setting must reach a live state by itself, the environment runs until idle
 * before the result is read. A second state built over the same settings stands for a restart.
 */
#include <gtest/gtest.h>

#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/core/models/ModelReasoningOptions.h"
#include "assistant/state/AIAssistantPanelState.h"
#include "assistant/state/AssistantStateTestSupport.h"
#include "platform/InMemoryKeychain.h"
#include "platform/async/TestEnvironment.h"
#include "preferences/AppSettings.h"

namespace ondrel {
namespace {

// The rows fix the order of choice: a listed preference, with the sentinel replaced by the last
// used model, then the provider default if listed, then the first model, then an empty string.
TEST(ResolvedSelectedModelTest, PreferenceSentinelAndFallback) {
  const std::vector<std::string> openAI{"openai:gpt-6.1-sol", "openai:gpt-6-sol", "openai:gpt-5.5"};
  struct Case {
    const char* name;
    // An empty optional leaves the key unwritten, which is not the same as storing an empty
    // string.
    std::optional<std::string> preference;
    std::optional<std::string> lastUsed;
    std::vector<std::string> models;
    std::string expected;
  };
  const Case cases[] = {
      {"nothing stored: the provider default", std::nullopt, std::nullopt, openAI,
       "openai:gpt-6-sol"},
      {"a listed preference", "openai:gpt-5.5", std::nullopt, openAI, "openai:gpt-5.5"},
      {"an unlisted preference", "deepseek:deepseek-flash", std::nullopt, openAI,
       "openai:gpt-6-sol"},
      {"last used", "__lastUsedModel__", "openai:gpt-5.5", openAI, "openai:gpt-5.5"},
      {"last used unknown", "__lastUsedModel__", std::nullopt, openAI, "openai:gpt-6-sol"},
      {"sentinel spelled otherwise", "__lastusedmodel__", "openai:gpt-5.5", openAI,
       "openai:gpt-6-sol"},
      {"default not listed: the first",
       std::nullopt,
       std::nullopt,
       {"openai:gpt-5.5", "openai:gpt-6.1-sol"},
       "openai:gpt-5.5"},
      {"nothing available", "openai:gpt-5.5", std::nullopt, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh settings for each row keep one row's values out of the next.
    auto defaults = platform::UserDefaults::inMemory();
    if (c.preference) defaults->set(settings::kAssistantSelectedModel, *c.preference);
    if (c.lastUsed) defaults->set(settings::kAssistantLastUsedModel, *c.lastUsed);
    EXPECT_EQ(AIAssistantPanelState::resolvedSelectedModel(*defaults, c.models), c.expected);
  }
}

class ModelSelectionTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, and a state local to a test body goes before all of
  // them.
  testing::AssistantStateTestHome home_;
  platform::TestEnvironment env_;
  std::shared_ptr<platform::UserDefaults> defaults_ = platform::UserDefaults::inMemory();
  // The fixture holds the same store as the state, so a test can add a key after the state was
  // built.
  std::shared_ptr<CredentialStoring> store_ =
      std::make_shared<KeychainCredentialStore>(std::string(kTestCredentialServiceName), true,
                                                std::make_shared<platform::InMemoryKeychain>());

  // Both the switch and the key are set for two providers, since the tests count on the models of
  // both being listed.
  void SetUp() override {
    defaults_->set(settings::kOpenAIAPIEnabled, true);
    ASSERT_TRUE(store_->setString("sk-openai", CredentialAccount::kOpenAIAPIKey));
    defaults_->set(settings::kDeepSeekAIEnabled, true);
    ASSERT_TRUE(store_->setString("sk-deepseek", CredentialAccount::kDeepSeekAIAPIKey));
  }
  bool listed(const AIAssistantPanelState& state, const std::string& model) const {
    const auto& models = state.availableModels.peek();
    return std::ranges::find(models, model) != models.end();
  }
};

TEST_F(ModelSelectionTest, ASwitchedOffProviderKeepsTheModelOfAConversationInProgress) {
  defaults_->set(settings::kAssistantSelectedModel, "deepseek:deepseek-v4-pro");
  AIAssistantPanelState state(defaults_, store_);
  ASSERT_EQ(state.selectedModel.peek(), "deepseek:deepseek-v4-pro");
  // The message has to be there before the switch goes off; it is what makes the selection outlive
  // its provider.
  state.messages = {ChatMessage{ChatMessage::Role::user, "Hi"}};
  defaults_->set(settings::kDeepSeekAIEnabled, false);
  env_.runUntilIdle();
  EXPECT_FALSE(listed(state, "deepseek:deepseek-v4-pro"));
  EXPECT_EQ(state.selectedModel.peek(), "deepseek:deepseek-v4-pro");
  EXPECT_FALSE(state.isSelectedModelAvailable()) << "a send must refuse it";

  // An empty new conversation follows the preference again.
  state.messages = {};
  // Clearing the messages changes no setting, so the provider goes on and off again to produce a
  // change while the conversation is empty. The preferred model is then unlisted, and the default
  // takes over.
  defaults_->set(settings::kDeepSeekAIEnabled, true);
  env_.runUntilIdle();
  defaults_->set(settings::kDeepSeekAIEnabled, false);
  env_.runUntilIdle();
  EXPECT_EQ(state.selectedModel.peek(), "openai:gpt-6-sol");
}

TEST_F(ModelSelectionTest, AnEarlierPickStaysWhileListedAndTheSentinelFollowsTheLastUse) {
  defaults_->set(settings::kAssistantSelectedModel, "openai:gpt-6-sol");
  AIAssistantPanelState state(defaults_, store_);
  ASSERT_TRUE(state.selectModel("deepseek:deepseek-flash"));
  defaults_->set(settings::kOpenRouterAIEnabled, false);  // a relevant change
  env_.runUntilIdle();
  EXPECT_EQ(state.selectedModel.peek(), "deepseek:deepseek-flash");
  // The reset drops the pick and resolves the stored preference afresh.
  state.resetModelSelection();
  EXPECT_EQ(state.selectedModel.peek(), "openai:gpt-6-sol");

  defaults_->set(settings::kAssistantSelectedModel, "__lastUsedModel__");
  // The last used model is the one stored by selectModel above; the reset in between did not
  // overwrite it.
  state.resetModelSelection();
  EXPECT_EQ(state.selectedModel.peek(), "deepseek:deepseek-flash");
}

TEST_F(ModelSelectionTest, PickingAModelStoresItAndItsEffort) {
  AIAssistantPanelState state(defaults_, store_);
  // A refused pick must leave no trace in the settings.
  EXPECT_FALSE(state.selectModel("openai:not-a-model"));
  EXPECT_FALSE(defaults_->stringValue(settings::kAssistantLastUsedModel));

  ASSERT_TRUE(state.selectModel("openai:gpt-6-sol"));
  EXPECT_EQ(defaults_->stringValue(settings::kAssistantLastUsedModel), "openai:gpt-6-sol");
  EXPECT_EQ(state.selectedReasoningEffort.peek(), "medium");
  EXPECT_TRUE(defaults_->hasStoredValue(settings::kAssistantReasoningEffort));

  // An effort for another model changes only its entry; capitals and spaces are normalised.
  state.setReasoningEffort("  HIGH ", "deepseek:deepseek-flash");
  EXPECT_EQ(state.reasoningEffortsByModel.peek().at("deepseek:deepseek-flash"), "high");
  EXPECT_EQ(state.selectedReasoningEffort.peek(), "medium");
  // An unknown effort removes the model's entry instead of keeping the earlier one.
  state.setReasoningEffort("sideways", "openai:gpt-6-sol");
  EXPECT_FALSE(state.reasoningEffortsByModel.peek().contains("openai:gpt-6-sol"));
  state.setReasoningEffort("high", "openai:gpt-6-sol");
  EXPECT_EQ(state.selectedReasoningEffort.peek(), "high");

  // A restart starts from what was stored.
  AIAssistantPanelState again(defaults_, store_);
  EXPECT_EQ(again.reasoningEffortsByModel.peek().at("openai:gpt-6-sol"), "high");
}

TEST_F(ModelSelectionTest, RestoringASavedConversationsModel) {
  AIAssistantPanelState state(defaults_, store_);
  // The effort is trimmed and lowercased like one set by hand, then used only if the model
  // supports it.
  state.restoreModelSelection(AIProvider::deepseek, "deepseek:deepseek-v4-pro", " High ");
  EXPECT_EQ(state.selectedModel.peek(), "deepseek:deepseek-v4-pro");
  EXPECT_EQ(state.selectedReasoningEffort.peek(),
            supportsReasoningEffort("high", "deepseek:deepseek-v4-pro") ? "high" : "medium");

  // A model missing from a provider that is switched on falls back to another model of that same
  // provider.
  state.restoreModelSelection(AIProvider::deepseek, "deepseek:retired-model", "");
  EXPECT_EQ(state.selectedModel.peek(), "deepseek:deepseek-flash");
  state.restoreModelSelection(AIProvider::googleAPI, "google:gemini-3.5-flash", "");
  EXPECT_EQ(state.selectedModel.peek(), "google:gemini-3.5-flash") << "kept though not listed";
  // Restoring is not a pick, so the last used model stays unwritten through all three calls.
  EXPECT_FALSE(defaults_->stringValue(settings::kAssistantLastUsedModel));
}

TEST_F(ModelSelectionTest, WebSearchBackendDefaults) {
  AIAssistantPanelState state(defaults_, store_);
  using Backend = AIWebSearchBackend;
  // With nothing stored, the flag matters for codex, where it turns the native search into the
  // extension.
  EXPECT_EQ(state.webSearchBackend(AIProvider::openAIAPI, false), Backend::ondrelExtension);
  EXPECT_EQ(state.webSearchBackend(AIProvider::codex, false), Backend::providerNative);
  EXPECT_EQ(state.webSearchBackend(AIProvider::codex, true), Backend::ondrelExtension);
  EXPECT_EQ(state.webSearchBackend(std::nullopt, false), Backend::ondrelExtension);

  // The backend is stored under the provider of the selected model, so the pick has to come first.
  ASSERT_TRUE(state.selectModel("deepseek:deepseek-flash"));
  state.setWebSearchBackend(Backend::providerNative);
  // A stored choice wins even with the flag set.
  EXPECT_EQ(state.webSearchBackend(AIProvider::deepseek, true), Backend::providerNative);
  AIAssistantPanelState again(defaults_, store_);
  EXPECT_EQ(again.webSearchBackends.peek().at(AIProvider::deepseek), Backend::providerNative);

  // The configuration picks the external search once its key is stored.
  defaults_->set(settings::kExternalWebSearchProvider, "brave");
  ASSERT_TRUE(state.selectModel("openai:gpt-6-sol"));
  EXPECT_EQ(state.requestConfiguration("gpt-6-sol").webSearchBackend, Backend::providerNative);
  // Nothing runs the environment between storing the key and the next configuration, so the key
  // has to count at once.
  ASSERT_TRUE(store_->setString("brave-key", CredentialAccount::kBraveSearchAPIKey));
  EXPECT_EQ(state.requestConfiguration("grok-4.7").webSearchBackend, Backend::ondrelExtension);
}

}  // namespace
}  // namespace ondrel
