#pragma once
// A saved conversation: the fields the history list, the retention and the summary read. (The
// least form they need; the chat-history store extends it with its coding and storage.)
#include <optional>
#include <string>
#include <vector>

#include "ai/core/ChatMessage.h"
#include "platform/async/Clock.h"

namespace ondrel {

struct ChatSession {
  std::string id;  // upper-case UUID text
  std::vector<ChatMessage> messages;
  platform::WallTime createdAt{};
  std::optional<std::string> generatedTitle;

  bool operator==(const ChatSession&) const = default;

  // The generated title, else the first line of the first user message (48 characters at most,
  // then "…"), else the localized "Untitled chat".
  std::string displayTitle() const;
  // The newest message's creation time, else the session's own.
  platform::WallTime lastActivityDate() const;
};

}  // namespace ondrel
