#pragma once
// Which reasoning levels a model offers and which it starts with, decided from the identifier alone
// (its provider and built-in tables). Levels are raw texts in canonical order. Pure; any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

std::vector<std::string> supportedReasoningEfforts(std::string_view modelID);
// True exactly when the offered list is not empty.
bool modelHasReasoningOptions(std::string_view modelID);
// `effortText` (trimmed, lower-cased) is one of the levels the model offers.
bool supportsReasoningEffort(std::string_view effortText, std::string_view modelID);
std::optional<std::string> defaultReasoningEffort(std::string_view modelID);

// The per-family lists, by the model name without its provider prefix.
std::vector<std::string> openAIReasoningEfforts(std::string_view name);
std::vector<std::string> grokReasoningEfforts(std::string_view modelID);
std::vector<std::string> zaiReasoningEfforts(std::string_view name);

}  // namespace ondrel
