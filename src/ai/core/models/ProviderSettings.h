#pragma once
// Typed reads and writes of the AI-provider settings: which providers are switched on, the models
// each offers, user-defined OpenAI-compatible endpoints, the OpenRouter and Workers AI model lists
// and remembered OpenRouter limits, the GLM coding plan key and region, and the per-provider choice
// of web-search backend.
//
// The keys are declared with the rest of the settings model (app/settings/AppSettings.h); these
// helpers sit here because they need the provider catalogue. Helpers hold no state and never fail,
// except the GLM key helpers, which pass on the credential store's errors.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ai/core/models/AIModelProfile.h"
#include "ai/core/models/AIProvider.h"
#include "ai/core/tools/AIWebSearchBackend.h"
#include "platform/UserDefaults.h"
#include "preferences/AppSettings.h"

namespace ondrel {

// Credential-store roles of the GLM coding plan key (the older per-region roles are fallbacks).
inline constexpr std::string_view kZAICodingPlanAPIKeyRole = "zaiCodingPlanAPIKey";
inline constexpr std::string_view kZAICodingPlanGlobalAPIKeyRole = "zaiCodingPlanGlobalAPIKey";
inline constexpr std::string_view kZAICodingPlanChinaAPIKeyRole = "zaiCodingPlanChinaAPIKey";

// A user-defined OpenAI-compatible endpoint; `models` hold full "custom-openai:<id>:<name>" ids.
struct CustomOpenAIProviderConfiguration {
  std::string id;
  std::string name;
  std::string baseURL;
  std::vector<std::string> models;
  bool isEnabled = false;
  bool operator==(const CustomOpenAIProviderConfiguration&) const = default;
};

// --- Provider switches and models -----------------------------------------------------------

// The Boolean switch of a provider; none for customOpenAI, which is on while an endpoint is.
std::optional<std::string_view> providerEnabledKey(AIProvider provider);
bool isProviderEnabled(AIProvider provider, const platform::UserDefaults& defaults);
inline bool isAIProviderEnabled(AIProvider provider, const platform::UserDefaults& defaults) {
  return isProviderEnabled(provider, defaults);
}
std::vector<std::string> availableModelIDs(AIProvider provider,
                                           const platform::UserDefaults& defaults);
inline std::vector<std::string> configuredModelIDs(AIProvider provider,
                                                   const platform::UserDefaults& defaults) {
  return availableModelIDs(provider, defaults);
}

std::string openRouterModelName(std::string_view modelID);
std::string cloudflareModelName(std::string_view modelID);

// --- Custom endpoints -------------------------------------------------------------------------

std::vector<CustomOpenAIProviderConfiguration> loadCustomOpenAIProviders(
    const platform::UserDefaults& defaults);
void saveCustomOpenAIProviders(const std::vector<CustomOpenAIProviderConfiguration>& providers,
                               platform::UserDefaults& defaults);
std::string customOpenAIModelID(std::string_view modelName, std::string_view configurationID);
// The stored configuration named by a custom model id (also when switched off).
std::optional<CustomOpenAIProviderConfiguration> customOpenAIProviderForModelID(
    std::string_view modelID, const platform::UserDefaults& defaults);

// --- OpenRouter and Workers AI ------------------------------------------------------------------

std::vector<std::string> loadOpenRouterAIModels(const platform::UserDefaults& defaults);
std::vector<std::string> loadCloudflareWorkersAIModels(const platform::UserDefaults& defaults);
std::string loadCloudflareWorkersAIAccountID(const platform::UserDefaults& defaults);
inline std::string cloudflareAccountID(const platform::UserDefaults& defaults) {
  return loadCloudflareWorkersAIAccountID(defaults);
}

std::optional<AIModelCatalogMetadata> openRouterModelMetadata(
    std::string_view modelID, const platform::UserDefaults& defaults);
inline std::optional<AIModelCatalogMetadata> loadOpenRouterModelMetadata(
    std::string_view modelID, const platform::UserDefaults& defaults) {
  return openRouterModelMetadata(modelID, defaults);
}
// Replaces the stored limits (models not named are forgotten); writes only when they differ.
void saveOpenRouterModelMetadata(
    const std::vector<std::pair<std::string, AIModelCatalogMetadata>>& entries,
    platform::UserDefaults& defaults);
std::optional<bool> openRouterToolCallingSupport(std::string_view modelID,
                                                 const platform::UserDefaults& defaults);
void saveOpenRouterToolCallingSupport(const std::vector<std::pair<std::string, bool>>& entries,
                                      platform::UserDefaults& defaults);

// --- opencode and the GLM coding plan -----------------------------------------------------------

OpenCodePlan loadOpenCodePlan(const platform::UserDefaults& defaults);

// The stored region when valid, else china for the region code "CN" and global otherwise.
// Writes nothing.
ZAICodingPlanRegion defaultZAICodingPlanRegion(const platform::UserDefaults& defaults,
                                               std::string_view localeRegionCode);

namespace detail {
// Reads one credential role; `store.readString(role)` either returns an optional text and throws
// the store's errors, or returns `std::expected<std::optional<std::string>, E>` (E is thrown).
template <typename Store>
std::optional<std::string> readCredential(const Store& store, std::string_view role) {
  auto result = store.readString(std::string(role));
  if constexpr (requires { result.error(); }) {
    if (!result.has_value()) throw result.error();
    return *result;
  } else {
    return result;
  }
}
}  // namespace detail

// The first non-empty key among the current role and the regional roles (the region's own first).
template <typename Store>
std::optional<std::string> loadZAICodingPlanAPIKey(std::optional<ZAICodingPlanRegion> region,
                                                   const Store& store) {
  const bool china = region == ZAICodingPlanRegion::china;
  const std::string_view roles[] = {
      kZAICodingPlanAPIKeyRole,
      china ? kZAICodingPlanChinaAPIKeyRole : kZAICodingPlanGlobalAPIKeyRole,
      china ? kZAICodingPlanGlobalAPIKeyRole : kZAICodingPlanChinaAPIKeyRole};
  for (std::string_view role : roles) {
    auto key = ondrel::detail::readCredential(store, role);
    if (key && !key->empty()) return key;
  }
  return std::nullopt;
}

// The stored region, else the region of whichever regional key exists (written back), else the
// locale's default (not written).
template <typename Store>
ZAICodingPlanRegion resolveZAICodingPlanRegion(platform::UserDefaults& defaults,
                                               std::string_view localeRegionCode,
                                               const Store& store) {
  if (auto stored = defaults.stringValue(settings::kZAICodingPlanRegion)) {
    if (auto region = zaiCodingPlanRegionFromRawValue(*stored)) return *region;
  }
  for (auto [role, region] :
       {std::pair{kZAICodingPlanGlobalAPIKeyRole, ZAICodingPlanRegion::global},
        std::pair{kZAICodingPlanChinaAPIKeyRole, ZAICodingPlanRegion::china}}) {
    auto key = ondrel::detail::readCredential(store, role);
    if (key && !key->empty()) {
      defaults.set(settings::kZAICodingPlanRegion, std::string(rawValue(region)));
      return region;
    }
  }
  return defaultZAICodingPlanRegion(defaults, localeRegionCode);
}

// --- Web-search backends ----------------------------------------------------------------------

std::map<AIProvider, AIWebSearchBackend> loadAssistantWebSearchBackends(
    const platform::UserDefaults& defaults);
void saveAssistantWebSearchBackend(AIWebSearchBackend backend, AIProvider provider,
                                   platform::UserDefaults& defaults);

}  // namespace ondrel
