/*
 * Covers both sources of token limits: the fixed table by provider and model, and the OpenRouter
 * metadata that user defaults can override. The second test uses an in-memory store and depends on
 * its order, because the built-in row has to be read before a stored entry hides it.
 */
#include "ai/core/models/AIModelProfile.h"

#include <gtest/gtest.h>

#include "ai/core/models/ProviderSettings.h"
#include "platform/UserDefaults.h"

namespace ondrel {
namespace {

// The rows pair a listed name with near misses. "Gemini 3.8 Flash " differs from the listed name
// by one trailing blank and falls to 200000, whereas the blank in "google: gemini-3.8-flash" is
// trimmed away.
TEST(AIModelProfileTest, BuiltInLimitsByProviderAndModel) {
  using L = std::optional<std::int64_t>;
  struct Case {
    std::string id;
    AIProvider provider;
    L context;
    L output;
  } cases[] = {
      {"openai:gpt-6-sol", AIProvider::openAIAPI, 1050000, 64000},
      {"gpt-5.5", AIProvider::codex, 200000, 64000},
      {"Gemini 3.8 Flash", AIProvider::gemini, 1048576, 64000},
      {"Gemini 3.8 Flash ", AIProvider::gemini, 200000, 64000},
      {"google: gemini-3.8-flash", AIProvider::googleAPI, 1048576, 64000},
      {"custom-openai:a:b", AIProvider::customOpenAI, std::nullopt, std::nullopt},
      {"cloudflare:@cf/meta/llama-3.1-8b-instruct", AIProvider::cloudflareWorkersAI, 7968,
       std::nullopt},
      {"cloudflare:@cf/meta/llama-3.3-70b-instruct-fp8-fast", AIProvider::cloudflareWorkersAI,
       24000, 8000},
      {"openrouter:openrouter/auto", AIProvider::openRouter, 200000, std::nullopt},
      {"openrouter:x/y", AIProvider::openRouter, std::nullopt, std::nullopt},
      {"zai:glm-4.5-air", AIProvider::zaiCodingPlan, 128000, 64000},
      {"grok-4.6", AIProvider::xaiAccount, 500000, 64000},
  };
  for (const auto& c : cases) {
    const auto profile = AIModelProfile::forModelID(c.id, c.provider);
    EXPECT_EQ(profile.contextLimitTokens, c.context) << c.id;
    EXPECT_EQ(profile.maxOutputTokens, c.output) << c.id;
    // The profile keeps the identifier as passed, even where a stripped name was used for the
    // lookup.
    EXPECT_EQ(profile.model, c.id);
  }
}

TEST(AIModelProfileTest, StoredOpenRouterMetadataReplacesBuiltInRowCompletely) {
  auto defaults = platform::UserDefaults::inMemory();
  EXPECT_EQ(AIModelProfile::catalogMetadata("openrouter/auto", *defaults),
            (AIModelCatalogMetadata{2000000, std::nullopt}));
  // An empty name yields nothing, just like an unknown one.
  EXPECT_EQ(AIModelProfile::catalogMetadata("", *defaults), std::nullopt);
  EXPECT_EQ(AIModelProfile::catalogMetadata("openrouter:unknown/x", *defaults), std::nullopt);

  // The stored entry holds only an output limit, to show what happens to the missing context
  // limit.
  defaults->set(settings::kOpenRouterAIModelMetadata,
                platform::DefaultsDictionary{
                    {"openrouter:openrouter/auto",
                     platform::DefaultsDictionary{{"maxOutputTokens", std::int64_t{4096}}}}});
  // The context is absent although the built-in row has 2000000: the stored entry replaces the row
  // and is not merged with it.
  EXPECT_EQ(AIModelProfile::catalogMetadata("openrouter/auto", *defaults),
            (AIModelCatalogMetadata{std::nullopt, 4096}));
}

}  // namespace
}  // namespace ondrel
