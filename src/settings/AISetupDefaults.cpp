/*
 * Settles three models (assistant, inline, chat title) and then a reasoning effort for each,
 * reading and writing one defaults store. A stored model ID goes through migratedModelID and is
 * replaced when it is not among the IDs the account offers. The efforts come last because each is
 * fitted to the model chosen just before. An empty list of available models ends the run before
 * its first write.
 */
#include "settings/AISetupDefaults.h"

#include <algorithm>

#include "ai/core/models/AIModelIdentifier.h"
#include "ai/core/models/AIProvider.h"
#include "ai/core/models/ModelPreferences.h"
#include "preferences/AppSettings.h"

namespace ondrel {

namespace {
bool contains(const std::vector<std::string>& ids, std::string_view id) {
  return std::ranges::find(ids, id) != ids.end();
}

// The stored effort when the model takes it as it is, else the fallback limited to the model.
std::string effortFor(platform::UserDefaults& defaults, const char* key, const std::string& model,
                      const ModelReasoningEffortMap& perModel, std::string_view fallback) {
  if (const auto stored = defaults.stringValue(key)) {
    // A stored effort counts as supported when normalising returns it unchanged. The test shows
    // this: "none" on gpt-6.1-sol comes back different, so the fallback "medium" is used.
    if (normalizedReasoningEffortRawValue(model, perModel, *stored) == *stored) return *stored;
  }
  return normalizedReasoningEffortRawValue(model, perModel, fallback);
}
}  // namespace

void applyDefaultModelSelections(const AIProviderAvailability& availability,
                                 platform::UserDefaults& defaults) {
  using namespace settings;
  const auto available = availability.availableModelIDs();
  if (available.empty()) return;
  const auto keeps = [&](const std::string& id) {
    return id == kLastUsedModelSentinel || contains(available, id);
  };

  std::string assistant =
      migratedModelID(defaults.stringValue(kAssistantSelectedModel).value_or(""));
  if (!keeps(assistant)) {
    // The provider of the first available model decides which default is tried. If that default is
    // not available itself, the first available model is taken.
    const std::string preferred(defaultModelID(providerForModelID(available.front())));
    assistant = contains(available, preferred) ? preferred : available.front();
  }
  defaults.set(kAssistantSelectedModel, assistant);

  const std::string inlineFallback = contains(available, kDefaultAutoChatTitleModel)
                                         ? std::string(kDefaultAutoChatTitleModel)
                                         : available.front();
  std::string inlineModel =
      migratedModelID(defaults.stringValue(kInlineAISelectedModel).value_or(""));
  if (!keeps(inlineModel)) inlineModel = inlineFallback;
  defaults.set(kInlineAISelectedModel, inlineModel);

  const auto lightweight = availability.lightweightModelIDs();
  std::string title =
      defaults.stringValue(kAutoChatTitleModel).value_or(std::string(kDefaultAutoChatTitleModel));
  // The title key is written only when migration or the small-model check changes it, so a fresh
  // setup whose default passes leaves the key absent. The effort is stored either way.
  if (!lightweight.empty()) {
    const std::string migrated = migratedModelID(title);
    if (migrated != title) defaults.set(kAutoChatTitleModel, migrated);
    title = migrated;
    if (std::ranges::none_of(lightweight,
                             [&](const auto& entry) { return entry.second == title; })) {
      title = lightweight.front().second;
      defaults.set(kAutoChatTitleModel, title);
    }
  }

  const auto perModel = loadModelReasoningEfforts(defaults);
  defaults.set(kAssistantReasoningEffort,
               effortFor(defaults, kAssistantReasoningEffort, assistant, perModel, "medium"));
  defaults.set(kInlineAIReasoningEffort,
               effortFor(defaults, kInlineAIReasoningEffort, inlineModel, perModel, "medium"));
  defaults.set(kAutoChatTitleReasoningEffort,
               effortFor(defaults, kAutoChatTitleReasoningEffort, title, perModel, "low"));
}

}  // namespace ondrel
