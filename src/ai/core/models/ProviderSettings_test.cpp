/*
 * Checks the provider settings helpers against in-memory defaults, which a test fills either
 * through the save helpers or with raw values that imitate stored data. Many tests then store
 * something blank, unknown or of the wrong type, to pin down what a reader falls back to. The GLM
 * tests run the header's templates with a fake credential store that can be made to throw. Steps
 * within a test depend on their order, because later expectations build on what earlier ones left
 * in the same defaults or store.
 */
#include "ai/core/models/ProviderSettings.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ondrel {
namespace {

using platform::DefaultsArray;
using platform::DefaultsDictionary;
using platform::UserDefaults;

// Fits the `Store` parameter of the GLM key helpers. readString returns a plain optional, which
// has no error() member, so readCredential takes its simple branch and failures travel as
// exceptions.
struct FakeCredentialStore {
  std::map<std::string, std::string> items;
  bool failReads = false;
  std::optional<std::string> readString(const std::string& role) const {
    // Checked before the lookup, so a read fails even for a role that is present.
    if (failReads) throw std::runtime_error("keychain unavailable");
    auto it = items.find(role);
    // A missing role gives nullopt, while a stored empty text gives an engaged optional; the key
    // helpers have to skip both.
    if (it == items.end()) return std::nullopt;
    return it->second;
  }
};

CustomOpenAIProviderConfiguration endpoint(std::string id, bool enabled,
                                           std::vector<std::string> models = {}) {
  // Aggregate initialization follows the field order of the struct, so `enabled` goes last
  // although it is the second parameter.
  return {id, "Name " + id, "https://example.invalid/v1", std::move(models), enabled};
}

TEST(ProviderSettingsTest, SwitchesUseTheirDefaultsUnlessABooleanIsStored) {
  auto defaults = UserDefaults::inMemory();
  for (AIProvider provider : kAllAIProviders) {
    // On an empty store these three are expected on and the others off, customOpenAI included,
    // since no endpoint is stored.
    const bool onByDefault = provider == AIProvider::codex || provider == AIProvider::xaiAccount ||
                             provider == AIProvider::gemini;
    EXPECT_EQ(isProviderEnabled(provider, *defaults), onByDefault) << rawValue(provider);
  }
  defaults->set(settings::kCodexAIEnabled, "false");  // a string is not a Boolean
  defaults->set(settings::kDeepSeekAIEnabled, true);
  // The integer 0 must not count as false: the provider keeps its default, which is on.
  defaults->set(settings::kXAIAccountAIEnabled, 0);
  EXPECT_TRUE(isProviderEnabled(AIProvider::codex, *defaults));
  EXPECT_TRUE(isProviderEnabled(AIProvider::deepseek, *defaults));
  EXPECT_TRUE(isProviderEnabled(AIProvider::xaiAccount, *defaults));
}

TEST(ProviderSettingsTest, CustomProviderIsOnWhileAnyEndpointIsEnabled) {
  auto defaults = UserDefaults::inMemory();
  saveCustomOpenAIProviders({endpoint("a", false), endpoint("b", false)}, *defaults);
  EXPECT_FALSE(isProviderEnabled(AIProvider::customOpenAI, *defaults));
  saveCustomOpenAIProviders({endpoint("a", false, {"custom-openai:a:m1"}),
                             endpoint("b", true, {"custom-openai:b:m2", "custom-openai:b:m3"})},
                            *defaults);
  EXPECT_TRUE(isProviderEnabled(AIProvider::customOpenAI, *defaults));
  // Models of the switched-off endpoint "a" are left out, and those of "b" keep their stored
  // order.
  EXPECT_EQ(availableModelIDs(AIProvider::customOpenAI, *defaults),
            (std::vector<std::string>{"custom-openai:b:m2", "custom-openai:b:m3"}));
  // Looking up an endpoint ignores its switch: "a" is disabled here and still found by the id
  // inside the model id.
  EXPECT_EQ(customOpenAIProviderForModelID("custom-openai:a:m1", *defaults)->id, "a");
  EXPECT_EQ(customOpenAIProviderForModelID("custom-openai:zz:m1", *defaults), std::nullopt);
}

TEST(ProviderSettingsTest, CustomEndpointsRoundTripAndUndecodableDataReadsEmpty) {
  auto defaults = UserDefaults::inMemory();
  const std::vector<CustomOpenAIProviderConfiguration> list{
      endpoint("x", true, {"custom-openai:x:m"})};
  saveCustomOpenAIProviders(list, *defaults);
  EXPECT_EQ(loadCustomOpenAIProviders(*defaults), list);

  const std::string wrongType =
      R"([{"id":"x","name":"n","baseURL":"u","models":[],"isEnabled":1}])";
  // The one entry does not decode; it is kept, not read.
  defaults->set(settings::kCustomOpenAIProviders,
                platform::Bytes(wrongType.begin(), wrongType.end()));
  EXPECT_TRUE(loadCustomOpenAIProviders(*defaults).empty());
  // A string in place of the encoded bytes also reads as an empty list.
  defaults->set(settings::kCustomOpenAIProviders, "not data");
  EXPECT_TRUE(loadCustomOpenAIProviders(*defaults).empty());
}

TEST(ProviderSettingsTest, OneUndecodableEndpointHidesNoOtherAndSurvivesSaves) {
  auto defaults = UserDefaults::inMemory();
  // The middle entry has no "isEnabled" but an unfamiliar "enabled" text, so it does not decode,
  // while its neighbours do.
  const std::string stored =
      R"([{"id":"a","name":"A","baseURL":"https://a","models":["custom-openai:a:m"],"isEnabled":true},)"
      R"({"id":"future","name":"F","baseURL":"https://f","models":[],"enabled":"yes"},)"
      R"({"id":"b","name":"B","baseURL":"https://b","models":[],"isEnabled":false}])";
  defaults->set(settings::kCustomOpenAIProviders, platform::Bytes(stored.begin(), stored.end()));
  auto loaded = loadCustomOpenAIProviders(*defaults);
  // ASSERT rather than EXPECT, because the indexing below would run past the end of a shorter
  // list.
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].id, "a");
  EXPECT_EQ(loaded[1].id, "b");
  EXPECT_EQ(customOpenAIProviderForModelID("custom-openai:a:m", *defaults)->name, "A");

  // Editing the readable ones keeps the other entry as it was stored.
  loaded[1].isEnabled = true;
  saveCustomOpenAIProviders(loaded, *defaults);
  EXPECT_EQ(loadCustomOpenAIProviders(*defaults), loaded);
  auto data = defaults->dataValue(settings::kCustomOpenAIProviders).value();
  const std::string text(data.begin(), data.end());
  // Searches for the exact stored text, so field order and the unfamiliar field must both survive
  // the save.
  EXPECT_NE(
      text.find(R"({"id":"future","name":"F","baseURL":"https://f","models":[],"enabled":"yes"})"),
      std::string::npos);
  // Saving an empty list removes the readable entries only: loading then yields nothing, yet the
  // bytes still hold "future".
  saveCustomOpenAIProviders({}, *defaults);
  EXPECT_TRUE(loadCustomOpenAIProviders(*defaults).empty());
  data = defaults->dataValue(settings::kCustomOpenAIProviders).value();
  EXPECT_NE(std::string(data.begin(), data.end()).find("future"), std::string::npos);
}

TEST(ProviderSettingsTest, ModelListsNamespaceDeduplicateAndFallBack) {
  auto defaults = UserDefaults::inMemory();
  EXPECT_EQ(loadOpenRouterAIModels(*defaults),
            std::vector<std::string>{"openrouter:openrouter/auto"});
  // A list of blanks counts as empty, so the single-model key is read next; " meta/llama " is
  // trimmed and prefixed to "openrouter:meta/llama".
  defaults->set(settings::kOpenRouterAIModels, DefaultsArray{" ", "  "});
  defaults->set(settings::kOpenRouterAIModel, " meta/llama ");
  EXPECT_EQ(loadOpenRouterAIModels(*defaults), std::vector<std::string>{"openrouter:meta/llama"});
  // The first two names are equal once trimmed, so three entries give two ids, in order of first
  // appearance.
  defaults->set(settings::kCloudflareWorkersAIModels, DefaultsArray{"@cf/a", " @cf/a ", "@cf/b"});
  EXPECT_EQ(loadCloudflareWorkersAIModels(*defaults),
            (std::vector<std::string>{"cloudflare:@cf/a", "cloudflare:@cf/b"}));
  // The capital letter keeps "Zen" from being recognized, and the plan reads as go. The count
  // below changes with the model catalogue.
  defaults->set(settings::kOpenCodePlan, "Zen");
  EXPECT_EQ(loadOpenCodePlan(*defaults), OpenCodePlan::go);
  EXPECT_EQ(availableModelIDs(AIProvider::opencode, *defaults).size(), 13u);
}

TEST(ProviderSettingsTest, OpenRouterMetadataSaveKeepsOnlyPositiveLimitsAndForgetsOthers) {
  auto defaults = UserDefaults::inMemory();
  // One name is bare and the other prefixed; lookups below swap the forms to show that both lead
  // to the same entry.
  saveOpenRouterModelMetadata({{"a/b", {1000, std::nullopt}}, {"openrouter:c/d", {5, 7}}},
                              *defaults);
  EXPECT_EQ(openRouterModelMetadata("openrouter:a/b", *defaults),
            (AIModelCatalogMetadata{1000, std::nullopt}));
  EXPECT_EQ(openRouterModelMetadata(" c/d ", *defaults), (AIModelCatalogMetadata{5, 7}));

  // A limit of 0 is not kept, which leaves "a/b" with nothing to store, and "c/d" goes because it
  // is not named. The result is an empty dictionary, not a removed key.
  saveOpenRouterModelMetadata({{"a/b", {0, std::nullopt}}}, *defaults);
  EXPECT_EQ(defaults->dictionaryValue(settings::kOpenRouterAIModelMetadata), DefaultsDictionary{});
  EXPECT_EQ(openRouterModelMetadata("c/d", *defaults), std::nullopt);

  defaults->set(
      settings::kOpenRouterAIModelMetadata,
      DefaultsDictionary{{"openrouter:x", DefaultsDictionary{{"contextLimitTokens", "9"}}}});
  // The limit was stored as the text "9", which is not read as a number.
  EXPECT_EQ(openRouterModelMetadata("x", *defaults), std::nullopt);
}

TEST(ProviderSettingsTest, ToolCallingSupportIsUnknownUnlessEveryValueIsBoolean) {
  auto defaults = UserDefaults::inMemory();
  EXPECT_EQ(openRouterToolCallingSupport("x", *defaults), std::nullopt);
  saveOpenRouterToolCallingSupport({{"x", true}, {"  ", false}}, *defaults);
  EXPECT_EQ(openRouterToolCallingSupport("openrouter:x", *defaults), true);
  // One integer makes the whole dictionary unusable, so "x" becomes unknown even though its own
  // value is a Boolean.
  defaults->set(settings::kOpenRouterAIToolCallingSupport,
                DefaultsDictionary{{"openrouter:x", true}, {"openrouter:y", 1}});
  EXPECT_EQ(openRouterToolCallingSupport("x", *defaults), std::nullopt);
}

TEST(ProviderSettingsTest, WebSearchBackendsSkipUnknownEntriesAndRejectWrongTypes) {
  auto defaults = UserDefaults::inMemory();
  // Provider names are case-sensitive, so "openrouter" is unknown, as is the backend "bogus". Each
  // drops only its own entry, leaving one.
  defaults->set(
      settings::kAssistantWebSearchBackends,
      DefaultsDictionary{
          {"openRouter", "providerNative"}, {"openrouter", "providerNative"}, {"codex", "bogus"}});
  EXPECT_EQ(loadAssistantWebSearchBackends(*defaults),
            (std::map<AIProvider, AIWebSearchBackend>{
                {AIProvider::openRouter, AIWebSearchBackend::providerNative}}));
  // Saving one provider's choice keeps the others: openRouter plus codex makes two.
  saveAssistantWebSearchBackend(AIWebSearchBackend::ondrelExtension, AIProvider::codex, *defaults);
  EXPECT_EQ(loadAssistantWebSearchBackends(*defaults).size(), 2u);

  // Unlike an unknown text, a value that is not a text voids the whole map, including the valid
  // openRouter entry.
  defaults->set(settings::kAssistantWebSearchBackends,
                DefaultsDictionary{{"openRouter", "providerNative"}, {"codex", 3}});
  EXPECT_TRUE(loadAssistantWebSearchBackends(*defaults).empty());
}

TEST(ProviderSettingsTest, GLMKeyPrefersCurrentRoleThenTheRegionsOwn) {
  FakeCredentialStore store;
  store.items = {{"zaiCodingPlanGlobalAPIKey", "g"}, {"zaiCodingPlanChinaAPIKey", "c"}};
  EXPECT_EQ(loadZAICodingPlanAPIKey(ZAICodingPlanRegion::china, store), "c");
  // Without a region the global role is tried before the China one, since an empty optional does
  // not equal china.
  EXPECT_EQ(loadZAICodingPlanAPIKey(std::nullopt, store), "g");
  store.items["zaiCodingPlanAPIKey"] = "";
  EXPECT_EQ(loadZAICodingPlanAPIKey(ZAICodingPlanRegion::global, store), "g");
  // The current role wins over both regional keys, and its text comes back untrimmed.
  store.items["zaiCodingPlanAPIKey"] = " k ";
  EXPECT_EQ(loadZAICodingPlanAPIKey(ZAICodingPlanRegion::china, store), " k ");
  store.failReads = true;
  EXPECT_THROW(loadZAICodingPlanAPIKey(std::nullopt, store), std::runtime_error);
}

TEST(ProviderSettingsTest, GLMRegionIsInferredFromRegionalKeysThenLocale) {
  auto defaults = UserDefaults::inMemory();
  FakeCredentialStore store;
  EXPECT_EQ(resolveZAICodingPlanRegion(*defaults, "DE", store), ZAICodingPlanRegion::global);
  // A guess from the locale is not stored, so the next call can still answer differently for "CN".
  EXPECT_FALSE(defaults->hasStoredValue(settings::kZAICodingPlanRegion));
  EXPECT_EQ(resolveZAICodingPlanRegion(*defaults, "CN", store), ZAICodingPlanRegion::china);
  EXPECT_FALSE(defaults->hasStoredValue(settings::kZAICodingPlanRegion));

  // An existing regional key outweighs the locale "DE", and the region it implies is written back
  // as raw text.
  store.items = {{"zaiCodingPlanChinaAPIKey", "c"}};
  EXPECT_EQ(resolveZAICodingPlanRegion(*defaults, "DE", store), ZAICodingPlanRegion::china);
  EXPECT_EQ(defaults->stringValue(settings::kZAICodingPlanRegion), "china");
}

}  // namespace
}  // namespace ondrel
