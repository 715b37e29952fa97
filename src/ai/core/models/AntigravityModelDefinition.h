#pragma once
// The agent provider's model table: each model the user picks names one agent model per reasoning
// level it offers. The table is built once, on first use, and never changes.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/core/models/ReasoningEffort.h"

namespace ondrel {

struct AntigravityModelDefinition {
  std::string model;
  std::map<ReasoningEffort, std::string> acpModelIDs;
  ReasoningEffort defaultReasoningEffort = ReasoningEffort::medium;

  bool operator==(const AntigravityModelDefinition&) const = default;

  static const std::vector<AntigravityModelDefinition>& catalog();
  // One Flash row for a version text such as "3.8".
  static AntigravityModelDefinition flash(std::string_view version);

  // The agent model to request for an effort text (trimmed, lower-cased); falls back to the
  // default level, then the smallest identifier, then `model`.
  std::string acpModelID(std::string_view requestedEffort) const;
  // The levels with an entry, least reasoning first, as raw texts.
  std::vector<std::string> supportedEfforts() const;
  bool supportsEffort(std::string_view effortText) const;
};

// The first catalogue row whose model equals `modelID` exactly (no trimming, case-sensitive).
std::optional<AntigravityModelDefinition> antigravityModelDefinition(std::string_view modelID);

}  // namespace ondrel
