#pragma once
// A step of a conversation for its navigator rail: one per user or assistant message (context
// messages make none; `conversationSteps` in AIAssistantConversationStepList.h makes them), the
// preview text of a step, and which step the visible rows make active. Pure; one pass over the
// messages each.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai/core/chat/ChatMessage.h"
#include "platform/ShortText.h"

namespace ondrel {

// 48 bytes, the message's identifier kept inside: a long chat keeps one for every message.
struct AIAssistantConversationStep {
  platform::ShortText id;  // the message's
  ChatMessage::Role role = ChatMessage::Role::user;
  std::int32_t index = 0;
  bool operator==(const AIAssistantConversationStep&) const = default;
};
static_assert(sizeof(AIAssistantConversationStep) == 48);

// Whether a message of this role is a step: every one but context.
bool isConversationStepRole(ChatMessage::Role role);
std::string conversationStepPreviewText(const ChatMessage& message, bool isGeneratingReply);
// The preview of a step as the conversation stands now.
std::string conversationStepPreviewText(const AIAssistantConversationStep& step,
                                        const std::vector<ChatMessage>& messages, bool isRunning);
std::optional<std::string> visibleActiveConversationStepID(
    const std::vector<ChatMessage>& messages, const std::vector<std::string>& visibleMessageIDs);

}  // namespace ondrel
