#include "assistant/turn/TurnCompletion.h"

#include <algorithm>

#include "platform/TextTrimming.h"

namespace ondrel {

std::optional<std::string> retryUserMessageID(const std::vector<ChatMessage>& messages,
                                              std::string_view assistantMessageID) {
  auto found = std::find_if(messages.begin(), messages.end(), [&](const ChatMessage& message) {
    return message.id == assistantMessageID;
  });
  if (found == messages.end()) return std::nullopt;
  for (auto it = std::make_reverse_iterator(found); it != messages.rend(); ++it) {
    if (it->role == ChatMessage::Role::context) continue;
    if (it->role == ChatMessage::Role::user) return it->id.str();
    return std::nullopt;
  }
  return std::nullopt;
}

bool hasSingleAnsweredAssistantMessage(const std::vector<ChatMessage>& messages) {
  // Stops at the second answer: a long chat has it near its start.
  int answered = 0;
  for (const auto& message : messages) {
    if (message.role == ChatMessage::Role::assistant && !message.isTransient &&
        !platform::isBlank(message.text) && ++answered > 1)
      return false;
  }
  return answered == 1;
}

namespace {

// Identifiers of the same length mostly differ in their last character: compared first, it spares
// a save's walk over a long chat a comparison of the whole identifier at every message.
bool sameID(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || a.back() == b.back()) && a == b;
}

bool isSaved(const ChatMessage& message, const std::optional<std::string>& streamingMessageID) {
  return !message.isTransient && !(streamingMessageID && sameID(message.id, *streamingMessageID) &&
                                   !message.hasDisplayableContent());
}

}  // namespace

ChatMessageList messagesToSave(const ChatMessageList& messages,
                               const std::optional<std::string>& streamingMessageID) {
  // When every message is kept, the chat's own messages, shared rather than copied: the history
  // only reads them.
  return messages.filtered(
      [&](const ChatMessage& message) { return isSaved(message, streamingMessageID); });
}

std::optional<std::size_t> savedPrefixLength(const std::vector<ChatMessage>& messages,
                                             const std::optional<std::string>& streamingMessageID) {
  std::size_t kept = messages.size();
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (!isSaved(messages[i], streamingMessageID)) {
      kept = std::min(kept, i);
    } else if (kept < i) {
      return std::nullopt;  // kept after one left out
    }
  }
  return kept;
}

bool storesSameNoteImages(const ChatSession& session, const AINoteContext& context,
                          const std::vector<NoteImage>& images) {
  if (!(session.noteContext == context) || session.noteImages.size() != images.size()) return false;
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (session.noteImages[i].byteCount != static_cast<std::int64_t>(images[i].data.size()) ||
        session.noteImages[i].mimeSubtype != images[i].mimeSubtype)
      return false;
  }
  return true;
}

}  // namespace ondrel
