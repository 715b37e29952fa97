#pragma once
// How much a model takes in and gives out, in tokens. Built-in limits come from a fixed table by
// provider and model; OpenRouter models may carry limits fetched with their model list. A limit
// that is not known is absent, never zero.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ai/core/models/AIProvider.h"

namespace ondrel {

namespace platform {
class UserDefaults;
}

struct AIModelCatalogMetadata {
  std::optional<std::int64_t> contextLimitTokens;
  std::optional<std::int64_t> maxOutputTokens;
  bool operator==(const AIModelCatalogMetadata&) const = default;

  // Keyed by the full "openrouter:" identifier; built once.
  static const std::map<std::string, AIModelCatalogMetadata, std::less<>>&
  builtInOpenRouterMetadata();
};

struct AIModelProfile {
  std::string model;
  AIProvider provider = AIProvider::codex;
  std::optional<std::int64_t> contextLimitTokens;
  std::optional<std::int64_t> maxOutputTokens;
  bool operator==(const AIModelProfile&) const = default;

  // The built-in limits; pure.
  static AIModelProfile forModelID(std::string_view modelID, AIProvider provider);
  // Stored OpenRouter limits for the model, else the built-in OpenRouter row, else nothing.
  static std::optional<AIModelCatalogMetadata> catalogMetadata(
      std::string_view modelID, const platform::UserDefaults& defaults);
};

}  // namespace ondrel
