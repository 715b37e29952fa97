#pragma once
// What the end of a chat turn decides from the conversation: which user message a failed answer
// offers to send again, whether the conversation now has its first answer (and so wants a title),
// which messages are saved, and whether a session's stored note images still match. Pure.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/core/chat/AINoteContext.h"
#include "ai/core/chat/ChatMessage.h"
#include "chat/ChatSession.h"
#include "notes/NoteImage.h"

namespace ondrel {

// The user message just before the answer (context messages skipped); none when an assistant
// message comes first, nothing precedes it, or the answer is not there.
std::optional<std::string> retryUserMessageID(const std::vector<ChatMessage>& messages,
                                              std::string_view assistantMessageID);

// Exactly one assistant message that is not transient has non-blank text.
bool hasSingleAnsweredAssistantMessage(const std::vector<ChatMessage>& messages);

// The messages a save keeps: none of the transient ones, and not the answer still streaming
// (`streamingMessageID`) while it shows nothing. Each keeps its revision.
ChatMessageList messagesToSave(const ChatMessageList& messages,
                               const std::optional<std::string>& streamingMessageID);
// How many of the first messages a save keeps when the ones it leaves out (as `messagesToSave`)
// are all at the end: the list can then be saved as it is, without a copy. None otherwise.
std::optional<std::size_t> savedPrefixLength(const std::vector<ChatMessage>& messages,
                                             const std::optional<std::string>& streamingMessageID);

// Whether `session` already holds `images` for `context` (same context, same byte counts and
// subtypes in order), so they need not be written again.
bool storesSameNoteImages(const ChatSession& session, const AINoteContext& context,
                          const std::vector<NoteImage>& images);

}  // namespace ondrel
