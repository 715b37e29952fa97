/*
 * Reconciles the effort a feature asks for with what a model accepts, and keeps the per-model
 * efforts in the user defaults. Loading first moves values from retired identifiers to their
 * replacements, using the currently selected models to decide which old value wins, and then
 * filters out what cannot be used. Saving goes through the same load, so a save also stores the
 * migrated and filtered map. Whether a model accepts a level is decided by the model reasoning
 * options, to which levels are passed as raw texts.
 */
#include "ai/core/models/ModelPreferences.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "ai/core/models/AIModelIdentifier.h"
#include "ai/core/models/AntigravityModelDefinition.h"
#include "ai/core/models/ModelReasoningOptions.h"
#include "platform/TextTrimming.h"
#include "platform/UserDefaults.h"
#include "preferences/AppSettings.h"
#include "preferences/SettingsValues.h"

namespace ondrel {
namespace {

bool accepts(std::string_view modelID, ReasoningEffort effort) {
  return supportsReasoningEffort(rawValue(effort), modelID);
}

template <typename Range>
bool contains(const Range& range, std::string_view value) {
  return std::find(range.begin(), range.end(), value) != range.end();
}

// Selected ids of the retired kind first, then every retired id in its own order, once each.
template <typename Range>
std::vector<std::string> migrationCandidates(const std::vector<std::string>& selected,
                                             const Range& retired) {
  std::vector<std::string> candidates;
  for (const auto& id : selected) {
    if (contains(retired, id)) candidates.push_back(id);
  }
  for (const auto& id : retired) candidates.emplace_back(id);
  return platform::uniqueNonBlankStrings(candidates);
}

// An entry the replacement already has wins over all retired ones. Otherwise the first candidate
// with an entry supplies the value, which is why the selected models come first in the candidate
// list. The retired keys are erased in both cases, so a second run finds nothing to move.
void migrateToReplacement(ModelReasoningEffortMap& map, const std::vector<std::string>& selected,
                          const auto& retired, std::string_view replacement, bool mapsGLMEffort) {
  const std::string target(replacement);
  if (!map.contains(target)) {
    for (const auto& candidate : migrationCandidates(selected, retired)) {
      auto it = map.find(candidate);
      if (it == map.end()) continue;
      // Only the first value found is carried over, and inserting into a std::map leaves `it`
      // valid while its value is read.
      map[target] = mapsGLMEffort ? migratedReasoningEffort(it->second, candidate) : it->second;
      break;
    }
  }
  for (const auto& id : retired) map.erase(std::string(id));
}

// Each old name may lead to a different new one, so the loop does not stop at the first hit. An
// old entry is removed even when its value is not carried over. A value moves only if the new
// model accepts it and has no entry yet, so a rejected value leaves room for a later candidate.
void migrateAntigravityNames(ModelReasoningEffortMap& map,
                             const std::vector<std::string>& selected) {
  const auto& legacy = legacyAntigravityModelNames();
  std::vector<std::string> candidates;
  for (const auto& id : selected) {
    if (legacy.contains(id)) candidates.push_back(id);
  }
  for (const auto& [oldName, newName] : legacy) candidates.push_back(oldName);
  for (const auto& oldName : platform::uniqueNonBlankStrings(candidates)) {
    auto it = map.find(oldName);
    if (it == map.end()) continue;
    // The value is copied before the erase, which invalidates `it`.
    const std::string value = it->second;
    map.erase(it);
    const std::string& newName = legacy.find(oldName)->second;
    if (!map.contains(newName) && supportsReasoningEffort(value, newName)) map[newName] = value;
  }
}

void writeMap(platform::UserDefaults& defaults, const ModelReasoningEffortMap& map) {
  settings::writeStringDictionary(defaults, settings::kModelReasoningEfforts, map);
}

}  // namespace

// The order of preference is the stored effort for this model, the requested one, the model's
// default and then the first level it offers. A choice is used only when the model accepts it. The
// early returns hand back the request unchanged where there is no list of levels to check against.
ReasoningEffort supportedReasoningEffort(std::string_view modelID,
                                         const ModelReasoningEffortMap& perModel,
                                         ReasoningEffort requested) {
  if (modelID.empty()) return requested;
  switch (providerForModelID(modelID)) {
    // These providers offer no levels, so a stored value is ignored too: "openrouter:x" with "low"
    // stored and max requested gives max.
    case AIProvider::customOpenAI:
    case AIProvider::openRouter:
    case AIProvider::cloudflareWorkersAI:
    case AIProvider::opencode:
      return requested;
    case AIProvider::gemini: {
      auto row = antigravityModelDefinition(modelID);
      // With fewer than two levels there is nothing to choose between, the same limit
      // supportedReasoningEfforts uses.
      if (!row || row->acpModelIDs.size() < 2) return requested;
      break;
    }
    case AIProvider::googleAPI: {
      std::string_view name = modelID;
      if (name.starts_with(kGoogleModelPrefix)) name.remove_prefix(kGoogleModelPrefix.size());
      if (platform::trimmed(name) != "gemini-3.8-flash") return requested;
      break;
    }
    default:
      break;
  }
  // The key is looked up exactly as given, without trimming, while loadModelReasoningEfforts
  // returns trimmed keys.
  if (auto it = perModel.find(std::string(modelID)); it != perModel.end()) {
    auto stored = parseReasoningEffortText(it->second);
    if (stored && accepts(modelID, *stored)) return *stored;
  }
  if (accepts(modelID, requested)) return requested;
  std::optional<std::string> fallback = defaultReasoningEffort(modelID);
  // "gpt-5.5" asked for max has no default, so its first offered level, none, is returned; a
  // DeepSeek model asked for medium gets its default, high.
  if (!fallback) {
    const auto offered = supportedReasoningEfforts(modelID);
    if (offered.empty()) return requested;
    fallback = offered.front();
  }
  return parseReasoningEffortText(*fallback).value_or(requested);
}

std::string normalizedReasoningEffortRawValue(std::string_view modelID,
                                              const ModelReasoningEffortMap& perModel,
                                              std::string_view effortText) {
  const auto requested = parseReasoningEffortText(effortText).value_or(ReasoningEffort::medium);
  return std::string(rawValue(supportedReasoningEffort(modelID, perModel, requested)));
}

// A missing value reads as the fallback's own text and an unreadable one fails to parse, so both
// end at `fallback`.
ReasoningEffort storedReasoningEffort(const platform::UserDefaults& defaults,
                                      const std::string& key, ReasoningEffort fallback) {
  const std::string stored = settings::readString(defaults, key, std::string(rawValue(fallback)));
  return parseReasoningEffortText(stored).value_or(fallback);
}

std::string storedReasoningEffortRawValue(const platform::UserDefaults& defaults,
                                          const std::string& key, std::string_view fallbackText) {
  const auto fallback = parseReasoningEffortText(fallbackText).value_or(ReasoningEffort::medium);
  return std::string(rawValue(storedReasoningEffort(defaults, key, fallback)));
}

void saveReasoningEffort(platform::UserDefaults& defaults, ReasoningEffort effort,
                         const std::string& key) {
  defaults.set(key, std::string(rawValue(effort)));
}

ModelReasoningEffortMap loadModelReasoningEfforts(platform::UserDefaults& defaults) {
  auto stored = settings::readStringDictionary(defaults, settings::kModelReasoningEfforts);
  if (!stored) return {};
  // The selection is read before the migration because it decides which retired entry is
  // preferred.
  const auto selected = selectedModelIDs(defaults);
  ModelReasoningEffortMap map = *stored;
  migrateToReplacement(map, selected, kRetiredGLMModelIDs, kGLMReplacementModelID, true);
  migrateToReplacement(map, selected, kRetiredDeepSeekModelIDs, kDeepSeekReplacementModelID, false);
  migrateAntigravityNames(map, selected);
  // The migrated map is written, not the filtered `result`, so entries hidden below remain in the
  // store. Comparing first avoids a write on every load.
  if (map != *stored) writeMap(defaults, map);

  ModelReasoningEffortMap result;
  for (const auto& [key, value] : map) {
    std::string id = platform::trimmed(key);
    if (id.empty()) continue;
    auto effort = parseReasoningEffortText(value);
    if (!effort || !accepts(id, *effort)) continue;
    // Two stored keys that trim to the same id collapse into one, and the later accepted one in
    // key order wins.
    result[std::move(id)] = std::string(rawValue(*effort));
  }
  return result;
}

// A blank id or a level the model does not accept leaves the store untouched. Otherwise the whole
// map is rewritten from the loaded one, which drops the entries that loading hid.
void saveModelReasoningEffort(platform::UserDefaults& defaults, ReasoningEffort effort,
                              std::string_view modelID) {
  const std::string id = platform::trimmed(modelID);
  if (id.empty() || !accepts(id, effort)) return;
  auto map = loadModelReasoningEfforts(defaults);
  map[id] = std::string(rawValue(effort));
  writeMap(defaults, map);
}

// The sentinel stands for the last used model and is replaced by it; with none recorded, that
// feature adds nothing. The same id can appear twice when both features select it.
std::vector<std::string> selectedModelIDs(const platform::UserDefaults& defaults) {
  const std::pair<const char*, const char*> pairs[] = {
      {settings::kAssistantSelectedModel, settings::kAssistantLastUsedModel},
      {settings::kInlineAISelectedModel, settings::kInlineAILastUsedModel}};
  std::vector<std::string> result;
  for (const auto& [selectedKey, lastUsedKey] : pairs) {
    auto selected = settings::readOptionalString(defaults, selectedKey);
    if (!selected) continue;
    std::string id = platform::trimmed(*selected);
    if (id.empty()) continue;
    if (id == settings::kLastUsedModelSentinel) {
      id = platform::trimmed(settings::readString(defaults, lastUsedKey));
      if (id.empty()) continue;
    }
    result.push_back(std::move(id));
  }
  return result;
}

// A known level uses its own display name. Other text is trimmed and only its first character is
// raised, so "turbo" becomes "Turbo".
std::string reasoningEffortDisplayName(std::string_view effortText) {
  if (auto effort = parseReasoningEffortText(effortText)) return displayName(*effort);
  const std::string text = platform::trimmed(effortText);
  if (text.empty()) return {};
  auto unicode = icu::UnicodeString::fromUTF8(text);
  const UChar32 first = unicode.char32At(0);
  icu::UnicodeString result(u_toupper(first));
  // The first character may take two UTF-16 units, so the rest starts after its real length rather
  // than at index 1.
  result.append(unicode, U16_LENGTH(first), unicode.length() - U16_LENGTH(first));
  std::string out;
  result.toUTF8String(out);
  return out;
}

}  // namespace ondrel
