#pragma once
// The catalogue of AI services a chat turn can go to: stored names, titles, icons, default models
// and built-in model lists, plus the two plan choices that change a provider's endpoints.
//
// Everything here is constant data and pure functions; any thread may call them. The operations on
// model identifiers live in AIModelIdentifier.h, limits in AIModelProfile.h and reasoning levels in
// ModelReasoningOptions.h.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

// Declaration order is the order of the pickers and decides which provider claims a bare model
// identifier found in several lists.
enum class AIProvider {
  codex,
  openAIAPI,
  customOpenAI,
  xaiAccount,
  gemini,
  googleAPI,
  openRouter,
  cloudflareWorkersAI,
  zaiCodingPlan,
  deepseek,
  opencode,
};

inline constexpr std::array<AIProvider, 11> kAllAIProviders{
    AIProvider::codex,         AIProvider::openAIAPI,
    AIProvider::customOpenAI,  AIProvider::xaiAccount,
    AIProvider::gemini,        AIProvider::googleAPI,
    AIProvider::openRouter,    AIProvider::cloudflareWorkersAI,
    AIProvider::zaiCodingPlan, AIProvider::deepseek,
    AIProvider::opencode};

// The stored name is the case name.
std::string_view rawValue(AIProvider provider);
std::optional<AIProvider> aiProviderFromRawValue(std::string_view text);  // exact match

std::string serviceTitle(AIProvider provider);
std::string vendorName(AIProvider provider);
std::string displayName(AIProvider provider);
// "<vendor> - <service>", except for opencode, whose vendor and service are the same word.
std::string fullTitle(AIProvider provider);
std::optional<std::string_view> iconAssetName(AIProvider provider);
std::string_view defaultModelID(AIProvider provider);
// The built-in list, in picker order (empty for customOpenAI).
std::vector<std::string> modelIDs(AIProvider provider);

enum class ZAICodingPlanRegion { global, china };
inline constexpr std::array<ZAICodingPlanRegion, 2> kAllZAICodingPlanRegions{
    ZAICodingPlanRegion::global, ZAICodingPlanRegion::china};
std::string_view rawValue(ZAICodingPlanRegion region);
std::optional<ZAICodingPlanRegion> zaiCodingPlanRegionFromRawValue(std::string_view text);
std::string title(ZAICodingPlanRegion region);

enum class OpenCodePlan { go, zen };
inline constexpr std::array<OpenCodePlan, 2> kAllOpenCodePlans{OpenCodePlan::go, OpenCodePlan::zen};
std::string_view rawValue(OpenCodePlan plan);
std::optional<OpenCodePlan> openCodePlanFromRawValue(std::string_view text);
// The plan's model names, each with "opencode:" in front.
std::vector<std::string> modelIDs(OpenCodePlan plan);
// Whether the plan serves the model (with or without "opencode:") through its Anthropic Messages
// endpoint rather than chat completions.
bool openCodeUsesAnthropicMessages(OpenCodePlan plan, std::string_view modelID);

}  // namespace ondrel
