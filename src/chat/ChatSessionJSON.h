#pragma once
// The stored form of a chat session, one element of the chat-history file. Read leniently: only
// "id" is required, every other key has a default, and the older single question-and-answer and
// plain-text note forms are converted; retired model identifiers are migrated. Written always in
// the current form ("generatedTitle" and "codexThreadID" only when present, transient messages
// left out). A key of the wrong type, an unknown provider or a message that fails fails the whole
// session, with the key in the error.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "ai/core/chat/ChatMessageJSON.h"
#include "ai/core/wire/JSONValue.h"
#include "chat/ChatSession.h"

namespace ondrel {

JSONValue encodedChatSession(const ChatSession& session);
// The same with `messages` in place of the session's own (for a record that keeps only part of
// them).
JSONValue encodedChatSession(const ChatSession& session, std::vector<ChatMessage> messages);
// The same text as `encodedChatSession(session).serialized()`, handed to `text` in pieces, except
// each message's own text: `message` is called in its place with the message's index (for each
// message that is not transient, in order) and gives that text itself.
void writeChatSession(const ChatSession& session, const std::function<void(std::string_view)>& text,
                      const std::function<void(std::size_t index)>& message);
// `now` gives the defaults of a missing "createdAt" and of the note context of the old form.
std::expected<ChatSession, ChatMessageDecodingError> decodeChatSession(
    const JSONValue& value, const std::function<platform::WallTime()>& now);

}  // namespace ondrel
