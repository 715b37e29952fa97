/*
 * Checks effort reconciliation, the migration of retired identifiers and the fallbacks for stored
 * values against an in-memory defaults store. Most expectations compare both what a load returns
 * and what remains stored, because the two may differ on purpose. Each test makes its own store,
 * so the order of steps matters only within a test.
 */
#include "ai/core/models/ModelPreferences.h"

#include <gtest/gtest.h>

#include "platform/UserDefaults.h"
#include "preferences/AppSettings.h"

namespace ondrel {
namespace {

using platform::DefaultsDictionary;
using platform::UserDefaults;
using Map = ModelReasoningEffortMap;

// Builds the dictionary form in which the store holds the map, for use both as input and as
// expected content.
DefaultsDictionary stored(const Map& map) {
  DefaultsDictionary dictionary;
  for (const auto& [k, v] : map) dictionary.emplace(k, v);
  return dictionary;
}

TEST(ModelPreferencesTest, SupportedEffortReconcilesRequestWithModel) {
  // The rows cover, in turn, providers that pass the request through, the one Google name with
  // levels and one without, a stored value that is usable or unreadable, and the fallbacks to a
  // default or to the first offered level.
  struct Case {
    std::string model;
    Map perModel;
    ReasoningEffort requested;
    ReasoningEffort expected;
  } cases[] = {
      {"openrouter:x", {{"openrouter:x", "low"}}, ReasoningEffort::max, ReasoningEffort::max},
      {"cloudflare:y", {}, ReasoningEffort::xhigh, ReasoningEffort::xhigh},
      {"google:gemini-3.8-flash", {}, ReasoningEffort::xhigh, ReasoningEffort::medium},
      {"google:gemini-3.7-flash", {}, ReasoningEffort::xhigh, ReasoningEffort::xhigh},
      {"gpt-6-sol", {{"gpt-6-sol", "  HIGH "}}, ReasoningEffort::low, ReasoningEffort::high},
      {"gpt-6-sol", {{"gpt-6-sol", "huge"}}, ReasoningEffort::low, ReasoningEffort::low},
      {"deepseek:deepseek-flash", {}, ReasoningEffort::medium, ReasoningEffort::high},
      {"gpt-5.6-luna", {}, ReasoningEffort::max, ReasoningEffort::max},
      {"gpt-5.5", {}, ReasoningEffort::max, ReasoningEffort::none},
      {"", {}, ReasoningEffort::low, ReasoningEffort::low},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(supportedReasoningEffort(c.model, c.perModel, c.requested), c.expected) << c.model;
  }
  // Unreadable text counts as medium, which this model accepts.
  EXPECT_EQ(normalizedReasoningEffortRawValue("gpt-6-sol", {}, "nonsense"), "medium");
}

// Both old keys must vanish although only one of them supplies the value, and "none" arrives as
// "low" because the GLM migration also maps the level.
TEST(ModelPreferencesTest, RetiredGLMEffortsMigrateOnceAndOldKeysGo) {
  auto defaults = UserDefaults::inMemory();
  defaults->set(settings::kModelReasoningEfforts,
                stored({{"zai:glm-5.1", "none"}, {"zai:glm-4.7", "high"}}));
  EXPECT_EQ(loadModelReasoningEfforts(*defaults), (Map{{"zai:glm-5.3-flash", "low"}}));
  EXPECT_EQ(defaults->dictionaryValue(settings::kModelReasoningEfforts),
            stored({{"zai:glm-5.3-flash", "low"}}));
  // A second load finds no retired key and must give the same result, and the count below shows
  // that loading added no other setting.
  EXPECT_EQ(loadModelReasoningEfforts(*defaults), (Map{{"zai:glm-5.3-flash", "low"}}));
  EXPECT_EQ(defaults->storedValues().size(), 1u);

  // The replacement already has "max", so the "xhigh" of the retired id is discarded instead of
  // overwriting it.
  defaults->set(settings::kModelReasoningEfforts,
                stored({{"zai:glm-5.3-flash", "max"}, {"zai:glm-5.2", "xhigh"}}));
  EXPECT_EQ(loadModelReasoningEfforts(*defaults), (Map{{"zai:glm-5.3-flash", "max"}}));
}

// Both retired ids have an entry, and the selected one must win, so "max" is kept and "low" is
// lost.
TEST(ModelPreferencesTest, SelectedRetiredModelSuppliesTheMigratedValue) {
  auto defaults = UserDefaults::inMemory();
  defaults->set(settings::kAssistantSelectedModel, "deepseek:deepseek-v4-flash-vision-exp");
  defaults->set(settings::kModelReasoningEfforts,
                stored({{"deepseek:deepseek-v4-flash", "low"},
                        {"deepseek:deepseek-v4-flash-vision-exp", "max"}}));
  EXPECT_EQ(loadModelReasoningEfforts(*defaults), (Map{{"deepseek:deepseek-flash", "max"}}));
}

TEST(ModelPreferencesTest, OldAgentNamesMoveToTheirNewModelWhenItAcceptsTheValue) {
  auto defaults = UserDefaults::inMemory();
  // In ascending order "Claude Opus…" comes before "GPT-OSS…"; its "max" is not accepted.
  defaults->set(settings::kModelReasoningEfforts, stored({{"Claude Opus 4.6 (Thinking)", "max"},
                                                          {"GPT-OSS 120B", "high"},
                                                          {"gemini-3.1-pro-preview", "low"}}));
  // Both older names lead to "Gemini 3.8 Flash", which offers low, medium and high, so the refused
  // "max" makes way for "high".
  EXPECT_EQ(loadModelReasoningEfforts(*defaults),
            (Map{{"Gemini 3.8 Flash", "high"}, {"Gemini 3.1 Pro", "low"}}));
}

// This DeepSeek model does not offer medium, so that entry is hidden on load but still counted in
// the store. The other entry shows that keys are trimmed and levels are lower-cased in the result.
TEST(ModelPreferencesTest, UnsupportedEntriesAreHiddenButKeptUntilTheNextSave) {
  auto defaults = UserDefaults::inMemory();
  defaults->set(settings::kModelReasoningEfforts,
                stored({{"deepseek:deepseek-flash", "medium"}, {" gpt-6-sol ", "HIGH"}}));
  EXPECT_EQ(loadModelReasoningEfforts(*defaults), (Map{{"gpt-6-sol", "high"}}));
  EXPECT_EQ(defaults->dictionaryValue(settings::kModelReasoningEfforts)->size(), 2u);

  // A blank id must return before anything is written, or the hidden entry would already be gone
  // here.
  saveModelReasoningEffort(*defaults, ReasoningEffort::max, "   ");
  EXPECT_EQ(defaults->dictionaryValue(settings::kModelReasoningEfforts)->size(), 2u);
  // A real save trims the id and rewrites the map from the loaded one, so the hidden DeepSeek
  // entry disappears.
  saveModelReasoningEffort(*defaults, ReasoningEffort::low, "  zai:glm-5.3 ");
  EXPECT_EQ(defaults->dictionaryValue(settings::kModelReasoningEfforts),
            stored({{"gpt-6-sol", "high"}, {"zai:glm-5.3", "low"}}));

  // A number where a level text belongs makes the load come back empty.
  defaults->set(settings::kModelReasoningEfforts, DefaultsDictionary{{"gpt-6-sol", 3}});
  EXPECT_TRUE(loadModelReasoningEfforts(*defaults).empty());
}

TEST(ModelPreferencesTest, StoredEffortsAndSelectionsFallBack) {
  auto defaults = UserDefaults::inMemory();
  // Nothing is stored under this key yet, so the given fallback is returned.
  EXPECT_EQ(
      storedReasoningEffortRawValue(*defaults, settings::kAutoChatTitleReasoningEffort, "low"),
      "low");
  defaults->set(settings::kInlineAIReasoningEffort, " XHigh ");
  EXPECT_EQ(
      storedReasoningEffort(*defaults, settings::kInlineAIReasoningEffort, ReasoningEffort::medium),
      ReasoningEffort::xhigh);
  // "turbo" is stored but is not a level, so the reader falls back as if nothing were there.
  defaults->set(settings::kInlineAIReasoningEffort, "turbo");
  EXPECT_EQ(storedReasoningEffortRawValue(*defaults, settings::kInlineAIReasoningEffort, "medium"),
            "medium");

  // The assistant points at its last used model, but none is recorded yet, so only the trimmed
  // inline choice is listed. Once one is recorded, it comes first.
  defaults->set(settings::kAssistantSelectedModel, "__lastUsedModel__");
  defaults->set(settings::kInlineAISelectedModel, " grok-4.7 ");
  EXPECT_EQ(selectedModelIDs(*defaults), std::vector<std::string>{"grok-4.7"});
  defaults->set(settings::kAssistantLastUsedModel, "gpt-6-sol");
  EXPECT_EQ(selectedModelIDs(*defaults), (std::vector<std::string>{"gpt-6-sol", "grok-4.7"}));

  EXPECT_EQ(reasoningEffortDisplayName(" XHIGH "), "Xhigh");
  // Unknown text is shown with a capital first letter instead of being rejected, and blank text
  // gives an empty name.
  EXPECT_EQ(reasoningEffortDisplayName("turbo"), "Turbo");
  EXPECT_EQ(reasoningEffortDisplayName("  "), "");
}

}  // namespace
}  // namespace ondrel
