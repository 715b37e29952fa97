#pragma once
// Follows the agent's own web searches through one prompt turn: its "search_web" tool calls arrive
// as a "tool_call" update and then "tool_call_update" updates for the same identifier. Each
// change becomes a web-search tool-call update for the chat panel, and a completed search's
// Markdown links become web sources. Only recognised searches are tracked; a finished call never
// goes back to running.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ai/core/AIStreamEvent.h"
#include "ai/core/chat/ChatMessage.h"
#include "ai/core/tools/AIToolCallUpdate.h"
#include "ai/core/wire/JSONValue.h"

namespace ondrel {

class AntigravityACPWebSearch {
 public:
  // Held by the caller around `handle`; `finish` takes it itself.
  std::mutex lock;

  static bool isWebSearchToolCall(const JSONValue& toolCall);
  // The events for one tool-call object (caller holds `lock`).
  std::vector<AIStreamEvent> handle(const JSONValue& toolCall);
  // Closes every call still running with `status` (cancelled or failed).
  std::vector<AIStreamEvent> finish(ChatMessage::ToolCall::Status status);
  static std::vector<ChatMessage::WebSearchSource> searchResults(const JSONValue& toolCall);

 private:
  std::map<std::string, AIToolCallUpdate> calls_;
};

}  // namespace ondrel
