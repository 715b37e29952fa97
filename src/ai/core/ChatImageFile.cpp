/*
 * Resolves a relative path against a root folder in two stages: the text is checked first, then
 * the resolved location, where symbolic links have been followed.
 */
#include "ai/core/ChatImageFile.h"

namespace ondrel {

namespace {

// Compares whole components, so "/a/images2/x" is not inside "/a/images". A path equal to the
// parent is refused too, because at least one component must remain.
bool isInside(const std::filesystem::path& child, const std::filesystem::path& parent) {
  auto childPart = child.begin();
  for (auto parentPart = parent.begin(); parentPart != parent.end(); ++parentPart, ++childPart) {
    if (parentPart->empty()) continue;  // a trailing separator
    if (childPart == child.end() || *childPart != *parentPart) return false;
  }
  return childPart != child.end();
}

}  // namespace

std::optional<std::filesystem::path> chatImageFile(const std::filesystem::path& root,
                                                   std::string_view relativePath) {
  const std::filesystem::path relative(relativePath);
  if (relativePath.empty() || relative.is_absolute() || relative.has_root_name()) return std::nullopt;
  // Normalizing first lets "a/../b.png" through as "b.png", while "../b.png" keeps its ".." and is
  // refused.
  for (const auto& part : relative.lexically_normal()) {
    if (part == "..") return std::nullopt;
  }
  std::error_code error;
  const auto base = std::filesystem::weakly_canonical(root, error);
  if (error) return std::nullopt;
  // weakly_canonical accepts a path whose last parts do not exist, so a returned path is no proof
  // that the file is there.
  const auto file = std::filesystem::weakly_canonical(base / relative, error);
  if (error || !isInside(file, base)) return std::nullopt;
  return file;
}

}  // namespace ondrel
