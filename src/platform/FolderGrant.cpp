/*
 * Stores a folder as bytes, a fixed first line followed by its absolute path, and turns such bytes
 * back into a path after checking their form and that the path still exists. Starting and stopping
 * access hold no system resource; they only move a process-wide counter.
 */
#include "platform/FolderGrant.h"

#include <unistd.h>

#include <atomic>
#include <string_view>
#include <system_error>

namespace ondrel::platform {
namespace {

// Grants already stored begin with these exact bytes, newline included, so changing them makes
// every one of them resolve as corrupt.
constexpr std::string_view kMagic = "ondrel.folder-grant.v1\n";
// Relaxed ordering is enough, as no other data is published through the count.
std::atomic<int> gActiveAccesses{0};

FolderGrantError corrupt() {
  return FolderGrantError(FolderGrantError::Code::corruptData,
                          "The file couldn’t be opened because it isn’t in the correct format.");
}

FolderGrantError missing() {
  return FolderGrantError(FolderGrantError::Code::noSuchFile,
                          "The file couldn’t be opened because it doesn’t exist.");
}

}  // namespace

std::expected<FolderGrant::Data, FolderGrantError> FolderGrant::createBookmarkData(
    const std::filesystem::path& folder) {
  std::error_code ec;
  if (!folder.is_absolute() || !std::filesystem::exists(folder, ec))
    return std::unexpected(missing());
  // Works on the text alone: "/a/b/../c" becomes "/a/c", and symbolic links stay unresolved.
  const std::string path = folder.lexically_normal().string();
  Data data(kMagic.begin(), kMagic.end());
  data.insert(data.end(), path.begin(), path.end());
  return data;
}

std::expected<ResolvedFolderGrant, FolderGrantError> FolderGrant::resolveBookmarkData(
    std::span<const std::uint8_t> data) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  if (!text.starts_with(kMagic)) return std::unexpected(corrupt());
  const std::string_view path = text.substr(kMagic.size());
  // A NUL would cut the path short in system calls, which would then see a different folder.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) {
    return std::unexpected(corrupt());
  }
  std::filesystem::path url{std::string(path)};
  std::error_code ec;
  if (!std::filesystem::exists(url, ec)) return std::unexpected(missing());
  return ResolvedFolderGrant{std::move(url), false};
}

bool FolderGrant::startAccessing(const std::filesystem::path& url) {
  std::error_code ec;
  const bool isFolder = std::filesystem::is_directory(url, ec);
  if (ec) return false;
  if (::access(url.c_str(), isFolder ? (R_OK | X_OK) : R_OK) != 0) return false;
  gActiveAccesses.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void FolderGrant::stopAccessing(const std::filesystem::path&) {
  gActiveAccesses.fetch_sub(1, std::memory_order_relaxed);
}

int FolderGrant::activeAccessCount() { return gActiveAccesses.load(std::memory_order_relaxed); }

}  // namespace ondrel::platform
