#pragma once
// The texts of the tools a model ran (web search, page read, image generation, notes search and
// count): status titles, the title of a call still running when its answer ended, the detail
// line, and the status messages the activity indicators cycle through; and the row of one call.
// Pure texts; the row runs on the main executor.
#include <string>
#include <vector>

#include "ai/core/chat/ChatMessage.h"
#include "ui/Node.h"

namespace ondrel {

std::string toolCallStatusText(ChatMessage::ToolCall::Kind kind,
                               ChatMessage::ToolCall::Status status);
std::string toolCallInterruptedText(ChatMessage::ToolCall::Kind kind);
std::string toolCallDetailText(const ChatMessage::ToolCall& call);
std::vector<std::string> activityStatusMessages(const ChatMessage& message);

// One call: status icon, title and detail. A call still marked running in a message that no
// longer streams shows as interrupted.
ui::Node toolCallRow(const ChatMessage::ToolCall& call, bool isMessageStreaming);

}  // namespace ondrel
