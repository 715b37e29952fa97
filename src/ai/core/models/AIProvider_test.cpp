/*
 * Guards the constant tables of providers, plans, agent models and effort levels, and the parsers
 * that turn stored text back into enum values. Raw values must survive a round trip exactly,
 * because they are the stored form. The list tests fix order as well as content, while the agent
 * model tests follow the choice from a wanted effort down to the fallbacks.
 */
#include "ai/core/models/AIProvider.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ai/core/models/AntigravityModelDefinition.h"
#include "ai/core/models/ReasoningEffort.h"

namespace ondrel {
namespace {

TEST(AIProviderTest, RawValuesMatchCaseNamesExactly) {
  EXPECT_EQ(aiProviderFromRawValue("openAIAPI"), AIProvider::openAIAPI);
  EXPECT_EQ(aiProviderFromRawValue("openai"), std::nullopt);
  EXPECT_EQ(aiProviderFromRawValue(" codex"), std::nullopt);
  EXPECT_EQ(rawValue(AIProvider::cloudflareWorkersAI), "cloudflareWorkersAI");
  // Walks the whole provider array, so a provider whose stored name does not parse back to itself
  // fails here.
  for (AIProvider provider : kAllAIProviders) {
    EXPECT_EQ(aiProviderFromRawValue(rawValue(provider)), provider);
  }
}

TEST(AIProviderTest, CustomProviderHasNoIconDefaultOrBuiltInModels) {
  EXPECT_EQ(iconAssetName(AIProvider::customOpenAI), std::nullopt);
  EXPECT_EQ(defaultModelID(AIProvider::customOpenAI), "");
  EXPECT_TRUE(modelIDs(AIProvider::customOpenAI).empty());
}

TEST(AIProviderTest, FullTitleJoinsVendorAndServiceExceptForOpenCode) {
  EXPECT_EQ(fullTitle(AIProvider::codex), "OpenAI - ChatGPT Account");
  EXPECT_EQ(fullTitle(AIProvider::customOpenAI), "Custom - OpenAI-compatible API");
  EXPECT_EQ(fullTitle(AIProvider::gemini), "Google - Antigravity");
  EXPECT_EQ(fullTitle(AIProvider::opencode), "OpenCode");
}

// The go plan has 13 models and the zen plan 12. The joined list has 16, so 25 - 16 = 9 models are
// on both plans and appear once.
TEST(AIProviderTest, OpenCodeListJoinsBothPlansWithoutRepeats) {
  const auto list = modelIDs(AIProvider::opencode);
  // Stops the test on a wrong size, before front(), back() and the index 8 below are used.
  ASSERT_EQ(list.size(), 16u);
  EXPECT_EQ(list.front(), "opencode:glm-5.3");
  EXPECT_EQ(std::count(list.begin(), list.end(), "opencode:minimax-m3"), 1);
  EXPECT_EQ(list[8], "opencode:minimax-m3");  // its place in the go plan
  EXPECT_EQ(list.back(), "opencode:claude-sonnet-5-5");
  EXPECT_EQ(modelIDs(OpenCodePlan::go).size(), 13u);
  EXPECT_EQ(modelIDs(OpenCodePlan::zen).size(), 12u);
}

TEST(AIProviderTest, OpenAIAPIListPrefixesTheAccountList) {
  const auto account = modelIDs(AIProvider::codex);
  const auto api = modelIDs(AIProvider::openAIAPI);
  ASSERT_EQ(account.size(), 9u);
  // Equal sizes are required first, because the loop indexes both lists with the same counter.
  ASSERT_EQ(api.size(), account.size());
  for (std::size_t i = 0; i < api.size(); ++i) EXPECT_EQ(api[i], "openai:" + account[i]);
}

TEST(AIProviderTest, PlanAndRegionParseOnlyExactRawValues) {
  EXPECT_EQ(openCodePlanFromRawValue("zen"), OpenCodePlan::zen);
  EXPECT_EQ(openCodePlanFromRawValue("Zen"), std::nullopt);
  EXPECT_EQ(zaiCodingPlanRegionFromRawValue("china"), ZAICodingPlanRegion::china);
  EXPECT_EQ(zaiCodingPlanRegionFromRawValue("CN"), std::nullopt);
}

// Neither case nor blanks are forgiven, which is why the identifiers have to be stored exactly as
// the table spells them.
TEST(AntigravityModelDefinitionTest, LookupIsExact) {
  EXPECT_TRUE(antigravityModelDefinition("Gemini 3.8 Flash"));
  EXPECT_FALSE(antigravityModelDefinition("gemini 3.8 flash"));
  EXPECT_FALSE(antigravityModelDefinition(" Gemini 3.8 Flash"));
  EXPECT_EQ(modelIDs(AIProvider::gemini),
            (std::vector<std::string>{"Gemini 3.8 Flash", "Gemini 3.7 Flash", "Gemini 3.6 Flash",
                                      "Gemini 3.1 Pro"}));
}

// The effort text is normalised first, so " LOW " finds the low model. For the flash row, "xhigh"
// and "extra" both end at the medium model.
TEST(AntigravityModelDefinitionTest, AgentModelFollowsEffortThenDefault) {
  const auto flash = *antigravityModelDefinition("Gemini 3.8 Flash");
  const auto pro = *antigravityModelDefinition("Gemini 3.1 Pro");
  struct Case {
    // A reference, so `flash` and `pro` have to be declared before the table and outlive it.
    const AntigravityModelDefinition& row;
    std::string effort;
    std::string expected;
  } cases[] = {
      {flash, "high", "gemini-3.8-flash-high"},    {flash, "xhigh", "gemini-3.8-flash-medium"},
      {flash, "extra", "gemini-3.8-flash-medium"}, {pro, "medium", "gemini-pro-agent"},
      {pro, " LOW ", "gemini-3.1-pro-low"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.row.acpModelID(c.effort), c.expected) << c.effort;

  // The default level, medium, deliberately has no entry of its own, which forces the step after
  // the default.
  AntigravityModelDefinition noDefault{
      "X", {{ReasoningEffort::low, "b"}, {ReasoningEffort::high, "a"}}, ReasoningEffort::medium};
  // Neither "none" nor the default medium has an entry, so the answer is the model of high, "a",
  // and not that of low, which is listed first.
  EXPECT_EQ(noDefault.acpModelID("none"), "a");
  AntigravityModelDefinition empty{"Bare", {}, ReasoningEffort::medium};
  // With no entries at all, the row's own name is the answer, so the result is not empty.
  EXPECT_EQ(empty.acpModelID("low"), "Bare");
}

// Two parsers with different tolerance: the raw value one rejects "High" and " high", while the
// one for stored texts accepts " HIGH\n" by ignoring case and surrounding white space.
TEST(ReasoningEffortTest, RawValueParsingIsExactButStoredTextsAreNormalized) {
  EXPECT_EQ(reasoningEffortFromRawValue("xhigh"), ReasoningEffort::xhigh);
  EXPECT_EQ(reasoningEffortFromRawValue("High"), std::nullopt);
  EXPECT_EQ(reasoningEffortFromRawValue(" high"), std::nullopt);
  EXPECT_EQ(reasoningEffortFromRawValue("extra-high"), std::nullopt);
  EXPECT_EQ(parseReasoningEffortText(" HIGH\n"), ReasoningEffort::high);
  EXPECT_EQ(displayName(ReasoningEffort::xhigh), "Xhigh");
  // The list runs from the weakest level to the strongest, so its two ends are checked.
  EXPECT_EQ(allReasoningEffortRawValues().front(), "none");
  EXPECT_EQ(allReasoningEffortRawValues().back(), "max");
}

}  // namespace
}  // namespace ondrel
