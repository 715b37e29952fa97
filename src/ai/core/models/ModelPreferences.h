#pragma once
// Model and reasoning-effort preferences: reading back the effort chosen for each feature,
// reconciling a requested effort with what a model accepts, and remembering the effort last chosen
// for each model (`modelReasoningEfforts`), including the in-place migration of retired model
// identifiers. Nothing is cached: every call reads the user defaults again. Main executor as a
// rule; the store itself is thread-safe and the last writer of the map wins.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ai/core/models/ReasoningEffort.h"

namespace ondrel {

namespace platform {
class UserDefaults;
}

using ModelReasoningEffortMap = std::map<std::string, std::string>;

ReasoningEffort supportedReasoningEffort(std::string_view modelID,
                                         const ModelReasoningEffortMap& perModel,
                                         ReasoningEffort requested);
// `effortText` is parsed (an unreadable text counts as medium), then reconciled with the model.
std::string normalizedReasoningEffortRawValue(std::string_view modelID,
                                              const ModelReasoningEffortMap& perModel,
                                              std::string_view effortText);

ReasoningEffort storedReasoningEffort(const platform::UserDefaults& defaults,
                                      const std::string& key, ReasoningEffort fallback);
std::string storedReasoningEffortRawValue(const platform::UserDefaults& defaults,
                                          const std::string& key, std::string_view fallbackText);
void saveReasoningEffort(platform::UserDefaults& defaults, ReasoningEffort effort,
                         const std::string& key);

// The per-model map after migrating retired identifiers (written back when that changed it) and
// dropping entries no model accepts (those stay stored until the next save).
ModelReasoningEffortMap loadModelReasoningEfforts(platform::UserDefaults& defaults);
void saveModelReasoningEffort(platform::UserDefaults& defaults, ReasoningEffort effort,
                              std::string_view modelID);

// The explicitly selected models of the assistant and of inline AI, in that order (at most two).
std::vector<std::string> selectedModelIDs(const platform::UserDefaults& defaults);

std::string reasoningEffortDisplayName(std::string_view effortText);

}  // namespace ondrel
