/*
 * Pins the offered levels and the default for sample identifiers of several providers, and the way
 * names and level texts are compared. The expected lists also fix the order of the levels, since
 * the vectors are compared element by element.
 */
#include "ai/core/models/ModelReasoningOptions.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

using Levels = std::vector<std::string>;

TEST(ModelReasoningOptionsTest, OfferedLevelsAndDefaultsPerModel) {
  // The capitalized "GPT-6-SOL" row loses both "max" and its default because that family matches
  // names by exact case. The last rows before the empty id show that a familiar model name behind
  // another provider gives no levels.
  struct Case {
    std::string id;
    Levels levels;
    std::optional<std::string> defaultLevel;
  } cases[] = {
      {"gpt-5.5", {"none", "low", "medium", "high", "xhigh"}, std::nullopt},
      {"openai:gpt-6-sol", {"none", "low", "medium", "high", "xhigh", "max"}, "medium"},
      {"gpt-6.1-sol", {"low", "medium", "high", "xhigh", "max"}, "medium"},
      {"gpt-5.6-luna", {"none", "low", "medium", "high", "xhigh", "max"}, std::nullopt},
      {"GPT-6-SOL", {"none", "low", "medium", "high", "xhigh"}, std::nullopt},
      {"grok-4.7", {"low", "medium", "high", "xhigh"}, "medium"},
      {"grok-4.5", {"low", "medium", "high"}, "medium"},
      {"Gemini 3.1 Pro", {"low", "high"}, "high"},
      {"Gemini 3.8 Flash", {"low", "medium", "high"}, "medium"},
      {"google:gemini-3.7-flash", {}, std::nullopt},
      {"google:gemini-3.8-flash", {"low", "medium", "high"}, "medium"},
      {"deepseek:deepseek-v4-pro", {"none", "low", "high", "max"}, "high"},
      {"zai:glm-5.2", {"none", "high", "xhigh"}, "high"},
      {"zai:glm-5.3-flash", {"low", "high", "max"}, "max"},
      {"zai:glm-4.5-air", {"none", "high"}, "high"},
      {"openrouter:openrouter/auto", {}, std::nullopt},
      {"custom-openai:abc:gpt-6-sol", {}, std::nullopt},
      {"opencode:glm-5.3", {}, std::nullopt},
      {"", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(supportedReasoningEfforts(c.id), c.levels) << c.id;
    EXPECT_EQ(defaultReasoningEffort(c.id), c.defaultLevel) << c.id;
    // The expected answer is derived from the list, so the two functions cannot drift apart
    // unnoticed.
    EXPECT_EQ(modelHasReasoningOptions(c.id), !c.levels.empty()) << c.id;
  }
}

// Calls the family functions directly, without provider detection, so only their own name
// comparison is tested.
TEST(ModelReasoningOptionsTest, GrokRuleComparesLowerCasedButOpenAIRuleKeepsCase) {
  EXPECT_EQ(grokReasoningEfforts("GROK-4.7"), (Levels{"low", "medium", "high", "xhigh"}));
  EXPECT_EQ(openAIReasoningEfforts("GPT-6-SOL"),
            (Levels{"none", "low", "medium", "high", "xhigh"}));
}

TEST(ModelReasoningOptionsTest, AcceptedLevelTextIsTrimmedAndLowerCased) {
  // The level text is normalized, but the model name must match its catalogue row exactly.
  EXPECT_TRUE(supportsReasoningEffort("  HIGH ", "Gemini 3.1 Pro"));
  EXPECT_FALSE(supportsReasoningEffort("medium", "Gemini 3.1 Pro"));
  EXPECT_FALSE(supportsReasoningEffort("medium", "deepseek:deepseek-flash"));
  EXPECT_FALSE(supportsReasoningEffort("low", ""));
}

}  // namespace
}  // namespace ondrel
