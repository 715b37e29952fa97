#pragma once
// Which earlier messages of a conversation go with a chat turn, and the notes that tell the model
// which re-sent files belong to which earlier user turn. Pure functions over messages.
//
// A message "has content" when its trimmed text is not blank or it carries attachments, image
// attachments or provider response items. The trailing user messages are the user messages with
// content sent since the last answer (context messages skipped), oldest first: the model treats
// them as one evolving request.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/core/chat/ChatMessage.h"
#include "ai/core/chat/ChatTurnInput.h"
#include "ai/core/models/AIProvider.h"

namespace ondrel {

// The history of a turn never holds more messages than this, whatever the setting.
inline constexpr std::int64_t kMaximumHistoryMessages = 40;

bool messageHasContent(const ChatMessage& message);

std::vector<ChatMessage> trailingUserMessages(const std::vector<ChatMessage>& messages);
// Whether the trailing user messages, once `excludedID` is left out, carry any file.
bool trailingUserMessagesHaveAttachments(const std::vector<ChatMessage>& messages,
                                         std::string_view excludedID);
// The newest user and assistant messages with content, at most `limit` (capped at 40), oldest
// first.
std::vector<ChatMessage> recentHistoryMessages(const std::vector<ChatMessage>& messages,
                                               std::int64_t limit);
// The recent history plus every trailing user message (even beyond the limit), in conversation
// order.
std::vector<ChatMessage> historyMessages(const std::vector<ChatMessage>& messages,
                                         std::int64_t limit);
// With the flag, the trailing user messages' texts and `request`, trimmed, blanks dropped, joined
// by a blank line; without it `request` unchanged.
std::string combinedRequestText(std::string_view request, const std::vector<ChatMessage>& messages,
                                bool combinesPendingMessages);

// The files of one earlier user message that a steering turn sends again.
struct SteeringHistoryAttachmentGroup {
  std::string messageID;
  std::vector<ChatMessage::ImageAttachment> noteImages;
  std::vector<ChatMessage::Attachment> uploadedAttachments;
  bool operator==(const SteeringHistoryAttachmentGroup&) const = default;
};

// Only the agent provider (`gemini`) gets earlier files again; every other provider none.
std::vector<ChatMessage::Attachment> historyUploadedAttachments(
    const std::vector<ChatMessage>& messages, AIProvider provider);
std::vector<SteeringHistoryAttachmentGroup> steeringHistoryAttachmentGroups(
    const std::vector<ChatMessage>& messages, AIProvider provider);

// The note of one group, numbering its files from `nextIndex` (advanced past them).
std::pair<std::string, std::string> attachmentOrderNote(const SteeringHistoryAttachmentGroup& group,
                                                        std::int64_t& nextIndex);
// The message with its note appended as an "Attachment order" reference block, when it has one.
ChatMessage addingAttachmentOrderNote(const ChatMessage& message,
                                      const std::map<std::string, std::string>& notes);
// Every history message annotated with its group's note, the groups' files numbered from
// `attachmentOffset` + 1 in group order.
std::vector<ChatMessage> annotatedHistoryMessages(
    const std::vector<ChatMessage>& messages,
    const std::vector<SteeringHistoryAttachmentGroup>& groups, std::int64_t attachmentOffset);

// Whether a reference block stays next to the current-note block: a note block that repeats the
// current note (same note identifier, two absent identifiers counting as equal) is dropped.
bool keepsReferenceBlock(const ChatTurnInput::ReferenceBlock& block,
                         const std::optional<ChatTurnInput::ReferenceBlock>& currentNoteBlock);

}  // namespace ondrel
