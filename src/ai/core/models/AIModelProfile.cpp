/*
 * Answers token limits from two separate sources. The profile path switches on the provider the
 * caller passes, strips that provider's prefix where it has one, and compares names exactly, with
 * a default for the names it does not list. The catalogue path serves OpenRouter only and looks in
 * the user defaults before its own table. Neither path consults the other, so a change to a limit
 * in one does not show in the other.
 */
#include "ai/core/models/AIModelProfile.h"

#include <algorithm>

#include "ai/core/models/AIModelIdentifier.h"
#include "ai/core/models/ProviderSettings.h"
#include "platform/TextTrimming.h"

namespace ondrel {
namespace {

bool isOneOf(std::string_view value, std::initializer_list<std::string_view> options) {
  return std::find(options.begin(), options.end(), value) != options.end();
}

// The prefix goes first and the blanks after it: "google: gemini-3.8-flash" becomes
// "gemini-3.8-flash". A blank before the prefix hides it, so the prefix then stays in the name and
// the exact comparisons miss.
std::string nameWithout(std::string_view id, std::string_view prefix) {
  if (id.starts_with(prefix)) id.remove_prefix(prefix.size());
  return platform::trimmed(id);
}

}  // namespace

const std::map<std::string, AIModelCatalogMetadata, std::less<>>&
AIModelCatalogMetadata::builtInOpenRouterMetadata() {
  // A function-local static is built on the first call, and its initialisation is thread-safe;
  // callers may keep the reference for the life of the program.
  static const std::map<std::string, AIModelCatalogMetadata, std::less<>> table = {
      {"openrouter:openrouter/auto", {2000000, std::nullopt}},
      {"openrouter:google/gemini-2.5-flash-lite", {1048576, 65535}},
      {"openrouter:moonshotai/kimi-k2.6", {262144, 262144}},
      {"openrouter:openai/gpt-5.6-luna", {1050000, 128000}},
  };
  return table;
}

// The provider is taken as given and not derived from the identifier. The identifier is stored in
// the profile unchanged, prefix and blanks included.
AIModelProfile AIModelProfile::forModelID(std::string_view modelID, AIProvider provider) {
  AIModelProfile profile{std::string(modelID), provider, std::nullopt, std::nullopt};
  // Fills in the captured profile and returns a copy, so that each case can end in a single
  // return.
  auto limits = [&](std::optional<std::int64_t> context, std::optional<std::int64_t> output) {
    profile.contextLimitTokens = context;
    profile.maxOutputTokens = output;
    return profile;
  };
  switch (provider) {
    case AIProvider::codex:
    case AIProvider::openAIAPI: {
      const std::string name = nameWithout(modelID, kOpenAIModelPrefix);
      if (isOneOf(name,
                  {"gpt-6-astra", "gpt-6.1-sol", "gpt-6.1-terra", "gpt-6-sol", "gpt-6-luna"})) {
        return limits(1050000, 64000);
      }
      return limits(200000, 64000);
    }
    case AIProvider::customOpenAI:
      // Nothing is known about a model behind a user's own endpoint, so both limits stay absent.
      return limits(std::nullopt, std::nullopt);
    case AIProvider::xaiAccount:
      if (isOneOf(modelID, {"grok-4.7", "grok-4.6", "grok-4.5"})) return limits(500000, 64000);
      return limits(200000, 64000);
    case AIProvider::gemini:
      // Compared without trimming: "Gemini 3.8 Flash " with a trailing blank gets the 200000
      // default.
      if (modelID == "Gemini 3.8 Flash") return limits(1048576, 64000);
      return limits(200000, 64000);
    case AIProvider::googleAPI:
      if (nameWithout(modelID, kGoogleModelPrefix) == "gemini-3.8-flash") {
        return limits(1048576, 64000);
      }
      return limits(200000, 64000);
    case AIProvider::openRouter:
      // This row is independent of the 2000000 context in the catalogue table above; a caller gets
      // one or the other depending on which function it asks.
      if (nameWithout(modelID, kOpenRouterModelPrefix) == "openrouter/auto") {
        return limits(200000, std::nullopt);
      }
      return limits(std::nullopt, std::nullopt);
    case AIProvider::cloudflareWorkersAI: {
      // Only the prefix is dropped here, with no trimming, so a name with a stray blank matches
      // neither row and gets no limits.
      std::string_view name = modelID;
      if (name.starts_with(kCloudflareModelPrefix))
        name.remove_prefix(kCloudflareModelPrefix.size());
      if (name == "@cf/meta/llama-3.1-8b-instruct") return limits(7968, std::nullopt);
      if (name == "@cf/meta/llama-3.3-70b-instruct-fp8-fast") return limits(24000, 8000);
      return limits(std::nullopt, std::nullopt);
    }
    case AIProvider::zaiCodingPlan: {
      const std::string name = nameWithout(modelID, kZAIModelPrefix);
      if (isOneOf(name, {"glm-5.3", "glm-5.3-flash"})) return limits(1000000, 64000);
      if (name == "glm-4.5-air") return limits(128000, 64000);
      return limits(200000, 64000);
    }
    case AIProvider::deepseek:
      return limits(1000000, 64000);
    case AIProvider::opencode:
      return limits(200000, 64000);
  }
  // Reached only with a value outside the enumerators, since each of them returns above; both
  // limits are then absent.
  return profile;
}

std::optional<AIModelCatalogMetadata> AIModelProfile::catalogMetadata(
    std::string_view modelID, const platform::UserDefaults& defaults) {
  const std::string id = openRouterModelName(modelID);
  if (id.empty()) return std::nullopt;
  // A stored entry is returned whole. A limit it lacks stays absent and is not filled from the
  // built-in row.
  if (auto stored = openRouterModelMetadata(id, defaults)) return stored;
  const auto& builtIn = AIModelCatalogMetadata::builtInOpenRouterMetadata();
  // The table's keys carry the "openrouter:" prefix, so this lookup relies on `id` being in that
  // full form.
  if (auto it = builtIn.find(id); it != builtIn.end()) return it->second;
  return std::nullopt;
}

}  // namespace ondrel
