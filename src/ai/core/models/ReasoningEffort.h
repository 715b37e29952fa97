#pragma once
// The scale on which a model is asked to think less or more. A level travels everywhere as its raw
// text (requests, settings, saved chats, usage buckets); this header is the only place that maps
// between the two.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

enum class ReasoningEffort { none, low, medium, high, xhigh, max };

inline constexpr std::array<ReasoningEffort, 6> kAllReasoningEfforts{
    ReasoningEffort::none, ReasoningEffort::low,   ReasoningEffort::medium,
    ReasoningEffort::high, ReasoningEffort::xhigh, ReasoningEffort::max};

std::string_view rawValue(ReasoningEffort effort);
// Exact match of a raw value: case-sensitive, no trimming.
std::optional<ReasoningEffort> reasoningEffortFromRawValue(std::string_view text);
// The reading of stored or user-given texts: trimmed and lower-cased first.
std::optional<ReasoningEffort> parseReasoningEffortText(std::string_view text);

// Localized through the string table ("reasoning_effort.<raw value>" and ".description").
std::string displayName(ReasoningEffort effort);
std::string localizedDescription(ReasoningEffort effort);

// The six raw values, least reasoning first.
const std::vector<std::string>& allReasoningEffortRawValues();

}  // namespace ondrel
