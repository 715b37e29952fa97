#pragma once
// The number of saved chats and the disk space they take, as the settings show them.
#include <cstdint>

namespace ondrel {

struct ChatHistorySummary {
  std::int64_t chatCount = 0;
  // The chat-history file plus the folder of chat images.
  std::int64_t storageByteCount = 0;
  bool operator==(const ChatHistorySummary&) const = default;
};

}  // namespace ondrel
