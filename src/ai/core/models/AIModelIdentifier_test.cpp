/*
 * Pins how an identifier is read: which provider claims it, what name goes to the API, what it
 * migrates to and what the user sees. The expectations hang together, since each operation starts
 * from the same prefixes and treats blanks and letter case in its own way. Where a table of cases
 * is used, the identifier is streamed into the failure message, so a failing row names itself.
 */
#include "ai/core/models/AIModelIdentifier.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

// A prefix or agent name counts only when spelled exactly. "OpenAI:x" and " openai:x" therefore
// miss the "openai:" prefix and fall through to codex, as does the lower-case "gemini 3.8 flash".
TEST(AIModelIdentifierTest, ProviderComesFromPrefixAgentTableOrBuiltInLists) {
  struct Case {
    std::string id;
    AIProvider expected;
  } cases[] = {
      {"openai:x", AIProvider::openAIAPI},
      {"OpenAI:x", AIProvider::codex},
      {" openai:x", AIProvider::codex},
      {"custom-openai:abc:m", AIProvider::customOpenAI},
      {"cloudflare:@cf/x", AIProvider::cloudflareWorkersAI},
      {"Gemini 3.8 Flash", AIProvider::gemini},
      {"gemini 3.8 flash", AIProvider::codex},
      {"grok-4.6", AIProvider::xaiAccount},
      {"gpt-5.5", AIProvider::codex},
      {"gpt-4o", AIProvider::codex},
      {"", AIProvider::codex},
      {"opencode:glm-5.3", AIProvider::opencode},
  };
  for (const auto& c : cases) EXPECT_EQ(providerForModelID(c.id), c.expected) << c.id;
}

TEST(AIModelIdentifierTest, ApiModelNameStripsPrefixAndTrimsExceptForCloudflare) {
  // The blank after the colon survives here, while the deepseek name below loses the blanks on
  // both sides.
  EXPECT_EQ(apiModelName("cloudflare: @cf/meta/x"), " @cf/meta/x");
  EXPECT_EQ(apiModelName("deepseek:  deepseek-flash "), "deepseek-flash");
  EXPECT_EQ(apiModelName("grok-4.7"), "grok-4.7");
  EXPECT_EQ(apiModelName("custom-openai:abc:m:1"), "m:1");
}

// Only the first colon after the prefix separates, so a model name may hold colons itself:
// "abc:m:1" gives "abc" and "m:1".
TEST(AIModelIdentifierTest, CustomIdentifierSplitsAtFirstColonAfterPrefix) {
  EXPECT_EQ(customProviderID("custom-openai:abc:m:1"), "abc");
  EXPECT_EQ(customModelName("custom-openai:abc:m:1"), "m:1");
  EXPECT_EQ(customProviderID("custom-openai:abc"), std::nullopt);
  // Without a second colon there is no configuration, and the whole rest counts as the model name.
  EXPECT_EQ(customModelName("custom-openai:abc"), "abc");
  // The configuration part is a single blank, which trims to nothing and so counts as absent.
  EXPECT_EQ(customProviderID("custom-openai: :m"), std::nullopt);
  EXPECT_EQ(customProviderID("gpt-6-sol"), std::nullopt);
}

// Matching ignores surrounding blanks, yet an identifier without a replacement comes back
// untouched: " unknown " keeps both of its blanks.
TEST(AIModelIdentifierTest, RetiredIdentifiersMigrateToTheirReplacements) {
  struct Case {
    std::string id;
    std::string expected;
  } cases[] = {
      {"  zai:glm-4.7 ", "zai:glm-5.3-flash"},
      {"zai:glm-5.3", "zai:glm-5.3"},
      {"deepseek:deepseek-v4-flash-vision-exp", "deepseek:deepseek-flash"},
      {"GPT-OSS 120B", "Gemini 3.8 Flash"},
      {"gemini-3.1-pro-preview", "Gemini 3.1 Pro"},
      {" unknown ", " unknown "},
  };
  for (const auto& c : cases) EXPECT_EQ(migratedModelID(c.id), c.expected) << c.id;
}

TEST(AIModelIdentifierTest, EffortOfRetiredGLMModelMapsToReplacementLevels) {
  EXPECT_EQ(migratedReasoningEffort("none", "zai:glm-5.1"), "low");
  // The stored text is matched without regard to case, but one that needs no mapping is returned
  // as it was written, like "HIGH" below.
  EXPECT_EQ(migratedReasoningEffort("XHIGH", "zai:glm-5.1"), "max");
  EXPECT_EQ(migratedReasoningEffort("HIGH", "zai:glm-5.1"), "HIGH");
  EXPECT_EQ(migratedReasoningEffort("bogus", "zai:glm-5.1"), "bogus");
  // The mapping depends on the model too: this one is retired, but is not a GLM model, so "none"
  // stays.
  EXPECT_EQ(migratedReasoningEffort("none", "deepseek:deepseek-v4-flash"), "none");
}

// Names in the catalogue get their catalogue title. Unknown ones fall back by provider: "GLM ",
// "Google " or "DeepSeek " goes in front of the name, while opencode, cloudflare and custom
// endpoints show the bare name. A custom name finds its catalogue title in either letter case.
TEST(AIModelIdentifierTest, DisplayNamesFollowProviderRules) {
  struct Case {
    std::string id;
    std::string expected;
  } cases[] = {
      {"gpt-6-sol", "GPT-6 Sol"},
      {"gpt-6.1-terra", "GPT-6.1 Terra"},
      {"gpt-5.5", "GPT-5.5"},
      {"openai:gpt-6-sol", "GPT-6 Sol"},
      {"openai:grok-4.7", "Grok 4.7"},
      {"grok-4.7", "Grok 4.7"},
      {"Gemini 3.1 Pro", "Gemini 3.1 Pro"},
      {"zai:glm-9", "GLM glm-9"},
      {"zai:glm-5.3-flash", "GLM-5.3 Flash"},
      {"google:gemini-9", "Google gemini-9"},
      {"google:gemini-3.1-pro-preview", "Gemini 3.1 Pro"},
      {"opencode:foo", "foo"},
      {"opencode:kimi-k3", "Kimi K3"},
      {"openrouter:a/", "A"},
      {"openrouter:", ""},
      {"openrouter:openrouter/auto", "Auto Router"},
      {"openrouter:moonshotai/kimi-k2.6", "Kimi K2.6"},
      {"openrouter:openai/gpt-5.6-luna", "GPT 5.6 Luna"},
      {"deepseek:deepseek-chat", "DeepSeek deepseek-chat"},
      {"cloudflare:@cf/meta/llama", "@cf/meta/llama"},
      {"custom-openai:abc:gpt-6-sol", "GPT-6 Sol"},
      {"custom-openai:abc:GPT-6-SOL", "GPT-6 Sol"},
      {"custom-openai:abc:my-model", "my-model"},
  };
  for (const auto& c : cases) EXPECT_EQ(modelDisplayName(c.id), c.expected) << c.id;
}

TEST(AIModelIdentifierTest, NamespacingTrimsAndNeverStrips) {
  EXPECT_EQ(namespacedModelID("openrouter:openrouter/auto", "openrouter:"),
            "openrouter:openrouter/auto");
  EXPECT_EQ(namespacedModelID("  x/y ", "openrouter:"), "openrouter:x/y");
  // The prefix test is case-sensitive, so "OpenRouter:" is taken as part of the name and the
  // prefix is added in front of it.
  EXPECT_EQ(namespacedModelID("OpenRouter:x", "openrouter:"), "openrouter:OpenRouter:x");
  EXPECT_EQ(namespacedModelID("   ", "openrouter:"), "");
}

}  // namespace
}  // namespace ondrel
