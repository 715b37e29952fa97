#pragma once
// Where a provider's web search runs: with the provider's own web tool or with Ondrel's search.
#include <optional>
#include <string_view>

namespace ondrel {

enum class AIWebSearchBackend { providerNative, ondrelExtension };

inline std::string_view rawValue(AIWebSearchBackend backend) {
  return backend == AIWebSearchBackend::providerNative ? "providerNative" : "ondrelExtension";
}
inline std::optional<AIWebSearchBackend> aiWebSearchBackendFromRawValue(std::string_view text) {
  if (text == "providerNative") return AIWebSearchBackend::providerNative;
  if (text == "ondrelExtension") return AIWebSearchBackend::ondrelExtension;
  return std::nullopt;
}

}  // namespace ondrel
