/*
 * Selects the earlier messages that accompany a turn and labels the files sent again with them.
 * Two selections feed the history: the newest messages up to a limit, and the user messages still
 * waiting for an answer, which the limit cannot remove. For the provider that gets files again,
 * steeringHistoryAttachmentGroups collects them per user message, and annotatedHistoryMessages
 * then numbers the groups and attaches each note to the message with the same identifier. The
 * numbers follow group order, so the files have to be sent in that order too.
 */
#include "assistant/turn/TurnHistory.h"

#include <algorithm>
#include <set>

#include "platform/TextTrimming.h"

namespace ondrel {

namespace {

using Role = ChatMessage::Role;

bool isConversational(const ChatMessage& message) {
  return message.role == Role::user || message.role == Role::assistant;
}

// The transparent comparator lets callers look up a string view without building a string for each
// message.
std::set<std::string, std::less<>> trailingUserMessageIDs(
    const std::vector<ChatMessage>& messages) {
  std::set<std::string, std::less<>> ids;
  for (const ChatMessage& message : trailingUserMessages(messages)) ids.insert(message.id.str());
  return ids;
}

}  // namespace

bool messageHasContent(const ChatMessage& message) {
  return !platform::isBlank(message.text) || !message.attachments.empty() ||
         !message.imageAttachments.empty() || !message.providerResponseItems.empty();
}

// Walks from the newest message back and restores the order at the end. A user message without
// content is left out but does not end the run; an assistant message ends it even when it is
// blank.
std::vector<ChatMessage> trailingUserMessages(const std::vector<ChatMessage>& messages) {
  std::vector<ChatMessage> trailing;
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->role == Role::context) continue;
    if (it->role == Role::assistant) break;
    if (messageHasContent(*it)) trailing.push_back(*it);
  }
  std::reverse(trailing.begin(), trailing.end());
  return trailing;
}

bool trailingUserMessagesHaveAttachments(const std::vector<ChatMessage>& messages,
                                         std::string_view excludedID) {
  // The message is taken out before the run is determined, not filtered from the result: leaving
  // out an assistant message lets the run reach further back.
  std::vector<ChatMessage> rest;
  for (const ChatMessage& message : messages)
    if (message.id != excludedID) rest.push_back(message);
  auto trailing = trailingUserMessages(rest);
  return std::any_of(trailing.begin(), trailing.end(), [](const ChatMessage& message) {
    return !message.attachments.empty() || !message.imageAttachments.empty();
  });
}

std::vector<ChatMessage> recentHistoryMessages(const std::vector<ChatMessage>& messages,
                                               std::int64_t limit) {
  // Has to come before the cast below, which would turn a negative limit into a huge unsigned one.
  if (limit < 1) return {};
  auto cap = static_cast<std::size_t>(std::min(limit, kMaximumHistoryMessages));
  std::vector<ChatMessage> recent;
  // Messages that are skipped do not use up the limit, since only the collected ones are counted.
  for (auto it = messages.rbegin(); it != messages.rend() && recent.size() < cap; ++it) {
    if (isConversational(*it) && messageHasContent(*it)) recent.push_back(*it);
  }
  std::reverse(recent.begin(), recent.end());
  return recent;
}

std::vector<ChatMessage> historyMessages(const std::vector<ChatMessage>& messages,
                                         std::int64_t limit) {
  // Identifiers are gathered from both selections first and the conversation is then walked once,
  // which gives its order and avoids adding a message that is in both. With limit 2 and three
  // pending user messages, all three are kept.
  std::set<std::string, std::less<>> wanted = trailingUserMessageIDs(messages);
  for (const ChatMessage& message : recentHistoryMessages(messages, limit))
    wanted.insert(message.id.str());
  std::vector<ChatMessage> history;
  std::set<std::string_view> taken;  // the identifiers of `messages`, which outlive it
  for (const ChatMessage& message : messages) {
    if (!isConversational(message) || !messageHasContent(message)) continue;
    // The insert fails for an identifier already taken, so of several messages sharing one, the
    // first with content is kept.
    if (!wanted.contains(message.id.view()) || !taken.insert(message.id).second) continue;
    history.push_back(message);
  }
  return history;
}

std::string combinedRequestText(std::string_view request, const std::vector<ChatMessage>& messages,
                                bool combinesPendingMessages) {
  if (!combinesPendingMessages) return std::string(request);
  std::vector<std::string> parts;
  for (const ChatMessage& message : trailingUserMessages(messages)) {
    std::string text = platform::trimmed(message.text);
    // A pending message may consist of files alone; it adds no text and no empty paragraph.
    if (!text.empty()) parts.push_back(std::move(text));
  }
  std::string last = platform::trimmed(request);
  if (!last.empty()) parts.push_back(std::move(last));
  std::string combined;
  for (const std::string& part : parts) {
    if (!combined.empty()) combined += "\n\n";
    combined += part;
  }
  return combined;
}

// Takes the uploads of each user message, answered or not, in conversation order. Note images are
// not part of this list.
std::vector<ChatMessage::Attachment> historyUploadedAttachments(
    const std::vector<ChatMessage>& messages, AIProvider provider) {
  if (provider != AIProvider::gemini) return {};
  std::vector<ChatMessage::Attachment> attachments;
  for (const ChatMessage& message : messages) {
    if (message.role != Role::user) continue;
    attachments.insert(attachments.end(), message.attachments.begin(), message.attachments.end());
  }
  return attachments;
}

std::vector<SteeringHistoryAttachmentGroup> steeringHistoryAttachmentGroups(
    const std::vector<ChatMessage>& messages, AIProvider provider) {
  if (provider != AIProvider::gemini) return {};
  std::set<std::string, std::less<>> trailing = trailingUserMessageIDs(messages);
  std::vector<SteeringHistoryAttachmentGroup> groups;
  for (const ChatMessage& message : messages) {
    if (message.role != Role::user) continue;
    SteeringHistoryAttachmentGroup group{message.id.str(), {}, message.attachments};
    // Uploaded files go again for each user message, but note images only for those still
    // unanswered.
    if (trailing.contains(message.id.view())) group.noteImages = message.imageAttachments;
    // Keeps every group at one file or more. attachmentOrderNote relies on this: with no files its
    // last number would fall below its first.
    if (group.noteImages.empty() && group.uploadedAttachments.empty()) continue;
    groups.push_back(std::move(group));
  }
  return groups;
}

// Numbers are inclusive and start at 1 for the first file. With `nextIndex` 3, two note images and
// one upload, the range is 3-5 and `nextIndex` becomes 6. Note images take the lower numbers,
// which is what the second sentence of the note tells the model.
std::pair<std::string, std::string> attachmentOrderNote(const SteeringHistoryAttachmentGroup& group,
                                                        std::int64_t& nextIndex) {
  auto imageCount = static_cast<std::int64_t>(group.noteImages.size());
  std::int64_t count = imageCount + static_cast<std::int64_t>(group.uploadedAttachments.size());
  std::int64_t first = nextIndex;
  std::int64_t last = first + count - 1;
  nextIndex += count;
  std::string range =
      first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
  std::string note = "Local Files attachments " + range + " belong to this user turn.";
  if (imageCount > 0) {
    note += " The first " + std::to_string(imageCount) +
            " in this range are Apple Notes images in document order.";
  }
  return {group.messageID, std::move(note)};
}

ChatMessage addingAttachmentOrderNote(const ChatMessage& message,
                                      const std::map<std::string, std::string>& notes) {
  auto found = notes.empty() ? notes.end() : notes.find(message.id.str());
  if (found == notes.end()) return message;
  ChatTurnInput::ReferenceBlock block;
  block.kind = ChatTurnInput::ReferenceBlock::Kind::attachment;
  block.title = "Attachment order";
  block.content = found->second;
  ChatMessage annotated = message;
  // A message without a structured input gets one whose request is its own text, so that the text
  // is present beside the new block. An existing input keeps its blocks, and the note goes after
  // them.
  if (!annotated.turnInput) {
    annotated.turnInput = ChatTurnInput{};
    annotated.turnInput->request = message.text;
  }
  annotated.turnInput->referenceContext.push_back(std::move(block));
  return annotated;
}

std::vector<ChatMessage> annotatedHistoryMessages(
    const std::vector<ChatMessage>& messages,
    const std::vector<SteeringHistoryAttachmentGroup>& groups, std::int64_t attachmentOffset) {
  if (groups.empty()) return messages;
  std::map<std::string, std::string> notes;
  // The offset is the number of files numbered ahead of these groups: with 2, the first group
  // starts at 3.
  std::int64_t nextIndex = attachmentOffset + 1;
  for (const SteeringHistoryAttachmentGroup& group : groups) {
    auto [id, note] = attachmentOrderNote(group, nextIndex);
    // A repeated identifier keeps its first note, while the numbering still moves past the files
    // of the later group.
    notes.emplace(std::move(id), std::move(note));
  }
  std::vector<ChatMessage> annotated;
  annotated.reserve(messages.size());
  for (const ChatMessage& message : messages)
    annotated.push_back(addingAttachmentOrderNote(message, notes));
  return annotated;
}

// With no current note there is nothing to repeat, and blocks of other kinds stay even when they
// carry the identifier of the current note.
bool keepsReferenceBlock(const ChatTurnInput::ReferenceBlock& block,
                         const std::optional<ChatTurnInput::ReferenceBlock>& currentNoteBlock) {
  if (!currentNoteBlock) return true;
  if (block.kind != ChatTurnInput::ReferenceBlock::Kind::note) return true;
  return block.noteID != currentNoteBlock->noteID;
}

}  // namespace ondrel
