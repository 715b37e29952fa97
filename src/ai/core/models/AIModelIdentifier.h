#pragma once
// Model identifiers: one text names a model and, through its prefix or its bare form, the provider
// that serves it. These operations find the provider, the name to send to its API, a name to show,
// and the replacements of retired identifiers. All are pure and never fail.
//
// Prefixes are compared case-sensitively against the identifier as given, before any trimming.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ai/core/models/AIProvider.h"

namespace ondrel {

inline constexpr std::string_view kOpenAIModelPrefix = "openai:";
inline constexpr std::string_view kCustomOpenAIModelPrefix = "custom-openai:";
inline constexpr std::string_view kGoogleModelPrefix = "google:";
inline constexpr std::string_view kCloudflareModelPrefix = "cloudflare:";
inline constexpr std::string_view kOpenRouterModelPrefix = "openrouter:";
inline constexpr std::string_view kZAIModelPrefix = "zai:";
inline constexpr std::string_view kDeepSeekModelPrefix = "deepseek:";
inline constexpr std::string_view kOpenCodeModelPrefix = "opencode:";

// Retired identifiers and their replacements, in the order in which migrations consider them.
inline constexpr std::array<std::string_view, 4> kRetiredGLMModelIDs{
    "zai:glm-5.2", "zai:glm-5.1", "zai:glm-5-turbo", "zai:glm-4.7"};
inline constexpr std::string_view kGLMReplacementModelID = "zai:glm-5.3-flash";
inline constexpr std::array<std::string_view, 2> kRetiredDeepSeekModelIDs{
    "deepseek:deepseek-v4-flash", "deepseek:deepseek-v4-flash-vision-exp"};
inline constexpr std::string_view kDeepSeekReplacementModelID = "deepseek:deepseek-flash";

// Always answers: an identifier nothing claims (also the empty one) belongs to codex.
AIProvider providerForModelID(std::string_view modelID);
std::string apiModelName(std::string_view modelID);
// The configuration of a "custom-openai:<id>:<model>" identifier, trimmed; none when absent.
std::optional<std::string> customProviderID(std::string_view modelID);
std::string customModelName(std::string_view modelID);

// Old agent model names to their current names, ordered by old name.
const std::map<std::string, std::string, std::less<>>& legacyAntigravityModelNames();
std::string migratedAntigravityModelID(std::string_view modelID);
// Retired GLM, DeepSeek and agent identifiers to their replacements; anything else unchanged.
std::string migratedModelID(std::string_view modelID);
// The effort stored with a retired GLM identifier mapped to one its replacement offers.
std::string migratedReasoningEffort(std::string_view effortText, std::string_view modelID);

std::string modelDisplayName(std::string_view modelID);
// A custom endpoint's model shown as the catalogue model of the same name, when there is one.
std::string customModelDisplayName(std::string_view modelID);

// `modelID` trimmed with `prefix` put in front unless it already starts with it; "" when blank.
std::string namespacedModelID(std::string_view modelID, std::string_view prefix);

}  // namespace ondrel
