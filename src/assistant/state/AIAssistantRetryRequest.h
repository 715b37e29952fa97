#pragma once
// A turn run again: its user message, with the model and that model's reasoning effort to use
// instead, when given. The transcript asks for it; the panel's root view and controller pass it on.
#include <optional>
#include <string>

namespace ondrel {

struct AIAssistantRetryRequest {
  std::string userMessageID;
  std::optional<std::string> modelOverride;
  std::optional<std::string> reasoningEffortOverride;
  bool operator==(const AIAssistantRetryRequest&) const = default;
};

}  // namespace ondrel
