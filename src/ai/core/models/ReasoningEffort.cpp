/*
 * Keeps the raw text, English name and description of the reasoning levels in one table, from
 * which the conversions, the localized texts and the list of raw values are all derived.
 */
#include "ai/core/models/ReasoningEffort.h"

#include "platform/Localization.h"
#include "platform/TextTrimming.h"

namespace ondrel {
namespace {

struct EffortTexts {
  std::string_view raw;
  std::string_view name;
  std::string_view description;
};

// Rows must stay in enumerator order, because textsOf uses the enum value as the index: high is 3
// and picks the fourth row. A new level needs a row here and an entry in kAllReasoningEfforts,
// which the searches walk.
constexpr std::array<EffortTexts, 6> kTexts{{
    {"none", "None", "Fastest responses without additional reasoning."},
    {"low", "Low", "Faster responses for straightforward tasks."},
    {"medium", "Medium", "Balances response speed and reasoning depth."},
    {"high", "High", "More reasoning for complex tasks."},
    {"xhigh", "Xhigh", "Deeper reasoning for difficult tasks."},
    {"max", "Max", "Uses the model's maximum reasoning depth."},
}};

const EffortTexts& textsOf(ReasoningEffort effort) {
  return kTexts[static_cast<std::size_t>(effort)];
}

}  // namespace

std::string_view rawValue(ReasoningEffort effort) { return textsOf(effort).raw; }

std::optional<ReasoningEffort> reasoningEffortFromRawValue(std::string_view text) {
  for (ReasoningEffort effort : kAllReasoningEfforts) {
    if (rawValue(effort) == text) return effort;
  }
  return std::nullopt;
}

// For example, " High " is normalized to "high" and then matches exactly.
std::optional<ReasoningEffort> parseReasoningEffortText(std::string_view text) {
  return reasoningEffortFromRawValue(platform::normalizedToken(text));
}

std::string displayName(ReasoningEffort effort) {
  const auto& texts = textsOf(effort);
  // The key is built from the raw text, so changing a raw value also changes its string-table
  // keys.
  return platform::localized("reasoning_effort." + std::string(texts.raw), texts.name);
}

std::string localizedDescription(ReasoningEffort effort) {
  const auto& texts = textsOf(effort);
  return platform::localized("reasoning_effort." + std::string(texts.raw) + ".description",
                             texts.description);
}

const std::vector<std::string>& allReasoningEffortRawValues() {
  // Built once, on the first call; the returned reference stays valid afterwards.
  static const std::vector<std::string> values = [] {
    std::vector<std::string> result;
    for (ReasoningEffort effort : kAllReasoningEfforts) result.emplace_back(rawValue(effort));
    return result;
  }();
  return values;
}

}  // namespace ondrel
