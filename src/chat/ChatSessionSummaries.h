#pragma once
// The summaries file beside the chat history ("chat-sessions.summaries.json" beside
// "chat-sessions.json"): what the history list shows of each session, so that a start reads it
// instead of decoding every record of the history. It describes one history file, by that file's
// identity (size, modification time, inode) and the length of each record in the order they lie
// there (the store writes them one after another, separated by commas, in one array), and holds one
// element per record in the same order. A start uses it only when it describes the history file
// as that file is; otherwise (another program wrote the history, or the program stopped between
// writing the two files) the history is decoded as if there were none. It only repeats what the
// history holds, so losing it loses nothing.
//
// The form: a compact JSON array. First {"history":{"size","modified","nanos","inode"},"lengths":
// [...]}, then per record the session as the history encodes it (ChatSessionJSON.h) with only what
// a summary reads of its messages: the first user message (role, text, identifier, date) and the
// newest one's date. Decoded as a session, an element gives the summary the whole record gives.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/ChatSession.h"
#include "platform/Files.h"

namespace ondrel {

std::filesystem::path chatSessionSummariesPath(const std::filesystem::path& history);

// The element of `session` (its transient messages left out, as the history leaves them out).
std::string chatSessionSummaryElement(const ChatSession& session);

struct ChatSessionSummariesHead {
  platform::OpenFile::Identity history;
  std::vector<std::uint64_t> lengths;
};
std::string encodedChatSessionSummariesHead(const ChatSessionSummariesHead& head);
// None when `element` is not a head of this form.
std::optional<ChatSessionSummariesHead> decodeChatSessionSummariesHead(std::string_view element);

}  // namespace ondrel
