// Hosted tools, the reasoning object and the follow-up body of the notes-tool loop.
#include <algorithm>
#include <array>

#include "ai/core/models/ModelReasoningOptions.h"
#include "ai/providers/openai/ChatGPTResponsesAIService.h"
#include "platform/TextTrimming.h"

namespace ondrel {

namespace {
constexpr std::array<std::string_view, 3> kModelsAcceptingNone{"gpt-6.1-terra", "gpt-6-sol",
                                                               "gpt-6-luna"};
bool isNotesTool(const ChatGPTResponsesTool& tool) { return tool.name == "query_notes"; }
}  // namespace

std::vector<ChatGPTResponsesTool> ChatGPTResponsesAIService::builtInTools(
    AIWebSearchMode mode, bool allowsGeneratedImages) {
  std::vector<ChatGPTResponsesTool> tools;
  if (mode != AIWebSearchMode::off) tools.push_back(ChatGPTResponsesTool::webSearch());
  if (allowsGeneratedImages && mode != AIWebSearchMode::on)
    tools.push_back(ChatGPTResponsesTool::imageGeneration());
  return tools;
}

std::optional<ChatGPTResponsesReasoning> ChatGPTResponsesAIService::reasoning(
    std::string_view effortText, std::string_view model) {
  std::string effort = platform::lowercasedASCII(platform::trimmed(effortText));
  if (effort == "none") {
    std::string_view name = model;
    if (name.starts_with("openai:")) name.remove_prefix(7);
    if (std::ranges::find(kModelsAcceptingNone, platform::trimmed(name)) !=
        kModelsAcceptingNone.end())
      return ChatGPTResponsesReasoning{"none", std::nullopt};
  } else if (supportsReasoningEffort(effort, model)) {
    return ChatGPTResponsesReasoning{effort, "auto"};
  }
  auto supported = supportedReasoningEfforts(model);
  if (supported.empty() || std::ranges::find(supported, "none") != supported.end())
    return std::nullopt;
  std::string candidate =
      effort == "none" || effort.empty() ? "low" : defaultReasoningEffort(model).value_or("medium");
  if (std::ranges::find(supported, candidate) == supported.end()) candidate = supported.front();
  return ChatGPTResponsesReasoning{candidate, "auto"};
}

ChatGPTResponsesRequestBody ChatGPTResponsesAIService::notesToolFollowUpBody(
    const ChatGPTResponsesRequestBody& body, const std::vector<AIProviderResponseItem>& outputItems,
    const std::vector<AIProviderResponseItem>& toolOutputs, bool keepNotesTool) {
  std::vector<ChatGPTResponsesTool> tools =
      body.tools.value_or(std::vector<ChatGPTResponsesTool>{});
  if (!keepNotesTool) std::erase_if(tools, isNotesTool);
  ChatGPTResponsesRequestBody next = body;
  for (const auto* items : {&outputItems, &toolOutputs}) {
    for (const auto& item : *items) {
      JSONValue payload = item.payload;
      if (auto* object = payload.asObject()) object->erase("id");
      next.input.push_back({"", {}, std::move(payload)});
    }
  }
  next.parallelToolCalls = !tools.empty() && std::ranges::none_of(tools, isNotesTool);
  next.tools = tools.empty() ? std::nullopt : std::optional(tools);
  return next;
}

}  // namespace ondrel
