#pragma once
// The file of a stored chat image or attachment: its `relativePath` under the image store's root
// folder, accepted only when it stays inside that folder (no absolute path, no "..", no symbolic
// link leading out), so a damaged or imported history cannot make a provider read other files.
#include <filesystem>
#include <optional>
#include <string_view>

namespace ondrel {

std::optional<std::filesystem::path> chatImageFile(const std::filesystem::path& root,
                                                   std::string_view relativePath);

}  // namespace ondrel
