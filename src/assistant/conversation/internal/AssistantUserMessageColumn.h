#pragma once
// What a user message row shows, right-aligned: the message's attachments (image thumbnails,
// file chips with their kind), the text in its bubble with the note chips, a notice when a
// note's text had to be cut to fit the model's context, and the copy button, which shows and
// takes clicks only while the row is highlighted (hovered, or just copied). Main executor only.
#include <filesystem>
#include <memory>

#include "ai/core/chat/ChatMessage.h"
#include "assistant/conversation/AssistantConversationViewState.h"
#include "assistant/conversation/internal/AssistantUserMessagePresentation.h"
#include "ui/Node.h"

namespace ondrel {

struct AssistantUserMessageColumnInputs {
  const ChatMessage& message;
  const AssistantUserMessagePresentation& presentation;
  bool isHighlighted = false;
  bool isCopied = false;
  bool dark = false;
  std::filesystem::path imageRoot;  // the chat image store's folder
};

std::vector<ui::Node> userMessageColumn(
    const AssistantUserMessageColumnInputs& inputs,
    const std::shared_ptr<AssistantConversationViewState>& view);

// The row's hover handler: the row's message while the pointer is over it, none once it leaves.
void setHoveredMessage(AssistantConversationViewState& view, const std::string& messageID,
                       bool isHovering);

}  // namespace ondrel
