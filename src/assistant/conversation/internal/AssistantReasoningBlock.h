#pragma once
// What the model did before answering, above the answer text: a disclosure ("Thinking" while the
// answer streams, "Thought" afterwards) that opens on the reasoning summary, one row per tool
// call and, when the web was used without tool calls, a one-line web summary; and, while the
// first words of the answer are awaited, the thinking indicator (the transcript's
// `AssistantScrollAnchor::kThinkingRow` target). Main executor only.
#include <memory>
#include <string>
#include <vector>

#include "ai/core/chat/ChatMessage.h"
#include "assistant/conversation/AssistantConversationViewState.h"
#include "ui/Node.h"

namespace ondrel {

bool showsReasoningDisclosure(const ChatMessage& message);
void toggleReasoningExpansion(AssistantConversationViewState& view, const std::string& messageID);

// Nothing (an empty node) when there is nothing to show.
ui::Node reasoningBlock(const ChatMessage& message, bool isStreaming, bool isAwaitingContent,
                        const std::shared_ptr<AssistantConversationViewState>& view);

// The thinking indicator of a streaming answer, as the transcript's thinking-row scroll target.
ui::Node thinkingIndicator(std::vector<std::string> statusMessages);

}  // namespace ondrel
