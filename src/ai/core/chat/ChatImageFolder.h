#pragma once
// The folder under which saved conversations keep their images and attachments; the stored
// relative paths of chat messages are read against it.
#include <filesystem>

namespace ondrel {

std::filesystem::path defaultChatImageFolder();

}  // namespace ondrel
