// The defaults written after a sign-in in the first-run setup.
#include "settings/AISetupDefaults.h"

#include <gtest/gtest.h>

#include "preferences/AppSettings.h"

namespace ondrel {
namespace {

using namespace settings;

struct AISetupDefaultsTest : ::testing::Test {
  std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
  AIProviderAvailability signedIn() {
    AIProviderAvailability availability{defaults, nullptr, nullptr};
    availability.chatGPTSignedIn = true;
    return availability;
  }
  std::string stored(const char* key) { return defaults->stringValue(key).value_or("<absent>"); }
};

TEST_F(AISetupDefaultsTest, AFreshSetupGetsTheAccountsDefaults) {
  applyDefaultModelSelections(signedIn(), *defaults);
  EXPECT_EQ(stored(kAssistantSelectedModel), "gpt-6-sol");
  EXPECT_EQ(stored(kInlineAISelectedModel), "gpt-6-luna");
  EXPECT_EQ(stored(kAutoChatTitleModel), "<absent>");  // its default, gpt-6-luna, is a small model
  EXPECT_EQ(stored(kAssistantReasoningEffort), "medium");
  EXPECT_EQ(stored(kInlineAIReasoningEffort), "medium");
  EXPECT_EQ(stored(kAutoChatTitleReasoningEffort), "low");
}

// Signing in again from the reopened setup keeps what the user chose where the model allows it.
TEST_F(AISetupDefaultsTest, SigningInAgainKeepsStoredChoicesTheModelsSupport) {
  defaults->set(kAssistantSelectedModel, std::string("gpt-6.1-sol"));
  defaults->set(kAssistantReasoningEffort, std::string("max"));
  defaults->set(kInlineAISelectedModel, std::string(kLastUsedModelSentinel));
  defaults->set(kInlineAIReasoningEffort, std::string("xhigh"));
  defaults->set(kAutoChatTitleModel, std::string("gpt-6-astra"));  // not a small model
  defaults->set(kAutoChatTitleReasoningEffort, std::string("high"));
  applyDefaultModelSelections(signedIn(), *defaults);
  EXPECT_EQ(stored(kAssistantSelectedModel), "gpt-6.1-sol");
  EXPECT_EQ(stored(kAssistantReasoningEffort), "max");
  EXPECT_EQ(stored(kInlineAISelectedModel), std::string(kLastUsedModelSentinel));
  EXPECT_EQ(stored(kAutoChatTitleModel), "gpt-6-luna");
  EXPECT_EQ(stored(kAutoChatTitleReasoningEffort), "high");

  // An effort the model does not take falls back.
  defaults->set(kAssistantReasoningEffort, std::string("none"));  // gpt-6.1-sol has no "none"
  applyDefaultModelSelections(signedIn(), *defaults);
  EXPECT_EQ(stored(kAssistantReasoningEffort), "medium");
}

TEST_F(AISetupDefaultsTest, NothingIsWrittenWithoutAnAvailableModel) {
  AIProviderAvailability none{defaults, nullptr, nullptr};
  none.chatGPTSignedIn = false;
  applyDefaultModelSelections(none, *defaults);
  EXPECT_TRUE(defaults->storedValues().empty());
}

}  // namespace
}  // namespace ondrel
