#pragma once
// Folder grants: the stand-in for security-scoped bookmarks.
//
// A grant is the opaque data the application stores after the user picked a folder; resolving it
// gives that folder back. On this platform the data names the folder's absolute path. Starting
// access checks that the folder (or file) is readable right now; every successful start must be
// balanced by one stop. Safe from any thread; nothing here touches the folder's contents.
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace ondrel::platform {

// The platform's bookmark-resolution error, keeping the Cocoa error codes its messages belong to.
class FolderGrantError : public std::exception {
 public:
  enum class Code {
    corruptData = 259,  // NSFileReadCorruptFileError
    noSuchFile = 4,     // NSFileNoSuchFileError
  };
  FolderGrantError(Code code, std::string message) : code_(code), message_(std::move(message)) {}
  Code code() const { return code_; }
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }
  bool operator==(const FolderGrantError& other) const {
    return code_ == other.code_ && message_ == other.message_;
  }

 private:
  Code code_;
  std::string message_;
};

struct ResolvedFolderGrant {
  std::filesystem::path url;
  // Always false here: a path-based grant cannot go stale; kept so callers read it as they would.
  bool isStale = false;
  bool operator==(const ResolvedFolderGrant&) const = default;
};

class FolderGrant {
 public:
  using Data = std::vector<std::uint8_t>;

  // Grant data for `folder`, which must be an existing absolute path.
  static std::expected<Data, FolderGrantError> createBookmarkData(
      const std::filesystem::path& folder);
  // The folder a grant names. Fails on data this platform did not write, or when the folder no
  // longer exists.
  static std::expected<ResolvedFolderGrant, FolderGrantError> resolveBookmarkData(
      std::span<const std::uint8_t> data);

  // True when access started: the path exists and is readable (a folder must also be searchable).
  static bool startAccessing(const std::filesystem::path& url);
  static void stopAccessing(const std::filesystem::path& url);
  // Accesses started and not yet stopped, process-wide (tests check the balance).
  static int activeAccessCount();
};

}  // namespace ondrel::platform
