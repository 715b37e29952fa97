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
// The same text as `encodedChatSession(session).serialized()`, with each message's text taken
// from `encodedMessage` (called for each message that is not transient, in order, with its index),
// which returns the compact JSON text of that message. `placed` hears where each message's text
// lies in the result.
std::string serializedChatSession(
    const ChatSession& session,
    const std::function<std::string_view(std::size_t index, std::string& scratch)>& encodedMessage,
    const std::function<void(std::size_t index, std::size_t offset, std::size_t length)>& placed);
// `now` gives the defaults of a missing "createdAt" and of the note context of the old form.
std::expected<ChatSession, ChatMessageDecodingError> decodeChatSession(
    const JSONValue& value, const std::function<platform::WallTime()>& now);

}  // namespace ondrel
