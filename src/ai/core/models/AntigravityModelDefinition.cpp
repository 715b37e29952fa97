/*
 * Holds the fixed table that turns a model the user picks and a reasoning level into the agent
 * model to request. The rows are built on first use and then shared by reference. A lookup by
 * model name returns a copy of a row, and the row itself resolves efforts, so callers first find
 * the row and then ask it.
 */
#include "ai/core/models/AntigravityModelDefinition.h"

#include <algorithm>

namespace ondrel {

const std::vector<AntigravityModelDefinition>& AntigravityModelDefinition::catalog() {
  static const std::vector<AntigravityModelDefinition> rows = {
      flash("3.8"),
      flash("3.7"),
      flash("3.6"),
      {"Gemini 3.1 Pro",
       {{ReasoningEffort::low, "gemini-3.1-pro-low"}, {ReasoningEffort::high, "gemini-pro-agent"}},
       ReasoningEffort::high},
  };
  return rows;
}

// The version text goes unchanged into the display name and the three agent names, so "3.8" gives
// "Gemini 3.8 Flash" and "gemini-3.8-flash-low" and its siblings.
AntigravityModelDefinition AntigravityModelDefinition::flash(std::string_view version) {
  const std::string v(version);
  return {"Gemini " + v + " Flash",
          {{ReasoningEffort::low, "gemini-" + v + "-flash-low"},
           {ReasoningEffort::medium, "gemini-" + v + "-flash-medium"},
           {ReasoningEffort::high, "gemini-" + v + "-flash-high"}},
          ReasoningEffort::medium};
}

// "medium" on the "Gemini 3.1 Pro" row has no entry, so the default level, high, answers with
// "gemini-pro-agent".
std::string AntigravityModelDefinition::acpModelID(std::string_view requestedEffort) const {
  if (auto effort = parseReasoningEffortText(requestedEffort)) {
    if (auto it = acpModelIDs.find(*effort); it != acpModelIDs.end()) return it->second;
  }
  if (auto it = acpModelIDs.find(defaultReasoningEffort); it != acpModelIDs.end()) {
    return it->second;
  }
  // The map is ordered by level, not by identifier, so the smallest identifier has to be searched
  // for.
  if (!acpModelIDs.empty()) {
    auto smallest =
        std::min_element(acpModelIDs.begin(), acpModelIDs.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    return smallest->second;
  }
  return model;
}

std::vector<std::string> AntigravityModelDefinition::supportedEfforts() const {
  std::vector<std::string> result;
  for (ReasoningEffort effort : kAllReasoningEfforts) {
    if (acpModelIDs.contains(effort)) result.emplace_back(rawValue(effort));
  }
  return result;
}

bool AntigravityModelDefinition::supportsEffort(std::string_view effortText) const {
  auto effort = parseReasoningEffortText(effortText);
  return effort && acpModelIDs.contains(*effort);
}

std::optional<AntigravityModelDefinition> antigravityModelDefinition(std::string_view modelID) {
  for (const auto& row : AntigravityModelDefinition::catalog()) {
    if (row.model == modelID) return row;
  }
  return std::nullopt;
}

}  // namespace ondrel
