/*
 * Decides from a model identifier which reasoning levels it offers and which one it starts with.
 * The identifier is first mapped to a provider, then stripped of that provider's prefix, and the
 * bare name is matched against short built-in lists. The offered list is the base of the other
 * checks: a model has options when the list is not empty, and it accepts a level when the list
 * contains it. Defaults come from a separate switch, so a change to one must be matched in the
 * other to keep each default among the offered levels.
 */
#include "ai/core/models/ModelReasoningOptions.h"

#include <algorithm>

#include "ai/core/models/AIModelIdentifier.h"
#include "ai/core/models/AntigravityModelDefinition.h"
#include "platform/TextTrimming.h"

namespace ondrel {
namespace {

bool isOneOf(std::string_view value, std::initializer_list<std::string_view> options) {
  return std::find(options.begin(), options.end(), value) != options.end();
}

// The name the per-family rules look at: prefix removed (when present), trimmed.
std::string familyName(std::string_view modelID, AIProvider provider) {
  std::string_view prefix;
  switch (provider) {
    case AIProvider::openAIAPI:
      prefix = kOpenAIModelPrefix;
      break;
    case AIProvider::googleAPI:
      prefix = kGoogleModelPrefix;
      break;
    case AIProvider::zaiCodingPlan:
      prefix = kZAIModelPrefix;
      break;
    case AIProvider::deepseek:
      prefix = kDeepSeekModelPrefix;
      break;
    // The other providers have no prefix to remove here, so their identifier is only trimmed.
    default:
      break;
  }
  if (!prefix.empty() && modelID.starts_with(prefix)) modelID.remove_prefix(prefix.size());
  return platform::trimmed(modelID);
}

// This list is narrower than the one for "max": "gpt-5.6-sol" offers max but has no default.
bool isOpenAIMediumDefaultName(std::string_view name) {
  return isOneOf(name, {"gpt-6-astra", "gpt-6.1-sol", "gpt-6.1-terra", "gpt-6-sol", "gpt-6-luna"});
}

}  // namespace

// Names match exactly, including case. An unlisted name, even a known one in capitals, gets the
// last list, which has "none" but not "max".
std::vector<std::string> openAIReasoningEfforts(std::string_view name) {
  if (isOneOf(name, {"gpt-6-astra", "gpt-6.1-sol"}))
    return {"low", "medium", "high", "xhigh", "max"};
  if (isOneOf(name, {"gpt-6.1-terra", "gpt-6-sol", "gpt-6-luna", "gpt-5.6-sol", "gpt-5.6-terra",
                     "gpt-5.6-luna"})) {
    return {"none", "low", "medium", "high", "xhigh", "max"};
  }
  return {"none", "low", "medium", "high", "xhigh"};
}

std::vector<std::string> grokReasoningEfforts(std::string_view modelID) {
  // The whole identifier is normalized first, so "GROK-4.7" also gets "xhigh".
  if (isOneOf(platform::normalizedToken(modelID), {"grok-4.7", "grok-4.6"})) {
    return {"low", "medium", "high", "xhigh"};
  }
  return {"low", "medium", "high"};
}

std::vector<std::string> zaiReasoningEfforts(std::string_view name) {
  if (isOneOf(name, {"glm-5.3", "glm-5.3-flash"})) return {"low", "high", "max"};
  if (name == "glm-5.2") return {"none", "high", "xhigh"};
  return {"none", "high"};
}

// An empty list means there is no choice to show, which covers blank identifiers as well as models
// whose levels are not known here.
std::vector<std::string> supportedReasoningEfforts(std::string_view modelID) {
  if (platform::isBlank(modelID)) return {};
  const AIProvider provider = providerForModelID(modelID);
  switch (provider) {
    case AIProvider::codex:
    case AIProvider::openAIAPI:
      return openAIReasoningEfforts(familyName(modelID, provider));
    case AIProvider::xaiAccount:
      return grokReasoningEfforts(modelID);
    case AIProvider::gemini: {
      auto row = antigravityModelDefinition(modelID);
      // A row with a single level leaves nothing to choose, so it counts as having no options.
      if (!row || row->acpModelIDs.size() < 2) return {};
      return row->supportedEfforts();
    }
    case AIProvider::googleAPI:
      if (familyName(modelID, provider) == "gemini-3.8-flash") return {"low", "medium", "high"};
      return {};
    case AIProvider::zaiCodingPlan:
      return zaiReasoningEfforts(familyName(modelID, provider));
    case AIProvider::deepseek:
      // All models of this provider share one list, whatever their name, and "medium" is not in
      // it.
      return {"none", "low", "high", "max"};
    // The model name behind these providers is not examined: "opencode:glm-5.3" offers nothing,
    // although "zai:glm-5.3" has three levels.
    case AIProvider::customOpenAI:
    case AIProvider::openRouter:
    case AIProvider::cloudflareWorkersAI:
    case AIProvider::opencode:
      return {};
  }
  return {};
}

bool modelHasReasoningOptions(std::string_view modelID) {
  return !supportedReasoningEfforts(modelID).empty();
}

// Only the effort text is normalized, since the offered levels are already lower case. With an
// empty list the answer is false for every text.
bool supportsReasoningEffort(std::string_view effortText, std::string_view modelID) {
  const auto offered = supportedReasoningEfforts(modelID);
  return std::find(offered.begin(), offered.end(), platform::normalizedToken(effortText)) !=
         offered.end();
}

// No value means that the model has no preferred start level, not that it has no levels: "gpt-5.5"
// offers five and still returns none. A caller then needs its own fallback, as
// supportedReasoningEffort has with the first offered level.
std::optional<std::string> defaultReasoningEffort(std::string_view modelID) {
  if (platform::isBlank(modelID)) return std::nullopt;
  const AIProvider provider = providerForModelID(modelID);
  switch (provider) {
    case AIProvider::codex:
    case AIProvider::openAIAPI:
      if (isOpenAIMediumDefaultName(familyName(modelID, provider))) return "medium";
      return std::nullopt;
    case AIProvider::xaiAccount:
      return "medium";
    case AIProvider::gemini: {
      auto row = antigravityModelDefinition(modelID);
      // The default is given only if the row has an entry for it, so a row without one cannot name
      // a level it lacks.
      if (row && row->acpModelIDs.contains(row->defaultReasoningEffort)) {
        return std::string(rawValue(row->defaultReasoningEffort));
      }
      return std::nullopt;
    }
    case AIProvider::googleAPI:
      if (familyName(modelID, provider) == "gemini-3.8-flash") return "medium";
      return std::nullopt;
    case AIProvider::zaiCodingPlan:
      // These two names offer "max" and start there; the remaining names, such as "glm-5.2", start
      // at "high", which both of their lists contain.
      if (isOneOf(familyName(modelID, provider), {"glm-5.3", "glm-5.3-flash"})) return "max";
      return "high";
    case AIProvider::deepseek:
      return "high";
    case AIProvider::customOpenAI:
    case AIProvider::openRouter:
    case AIProvider::cloudflareWorkersAI:
    case AIProvider::opencode:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace ondrel
