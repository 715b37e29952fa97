#pragma once
// The middle of the assistant panel: the scrolling transcript of the open conversation (one row
// per message, the error of the last turn, a spacer above the composer) or, when there is
// nothing to show, the empty state with its greeting; the navigator rail over the trailing edge
// once the conversation holds two user messages.
//
// The transcript decides where it scrolls: it opens at its end; when a message is sent it brings
// that message to 14 % of the visible height and holds it there while the answer streams, until
// the user scrolls by hand; a presented error brings the end into view; a step chosen in the
// navigator is scrolled to the same place. It reads the panel state and changes only the
// conversation's view state; requests leave through the callbacks. Main executor only.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/core/chat/ChatMessage.h"
#include "aiviews/AssistantGreetings.h"
#include "assistant/conversation/AssistantConversationViewState.h"
#include "assistant/conversation/navigator/AIAssistantConversationStep.h"
#include "assistant/state/AIAssistantPanelState.h"
#include "ui/Node.h"

namespace ondrel {

struct AssistantConversationContext {
  std::shared_ptr<AIAssistantPanelState> state;
  std::shared_ptr<AssistantConversationViewState> view;
  AssistantConversationCallbacks callbacks;
  std::filesystem::path imageRoot;  // the chat image store's folder
  double estimatedComposerHeight = 0;
};

ui::Node conversationArea(const AssistantConversationContext& context);

// The trailing inset of the navigator rail for a transcript of this width.
double conversationNavigatorTrailingInset(double width);

// Pure questions over the panel state.
bool isStreamingMessage(const AIAssistantPanelState& state, const ChatMessage& message);
std::optional<AIAssistantPanelState::RetryTarget::MessageIDs> retryMessageIDs(
    const std::vector<ChatMessage>& messages);
std::optional<std::string> messageRetryUserMessageID(
    const AIAssistantPanelState& state, const ChatMessage& message,
    const std::optional<AIAssistantPanelState::RetryTarget::MessageIDs>& ids);
std::optional<std::string> errorRetryUserMessageID(const AIAssistantPanelState& state);

}  // namespace ondrel
