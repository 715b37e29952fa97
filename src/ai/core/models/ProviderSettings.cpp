/*
 * Reads and writes the provider settings kept in the user defaults: enabled flags, model lists,
 * custom endpoints, catalogue metadata, plan, region and web search choices. Nothing is cached, so
 * each call works on the current store. Stored data is treated as possibly malformed, and readers
 * fall back to a default, skip an entry or return no value. Savers of a whole table replace the
 * stored one, while the savers of custom providers and search backends first read back what has to
 * be kept. Model identifiers are brought to their prefixed form before they are stored or looked
 * up, so both sides use the same keys.
 */
#include "ai/core/models/ProviderSettings.h"

#include <nlohmann/json.hpp>

#include "ai/core/models/AIModelIdentifier.h"
#include "platform/TextTrimming.h"
#include "preferences/SettingsValues.h"

namespace ondrel {
namespace {

using platform::DefaultsDictionary;
using platform::DefaultsValue;
using platform::UserDefaults;

// Both names are used when saving and when reading the metadata, so changing one makes limits that
// are already stored unreadable.
constexpr std::string_view kContextLimitTokensKey = "contextLimitTokens";
constexpr std::string_view kMaxOutputTokensKey = "maxOutputTokens";

// Applies only while no flag is stored; a stored flag takes precedence.
bool isOnByDefault(AIProvider provider) {
  return provider == AIProvider::codex || provider == AIProvider::xaiAccount ||
         provider == AIProvider::gemini;
}

// Decoding is all or nothing: the five fields must be present with the right type, and nothing is
// filled in. An entry that fails is not lost, because the caller keeps its original JSON.
std::optional<CustomOpenAIProviderConfiguration> decodeConfiguration(
    const nlohmann::ordered_json& item) {
  if (!item.is_object()) return std::nullopt;
  // Returns a pointer into `item`, or null when the field is missing or is not text, so it must
  // not outlive `item`.
  auto text = [&](const char* key) -> const nlohmann::ordered_json* {
    auto it = item.find(key);
    return it != item.end() && it->is_string() ? &*it : nullptr;
  };
  const auto* id = text("id");
  const auto* name = text("name");
  const auto* baseURL = text("baseURL");
  const auto models = item.find("models");
  const auto isEnabled = item.find("isEnabled");
  if (!id || !name || !baseURL || models == item.end() || !models->is_array() ||
      isEnabled == item.end() || !isEnabled->is_boolean()) {
    return std::nullopt;
  }
  CustomOpenAIProviderConfiguration configuration{id->get<std::string>(),
                                                  name->get<std::string>(),
                                                  baseURL->get<std::string>(),
                                                  {},
                                                  isEnabled->get<bool>()};
  for (const auto& model : *models) {
    // One model that is not text rejects the whole entry, since dropping just that model would
    // lose it at the next save.
    if (!model.is_string()) return std::nullopt;
    configuration.models.push_back(model.get<std::string>());
  }
  return configuration;
}

// The stored list, element by element: one entry that does not decode (written by a newer or a
// damaged build) must not hide the others, and is carried along unchanged by every save so that
// its endpoint and keychain item are not orphaned.
struct StoredConfigurations {
  std::vector<CustomOpenAIProviderConfiguration> decoded;
  std::vector<nlohmann::ordered_json> undecodable;
};

StoredConfigurations storedConfigurations(const UserDefaults& defaults) {
  StoredConfigurations stored;
  auto data = defaults.dataValue(settings::kCustomOpenAIProviders);
  if (!data) return stored;
  // With exceptions turned off, broken JSON yields a discarded value. That is not an array, so the
  // next check returns empty lists.
  const auto json = nlohmann::ordered_json::parse(data->begin(), data->end(), nullptr, false);
  if (!json.is_array()) return stored;
  for (const auto& item : json) {
    if (auto configuration = decodeConfiguration(item)) {
      stored.decoded.push_back(std::move(*configuration));
    } else {
      // The raw item is kept with its unknown fields and key order, ready to be written back.
      stored.undecodable.push_back(item);
    }
  }
  return stored;
}

// Tries the stored list, then the older single-model setting, then the built-in default, so the
// result is never empty. `builtInDefault` is returned as it stands and must already carry the
// prefix.
std::vector<std::string> loadModelList(const UserDefaults& defaults, const char* listKey,
                                       const char* retiredKey, std::string_view prefix,
                                       std::string_view builtInDefault) {
  std::vector<std::string> namespaced;
  for (const auto& id :
       settings::readStringArray(defaults, listKey).value_or(std::vector<std::string>{})) {
    namespaced.push_back(namespacedModelID(id, prefix));
  }
  // Duplicates are removed after namespacing, so two stored spellings that lead to the same id
  // appear once. A list with only blank entries counts as empty and moves on to the older setting.
  auto unique = platform::uniqueNonBlankStrings(namespaced);
  if (!unique.empty()) return unique;
  if (auto retired = settings::readOptionalString(defaults, retiredKey)) {
    std::string id = namespacedModelID(*retired, prefix);
    if (!id.empty()) return {id};
  }
  return {std::string(builtInDefault)};
}

// Treats a missing dictionary as an empty one, so the savers can compare without a separate case.
DefaultsDictionary storedDictionaryOrEmpty(const UserDefaults& defaults, const char* key) {
  return defaults.dictionaryValue(key).value_or(DefaultsDictionary{});
}

}  // namespace

std::optional<std::string_view> providerEnabledKey(AIProvider provider) {
  switch (provider) {
    case AIProvider::codex:
      return settings::kCodexAIEnabled;
    case AIProvider::openAIAPI:
      return settings::kOpenAIAPIEnabled;
    case AIProvider::customOpenAI:
      // There is no single switch for custom providers, because each configuration carries its own
      // flag.
      return std::nullopt;
    case AIProvider::xaiAccount:
      return settings::kXAIAccountAIEnabled;
    case AIProvider::gemini:
      return settings::kGeminiAIEnabled;
    case AIProvider::googleAPI:
      return settings::kGoogleAIEnabled;
    case AIProvider::openRouter:
      return settings::kOpenRouterAIEnabled;
    case AIProvider::cloudflareWorkersAI:
      return settings::kCloudflareWorkersAIEnabled;
    case AIProvider::zaiCodingPlan:
      return settings::kZAICodingPlanEnabled;
    case AIProvider::deepseek:
      return settings::kDeepSeekAIEnabled;
    case AIProvider::opencode:
      return settings::kOpenCodeEnabled;
  }
  return std::nullopt;
}

// Custom providers count as enabled when at least one configuration is. The others read their
// stored flag and use the built-in default when there is none.
bool isProviderEnabled(AIProvider provider, const UserDefaults& defaults) {
  if (provider == AIProvider::customOpenAI) {
    for (const auto& configuration : loadCustomOpenAIProviders(defaults)) {
      if (configuration.isEnabled) return true;
    }
    return false;
  }
  // The key is dereferenced without a check, which relies on the custom case having returned
  // above. A new provider without a key needs its own branch before this line.
  return settings::readBool(defaults, std::string(*providerEnabledKey(provider)),
                            isOnByDefault(provider));
}

// Gives the models that can be offered for a provider, without asking whether the provider itself
// is enabled. Only custom configurations are filtered by their flag.
std::vector<std::string> availableModelIDs(AIProvider provider, const UserDefaults& defaults) {
  switch (provider) {
    case AIProvider::openRouter:
      return loadOpenRouterAIModels(defaults);
    case AIProvider::cloudflareWorkersAI:
      return loadCloudflareWorkersAIModels(defaults);
    case AIProvider::opencode:
      return modelIDs(loadOpenCodePlan(defaults));
    case AIProvider::customOpenAI: {
      // Models are joined in configuration order and duplicates are not removed.
      std::vector<std::string> models;
      for (const auto& configuration : loadCustomOpenAIProviders(defaults)) {
        if (!configuration.isEnabled) continue;
        models.insert(models.end(), configuration.models.begin(), configuration.models.end());
      }
      return models;
    }
    default:
      return modelIDs(provider);
  }
}

std::string openRouterModelName(std::string_view modelID) {
  return namespacedModelID(modelID, kOpenRouterModelPrefix);
}

std::string cloudflareModelName(std::string_view modelID) {
  return namespacedModelID(modelID, kCloudflareModelPrefix);
}

// Entries that could not be decoded are left out here. A caller can still pass this list back to
// the saver, which fetches them from the store again.
std::vector<CustomOpenAIProviderConfiguration> loadCustomOpenAIProviders(
    const UserDefaults& defaults) {
  return storedConfigurations(defaults).decoded;
}

// Replaces the decodable entries with `providers`, so a configuration missing from the list is
// deleted. Entries that do not decode cannot be removed this way.
void saveCustomOpenAIProviders(const std::vector<CustomOpenAIProviderConfiguration>& providers,
                               UserDefaults& defaults) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& configuration : providers) {
    // The field names and types must match what decodeConfiguration requires, or the entry would
    // come back as undecodable.
    array.push_back({{"id", configuration.id},
                     {"name", configuration.name},
                     {"baseURL", configuration.baseURL},
                     {"models", configuration.models},
                     {"isEnabled", configuration.isEnabled}});
  }
  // The old entries are read from the store before it is overwritten below. They are appended
  // last, so they move behind the given providers whatever their earlier position.
  for (const auto& kept : storedConfigurations(defaults).undecodable) array.push_back(kept);
  std::string text;
  try {
    text = array.dump();
  } catch (const nlohmann::json::exception&) {
    // Text that is not UTF-8 cannot be encoded; leave no half-written list behind.
    defaults.remove(settings::kCustomOpenAIProviders);
    return;
  }
  defaults.set(settings::kCustomOpenAIProviders, platform::Bytes(text.begin(), text.end()));
}

// The parts are joined as prefix, configuration id, colon and model name, as in
// "custom-openai:abc:gpt-6-sol". A blank model name gives an empty result rather than an id
// without a model.
std::string customOpenAIModelID(std::string_view modelName, std::string_view configurationID) {
  const std::string model = platform::trimmed(modelName);
  if (model.empty()) return {};
  return std::string(kCustomOpenAIModelPrefix) + std::string(configurationID) + ":" + model;
}

// The configuration is found even when it is disabled, so a caller that cares has to check its
// flag. The first match wins, and a copy is returned because the loaded list ends with this call.
std::optional<CustomOpenAIProviderConfiguration> customOpenAIProviderForModelID(
    std::string_view modelID, const UserDefaults& defaults) {
  const auto id = customProviderID(modelID);
  if (!id) return std::nullopt;
  for (auto& configuration : loadCustomOpenAIProviders(defaults)) {
    if (configuration.id == *id) return configuration;
  }
  return std::nullopt;
}

std::vector<std::string> loadOpenRouterAIModels(const UserDefaults& defaults) {
  return loadModelList(defaults, settings::kOpenRouterAIModels, settings::kOpenRouterAIModel,
                       kOpenRouterModelPrefix, "openrouter:openrouter/auto");
}

std::vector<std::string> loadCloudflareWorkersAIModels(const UserDefaults& defaults) {
  return loadModelList(defaults, settings::kCloudflareWorkersAIModels,
                       settings::kCloudflareWorkersAIModel, kCloudflareModelPrefix,
                       "cloudflare:google/gemini-3.7-flash");
}

std::string loadCloudflareWorkersAIAccountID(const UserDefaults& defaults) {
  return platform::trimmed(settings::readString(defaults, settings::kCloudflareWorkersAIAccountID));
}

// No value means that nothing usable is stored for the model. A limit absent from the entry stays
// unset in the result, so callers must check each one.
std::optional<AIModelCatalogMetadata> openRouterModelMetadata(std::string_view modelID,
                                                              const UserDefaults& defaults) {
  const std::string id = openRouterModelName(modelID);
  if (id.empty()) return std::nullopt;
  auto dictionary = defaults.dictionaryValue(settings::kOpenRouterAIModelMetadata);
  if (!dictionary) return std::nullopt;
  auto entry = dictionary->find(id);
  if (entry == dictionary->end()) return std::nullopt;
  const auto* limits = std::get_if<DefaultsDictionary>(&entry->second.value);
  if (!limits) return std::nullopt;
  AIModelCatalogMetadata metadata;
  for (const auto& [key, value] : *limits) {
    const auto* number = std::get_if<std::int64_t>(&value.value);
    // One value that is not an integer rejects the whole entry, even under a key that is not used
    // here. Integer values under other keys are ignored.
    if (!number) return std::nullopt;
    if (key == kContextLimitTokensKey) metadata.contextLimitTokens = *number;
    if (key == kMaxOutputTokensKey) metadata.maxOutputTokens = *number;
  }
  return metadata;
}

// The given entries replace the whole table, so models not listed lose their limits. When two
// entries lead to the same id, the later one wins.
void saveOpenRouterModelMetadata(
    const std::vector<std::pair<std::string, AIModelCatalogMetadata>>& entries,
    UserDefaults& defaults) {
  DefaultsDictionary next;
  for (const auto& [modelID, metadata] : entries) {
    const std::string id = openRouterModelName(modelID);
    if (id.empty()) continue;
    DefaultsDictionary limits;
    // Limits below 1 are treated as unknown. A context limit of 0 with an output limit of 8192
    // stores only the output limit.
    if (metadata.contextLimitTokens && *metadata.contextLimitTokens >= 1) {
      limits.emplace(kContextLimitTokensKey, *metadata.contextLimitTokens);
    }
    if (metadata.maxOutputTokens && *metadata.maxOutputTokens >= 1) {
      limits.emplace(kMaxOutputTokensKey, *metadata.maxOutputTokens);
    }
    // An entry without a usable limit is left out, so it does not replace an earlier one for the
    // same id.
    if (limits.empty()) continue;
    next.insert_or_assign(id, std::move(limits));
  }
  // An unchanged table is not written again. An empty table compared with a missing setting also
  // counts as unchanged.
  if (next == storedDictionaryOrEmpty(defaults, settings::kOpenRouterAIModelMetadata)) return;
  defaults.set(settings::kOpenRouterAIModelMetadata, std::move(next));
}

// The answer has three states: a stored true or false, or no value when the support is unknown,
// which callers should not read as false.
std::optional<bool> openRouterToolCallingSupport(std::string_view modelID,
                                                 const UserDefaults& defaults) {
  const std::string id = openRouterModelName(modelID);
  if (id.empty()) return std::nullopt;
  auto flags = settings::readBoolDictionary(defaults, settings::kOpenRouterAIToolCallingSupport);
  if (!flags) return std::nullopt;
  if (auto it = flags->find(id); it != flags->end()) return it->second;
  return std::nullopt;
}

// Like the metadata, the flags are replaced as a whole. A false flag is stored too, because
// leaving it out would turn "not supported" into "unknown".
void saveOpenRouterToolCallingSupport(const std::vector<std::pair<std::string, bool>>& entries,
                                      UserDefaults& defaults) {
  DefaultsDictionary next;
  for (const auto& [modelID, supported] : entries) {
    const std::string id = openRouterModelName(modelID);
    if (!id.empty()) next.insert_or_assign(id, supported);
  }
  if (next == storedDictionaryOrEmpty(defaults, settings::kOpenRouterAIToolCallingSupport)) return;
  defaults.set(settings::kOpenRouterAIToolCallingSupport, std::move(next));
}

// Only the exact text "zen" selects that plan; a missing or unknown value means go.
OpenCodePlan loadOpenCodePlan(const UserDefaults& defaults) {
  return settings::readString(defaults, settings::kOpenCodePlan) == "zen" ? OpenCodePlan::zen
                                                                          : OpenCodePlan::go;
}

// A stored region that can be read wins over the locale. Otherwise the exact code "CN" selects
// China, and any other code, including an empty one, selects global.
ZAICodingPlanRegion defaultZAICodingPlanRegion(const UserDefaults& defaults,
                                               std::string_view localeRegionCode) {
  if (auto stored = defaults.stringValue(settings::kZAICodingPlanRegion)) {
    if (auto region = zaiCodingPlanRegionFromRawValue(*stored)) return *region;
  }
  return localeRegionCode == "CN" ? ZAICodingPlanRegion::china : ZAICodingPlanRegion::global;
}

std::map<AIProvider, AIWebSearchBackend> loadAssistantWebSearchBackends(
    const UserDefaults& defaults) {
  std::map<AIProvider, AIWebSearchBackend> result;
  auto stored = settings::readStringDictionary(defaults, settings::kAssistantWebSearchBackends);
  if (!stored) return result;
  for (const auto& [providerName, backendName] : *stored) {
    auto provider = aiProviderFromRawValue(providerName);
    auto backend = aiWebSearchBackendFromRawValue(backendName);
    // A pair is used only when both names are recognized, so one unknown name does not affect the
    // other pairs.
    if (provider && backend) result.emplace(*provider, *backend);
  }
  return result;
}

// Changes one provider and keeps the other recognized choices by loading them first. The stored
// dictionary is then rewritten from that map, so pairs the loader skipped are not carried along.
void saveAssistantWebSearchBackend(AIWebSearchBackend backend, AIProvider provider,
                                   UserDefaults& defaults) {
  auto backends = loadAssistantWebSearchBackends(defaults);
  backends.insert_or_assign(provider, backend);
  std::map<std::string, std::string> stored;
  for (const auto& [key, value] : backends) {
    stored.emplace(std::string(rawValue(key)), std::string(rawValue(value)));
  }
  settings::writeStringDictionary(defaults, settings::kAssistantWebSearchBackends, stored);
}

}  // namespace ondrel
