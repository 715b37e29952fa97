/*
 * Decides per provider, and for some by model name, which extras a chat turn may use. Most answers
 * are fixed switches; OpenRouter and custom endpoints depend on what the user defaults hold at the
 * time of the call. Providers a switch does not list get false, so a new provider starts without
 * these abilities until it is added. Names are compared after the provider's prefix and the
 * surrounding blanks are removed.
 */
#include "ai/core/models/AIProviderCapabilities.h"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "ai/core/models/AIModelIdentifier.h"
#include "ai/core/models/ProviderSettings.h"
#include "platform/TextTrimming.h"

namespace ondrel {
namespace {

std::string modelNameWithout(std::string_view modelID, std::string_view prefix) {
  if (modelID.starts_with(prefix)) modelID.remove_prefix(prefix.size());
  return platform::trimmed(modelID);
}

bool isAmong(std::string_view value, std::initializer_list<std::string_view> options) {
  return std::find(options.begin(), options.end(), value) != options.end();
}

// Shared by web search and web fetch, so for OpenRouter the two always agree.
bool openRouterSearchesItself(std::string_view modelID, const platform::UserDefaults& defaults) {
  // The condition asks whether a flag is stored, not whether it is true: a stored false ends the
  // matter, even for the auto router. Only without a flag does the auto router count as able.
  if (auto flag = openRouterToolCallingSupport(modelID, defaults)) return *flag;
  return openRouterModelName(modelID) == "openrouter:openrouter/auto";
}

}  // namespace

bool supportsGeneratedImages(AIProvider provider) {
  return provider == AIProvider::codex || provider == AIProvider::xaiAccount;
}

bool supportsNativeWebSearch(AIProvider provider, std::string_view modelID,
                             const platform::UserDefaults& defaults) {
  switch (provider) {
    case AIProvider::codex:
    case AIProvider::xaiAccount:
    case AIProvider::gemini:
    case AIProvider::googleAPI:
    case AIProvider::deepseek:
      return true;
    case AIProvider::openRouter:
      return openRouterSearchesItself(modelID, defaults);
    default:
      return false;
  }
}

bool supportsNativeWebFetch(AIProvider provider, std::string_view modelID,
                            const platform::UserDefaults& defaults) {
  return provider == AIProvider::openRouter && openRouterSearchesItself(modelID, defaults);
}

// The provider comes from the caller, who has to pass the one that serves `modelID`; the prefix
// stripping below relies on that match.
bool supportsLocalNotesQuery(AIProvider provider, std::string_view modelID,
                             const platform::UserDefaults& defaults) {
  switch (provider) {
    case AIProvider::codex:
    case AIProvider::openAIAPI:
    case AIProvider::xaiAccount:
    case AIProvider::opencode:
      return true;
    case AIProvider::customOpenAI: {
      // Both are needed: a configuration that matches the identifier, and its enabled switch.
      auto configuration = customOpenAIProviderForModelID(modelID, defaults);
      return configuration && configuration->isEnabled;
    }
    case AIProvider::openRouter:
      // No stored flag means no here, also for the auto router, unlike the web search rule above.
      return openRouterToolCallingSupport(modelID, defaults).value_or(false);
    case AIProvider::zaiCodingPlan:
      // Goes by the name's beginning, so a GLM model missing from the built-in list qualifies too.
      return modelNameWithout(modelID, kZAIModelPrefix).starts_with("glm-");
    case AIProvider::deepseek:
      // The two older names are outside the V4 family, so they are listed separately.
      return isDeepSeekV4FamilyModel(modelID) ||
             isAmong(modelNameWithout(modelID, kDeepSeekModelPrefix),
                     {"deepseek-chat", "deepseek-reasoner"});
    default:
      return false;
  }
}

// Takes no provider but derives it from the identifier. As unclaimed identifiers go to codex, an
// unknown bare name and even the empty text answer true.
bool supportsImageInput(std::string_view modelID) {
  switch (providerForModelID(modelID)) {
    case AIProvider::codex:
    case AIProvider::openAIAPI:
    case AIProvider::xaiAccount:
    case AIProvider::gemini:
      return true;
    case AIProvider::zaiCodingPlan:
      // Just this one name on the plan takes images; "glm-5.3" without the suffix does not.
      return modelNameWithout(modelID, kZAIModelPrefix) == "glm-5.3-flash";
    case AIProvider::deepseek:
      return isAmong(modelNameWithout(modelID, kDeepSeekModelPrefix),
                     {"deepseek-flash", "deepseek-v4-flash", "deepseek-v4-flash-vision-exp"});
    case AIProvider::opencode:
      return openCodeModelAcceptsImages(modelID);
    default:
      return false;
  }
}

bool isDeepSeekV4FamilyModel(std::string_view modelID) {
  return isAmong(
      modelNameWithout(modelID, kDeepSeekModelPrefix),
      {"deepseek-flash", "deepseek-v4-flash", "deepseek-v4-flash-vision-exp", "deepseek-v4-pro"});
}

bool openCodeModelAcceptsImages(std::string_view modelID) {
  const std::string name = modelNameWithout(modelID, kOpenCodeModelPrefix);
  // These exclusions must come before the plan lists: "glm-5.3" is a built-in opencode model, so
  // the loop below would otherwise accept it.
  if (isAmong(name, {"glm-5.3", "deepseek-v4-pro"})) return false;
  // The plan lists hold prefixed identifiers, so the prefix goes back on the trimmed name. This
  // lets "x", "opencode:x" and "opencode: x " all search for "opencode:x".
  const std::string id = std::string(kOpenCodeModelPrefix) + name;
  for (auto plan : {OpenCodePlan::go, OpenCodePlan::zen}) {
    auto ids = modelIDs(plan);
    // Being on either plan is enough; a model on neither is taken not to accept images.
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) return true;
  }
  return false;
}

}  // namespace ondrel
