#pragma once
// A saved conversation of the assistant panel: its messages, the note context it started with, the
// provider, model and effort in use, the generated title, the provider-side thread it continues and
// the note images saved for it. Plain values; the history file's form is in ChatSessionJSON.h.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ai/core/chat/AINoteContext.h"
#include "ai/core/chat/ChatMessage.h"
#include "ai/core/chat/ChatMessageList.h"
#include "ai/core/models/AIProvider.h"
#include "platform/async/Clock.h"

namespace ondrel {

// One saved note image of a session; `relativePath` is under the chat-images folder.
struct ChatSessionImage {
  std::string mimeSubtype;
  std::string relativePath;
  std::int64_t byteCount = 0;
  bool operator==(const ChatSessionImage&) const = default;
};

// Where the note images of a user message come from when it is sent again.
using ChatNoteImageSource =
    std::variant<std::vector<ChatMessage::ImageAttachment>, std::vector<ChatSessionImage>>;

struct ChatSession {
  std::string id;  // upper-case UUID text
  ChatMessageList messages;
  platform::WallTime createdAt{};
  std::optional<std::string> generatedTitle;
  AINoteContext noteContext;
  AIProvider provider = AIProvider::codex;
  std::string model;
  std::string reasoningEffort;  // raw value, or empty
  std::optional<std::string> codexThreadID;
  std::vector<ChatSessionImage> noteImages;

  bool operator==(const ChatSession&) const = default;

  // Trimmed of white space and line breaks; none when nothing is left.
  static std::optional<std::string> normalizedTitle(const std::optional<std::string>& title);
  // The images to send again with a user message of `session`: its own when their number is the
  // recorded one, the session's for the single user turn of an old conversation, else none.
  static std::optional<ChatNoteImageSource> noteImageSource(const ChatMessage& message,
                                                            const ChatSession* session);

  // The generated title, else the first line of the first user message (48 characters at most,
  // then "…"), else the localized "Untitled chat".
  std::string displayTitle() const;
  // The newest message's creation time, else the session's own.
  platform::WallTime lastActivityDate() const;
};

}  // namespace ondrel
