#pragma once
// The stored form of a chat message inside the chat history file: one JSON object per message,
// read leniently (only "id", "role", "text" and "createdAt" are required; absent lists are empty)
// and written fully (every list, even when empty). Dates are ISO 8601 in UTC with whole seconds;
// UUIDs are written in upper case and read in either case. Web sources whose address is not an
// http(s) URL and note sources without an Apple Notes link are dropped on reading; anything else
// that does not fit (a missing required key, a wrong type, an unknown enumeration name) fails the
// whole message with the key path in the error.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ai/core/chat/ChatMessage.h"
#include "ai/core/wire/JSONValue.h"

namespace ondrel {

struct ChatMessageDecodingError {
  std::string message;  // names the key that failed
  bool operator==(const ChatMessageDecodingError&) const = default;
};

JSONValue encodedChatMessage(const ChatMessage& message);
std::expected<ChatMessage, ChatMessageDecodingError> decodeChatMessage(const JSONValue& value);

JSONValue encodedChatTurnInput(const ChatTurnInput& input);
std::expected<ChatTurnInput, ChatMessageDecodingError> decodeChatTurnInput(const JSONValue& value);

// "2025-01-31T12:34:56Z"; fractions of a second are dropped.
std::string iso8601String(platform::WallTime time);
std::optional<platform::WallTime> parseISO8601(std::string_view text);

// The canonical upper-case form of a UUID text, or none when it is not one.
std::optional<std::string> canonicalUUID(std::string_view text);

}  // namespace ondrel
