#pragma once
// How the result of an inline AI run is presented: as an edit of the selection (a word-level
// diff), as a result of its own (plain text), or as the model declares in its answer.
#include <optional>
#include <string_view>

namespace ondrel {

enum class InlineAIPresentationPolicy { edit, standalone, automatic };

inline const char* rawValue(InlineAIPresentationPolicy policy) {
  switch (policy) {
    case InlineAIPresentationPolicy::edit:
      return "edit";
    case InlineAIPresentationPolicy::standalone:
      return "standalone";
    case InlineAIPresentationPolicy::automatic:
      return "automatic";
  }
  return "automatic";
}

// Exactly one of the three raw values; anything else gives nothing.
inline std::optional<InlineAIPresentationPolicy> inlineAIPresentationPolicy(std::string_view raw) {
  if (raw == "edit") return InlineAIPresentationPolicy::edit;
  if (raw == "standalone") return InlineAIPresentationPolicy::standalone;
  if (raw == "automatic") return InlineAIPresentationPolicy::automatic;
  return std::nullopt;
}

}  // namespace ondrel
