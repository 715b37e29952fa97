/*
 * Decides what a user message shows once the context cards before it are taken into account. The
 * constructor copies the message and drops note blocks that merely repeat an application's card;
 * the later questions about visible content, truncation and cards all read that filtered copy. The
 * free functions collect the cards by walking back through the message list, and answer the
 * reverse question of whether a card is already shown by the user message after it.
 */
#include "assistant/conversation/internal/AssistantUserMessagePresentation.h"

#include <algorithm>
#include <functional>

#include "platform/TextTrimming.h"

namespace ondrel {

namespace {

using Block = ChatTurnInput::ReferenceBlock;
using Card = ChatMessage::ContextCard;
using Role = ChatMessage::Role;

bool isNoteBlock(const Block& block) { return block.kind == Block::Kind::note; }

}  // namespace

// A block is dropped when it is a note with a title but no id, source or context, and an external
// application's card has the very same title. For example, a bare "Draft.txt" goes beside a
// TextEdit card "Draft.txt", but stays if the card comes from Apple Notes or the block says
// "draft.txt".
bool AssistantUserMessagePresentation::keepsReferenceBlock(const Block& block,
                                                           const std::vector<Card>& contextCards) {
  if (!isNoteBlock(block) || block.sourceContext || block.noteID || block.noteSource) return true;
  if (!block.title) return true;
  return std::none_of(contextCards.begin(), contextCards.end(), [&](const Card& card) {
    return card.source == Card::Source::externalApp && card.title == *block.title;
  });
}

AssistantUserMessagePresentation::AssistantUserMessagePresentation(
    const ChatMessage& message, const std::vector<Card>& contextCards)
    : message_(message), contextCards_(contextCards) {
  // Without a turn input there are no blocks to filter, and the accessors below repeat this check
  // before they read them.
  if (!message_.turnInput) return;
  auto& blocks = message_.turnInput->referenceContext;
  platform::erase_if(blocks,
                     [&](const Block& block) { return !keepsReferenceBlock(block, contextCards); });
}

bool AssistantUserMessagePresentation::hasVisibleContent() const {
  if (!platform::isBlank(message_.text)) return true;
  if (!message_.turnInput) return false;
  const auto& blocks = message_.turnInput->referenceContext;
  // A note that survived the filter is enough for a bubble, even with blank text. A selection
  // block is not: blank text with just a selection gives false.
  return std::any_of(blocks.begin(), blocks.end(), isNoteBlock);
}

bool AssistantUserMessagePresentation::hasTruncatedNoteContext() const {
  if (!message_.turnInput) return false;
  const auto& blocks = message_.turnInput->referenceContext;
  // The markers are matched as exact substrings anywhere in the content, so a change in their
  // wording must be made here too. A selection that contains one doesn't count.
  return std::any_of(blocks.begin(), blocks.end(), [](const Block& block) {
    return isNoteBlock(block) &&
           (block.content.find("[Context truncated by Ondrel.]") != std::string::npos ||
            block.content.find("[Note truncated to fit context budget]") != std::string::npos);
  });
}

bool AssistantUserMessagePresentation::includesContextCard(const Card& card) const {
  // Without a bubble there is nowhere to show the card, so it counts as not included.
  if (!hasVisibleContent() || !message_.turnInput) return false;
  const auto& blocks = message_.turnInput->referenceContext;
  return std::any_of(blocks.begin(), blocks.end(), [&](const Block& block) {
    // The whole card is compared, not just its title: the same card without its bundle identifier
    // doesn't match. A block with no source context equals no card.
    return isNoteBlock(block) && block.sourceContext == card;
  });
}

namespace {

// The message's place in the list. The transcript passes the list's own elements, found at once
// by their address: searching by id for each row made every evaluation of a long chat quadratic.
std::vector<ChatMessage>::const_iterator placeOf(const std::vector<ChatMessage>& messages,
                                                 const ChatMessage& message) {
  // std::less orders pointers even when they belong to different arrays, which the built-in
  // comparison doesn't promise. The message may well lie outside the list.
  const std::less<const ChatMessage*> before;
  const ChatMessage* first = messages.data();
  if (!messages.empty() && !before(&message, first) && before(&message, first + messages.size()))
    return messages.begin() + (&message - first);
  // A copy of a message is found by its id, the first match winning; with no match the result is
  // the end iterator, which callers must check.
  return std::find_if(messages.begin(), messages.end(),
                      [&](const ChatMessage& m) { return m.id == message.id; });
}

}  // namespace

std::vector<Card> precedingContextCards(const std::vector<ChatMessage>& messages,
                                        const ChatMessage& message) {
  auto it = placeOf(messages, message);
  std::vector<Card> cards;
  if (it != messages.end()) {
    // A reverse iterator made from the message's place starts at the element before it, so the
    // cards come out nearest first. The walk stops at the first message of another role; a context
    // message without a card is passed over without ending it.
    for (auto before = std::make_reverse_iterator(it);
         before != messages.rend() && before->role == Role::context; ++before)
      if (before->contextCard) cards.push_back(*before->contextCard);
  }
  return cards;
}

AssistantUserMessagePresentation userMessagePresentation(const std::vector<ChatMessage>& messages,
                                                         const ChatMessage& message) {
  return AssistantUserMessagePresentation(message, precedingContextCards(messages, message));
}

bool isContextCardFoldedIntoNextUserMessage(const std::vector<ChatMessage>& messages,
                                            const ChatMessage& contextMessage) {
  auto it = placeOf(messages, contextMessage);
  if (it == messages.end()) return false;
  // Skipping context messages lets several cards in a row reach the same user message. An
  // assistant message in between, or the end of the list, means there is nothing to fold into.
  auto next = std::find_if(std::next(it), messages.end(),
                           [](const ChatMessage& m) { return m.role != Role::context; });
  if (next == messages.end() || next->role != Role::user || !contextMessage.contextCard)
    return false;
  // The presentation is built afresh so that the answer rests on the same filtered blocks the user
  // message's own row shows.
  return userMessagePresentation(messages, *next).includesContextCard(*contextMessage.contextCard);
}

}  // namespace ondrel
