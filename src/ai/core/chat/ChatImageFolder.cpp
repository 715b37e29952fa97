/*
 * Places the chat image folder two levels below the application support directory.
 */
#include "ai/core/chat/ChatImageFolder.h"

#include "platform/Files.h"

namespace ondrel {

std::filesystem::path defaultChatImageFolder() {
  return platform::Files::applicationSupportDirectory() / "Ondrel" / "chat-images";
}

}  // namespace ondrel
