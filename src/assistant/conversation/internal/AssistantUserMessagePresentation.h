#pragma once
// A user message as its row shows it: the note references that only repeat the card of an
// application the text came from (shown above the message already) are left out, and the row's
// questions are answered here: is there anything to show in a bubble, was a note's text cut to
// fit the model's context, does the message already show a given context card. Pure value.
#include <vector>

#include "ai/core/chat/ChatMessage.h"

namespace ondrel {

class AssistantUserMessagePresentation {
 public:
  // `contextCards`: the cards of the context messages directly before the message, nearest first.
  AssistantUserMessagePresentation(const ChatMessage& message,
                                   const std::vector<ChatMessage::ContextCard>& contextCards);

  const ChatMessage& message() const { return message_; }
  const std::vector<ChatMessage::ContextCard>& contextCards() const { return contextCards_; }
  bool hasVisibleContent() const;
  bool hasTruncatedNoteContext() const;
  bool includesContextCard(const ChatMessage::ContextCard& card) const;

  // Whether a reference block stays in the presented message.
  static bool keepsReferenceBlock(const ChatTurnInput::ReferenceBlock& block,
                                  const std::vector<ChatMessage::ContextCard>& contextCards);

 private:
  ChatMessage message_;
  std::vector<ChatMessage::ContextCard> contextCards_;
};

// The cards of the context messages right before the message with this id (none for a message
// not in the list).
std::vector<ChatMessage::ContextCard> precedingContextCards(
    const std::vector<ChatMessage>& messages, const ChatMessage& message);
// The presentation of the user message with this id, with the cards of the context messages
// right before it (a message not in the list is presented with none).
AssistantUserMessagePresentation userMessagePresentation(const std::vector<ChatMessage>& messages,
                                                         const ChatMessage& message);
// Whether a context message's card is shown inside the next user message instead of on its own.
bool isContextCardFoldedIntoNextUserMessage(const std::vector<ChatMessage>& messages,
                                            const ChatMessage& contextMessage);

}  // namespace ondrel
