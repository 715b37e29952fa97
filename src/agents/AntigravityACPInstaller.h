#pragma once
// Installs or updates the Antigravity agent from the public agent registry.
//
// Fetches the registry, picks the "antigravity-acp" entry for this platform, downloads its ZIP
// archive from the vendor's host only, unpacks it into a hidden staging folder, checks its signed
// manifest (every file's digest; the version, command and arguments the registry lists), moves
// the folder into place, removes every other entry of the installation root and announces the
// change. When the newest verified installation already has the registry's version nothing is
// downloaded.
//
// On top of the plain sequence: redirects never leave the host of the first request; a registry
// listing an older version than the one installed changes nothing unless a downgrade is asked
// for; installs run one at a time; the download is bounded in size, the extraction in time, in
// entries and in unpacked bytes (counted while unpacking; a refused extraction leaves no folder);
// archive entries that are absolute, climb out with "..", or are links of any kind are refused;
// a malformed entry of another agent in the registry is ignored.
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "agents/AntigravityACPInstallation.h"
#include "platform/HttpClient.h"
#include "platform/async/Task.h"

namespace ondrel {

class AntigravityACPInstallerError : public std::exception {
 public:
  enum class Kind {
    unsupportedPlatform,
    agentNotListed,
    untrustedArchiveURL,
    downloadFailed,
    extractionFailed,
    tooManyEntries,
    unpackedTooLarge,
    invalidCommand,
    untrustedSignature,
    unlistedFile,
    changedFile,
    manifestMismatch,
  };
  explicit AntigravityACPInstallerError(Kind kind);
  Kind kind() const { return kind_; }
  const char* what() const noexcept override { return message_.c_str(); }
  bool operator==(const AntigravityACPInstallerError& other) const { return kind_ == other.kind_; }

 private:
  Kind kind_;
  std::string message_;
};

// The registry document is not the JSON object it must be.
class AntigravityACPRegistryFormatError : public std::exception {
 public:
  explicit AntigravityACPRegistryFormatError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

struct AntigravityACPDistribution {
  std::string version;
  std::string archiveURL;
  std::string command;
  std::vector<std::string> arguments;
  bool operator==(const AntigravityACPDistribution&) const = default;
};

struct AntigravityACPInstallerSettings {
  std::string registryURL;  // https://<registry host>/registry/v1/latest/registry.json
  std::set<std::string> trustedArchiveHosts;  // lower-case host names
  std::string platformKey = "darwin-aarch64";
  std::int64_t maximumArchiveBytes = std::int64_t{512} * 1024 * 1024;
  // The unpacking caps. The agent's archive is its native command, the companion and their
  // resources; even an agent shipped with a whole Node module tree stays within a few thousand
  // files and a few hundred MiB unpacked. These leave several times that headroom and still stop
  // a hostile archive long before it fills the disk or the folder table: every entry (folders
  // too) counts against the first, every unpacked byte against the second.
  std::int64_t maximumExtractedEntries = 20'000;
  std::int64_t maximumExtractedBytes = std::int64_t{1} << 30;  // 1 GiB
  std::chrono::seconds extractionTimeLimit{300};
  // Install the registry's version even when an installed one is newer.
  bool allowDowngrade = false;

  // The values this build was configured with.
  static AntigravityACPInstallerSettings build();
};

struct AntigravityACPInstall {
  static constexpr const char* kInstallationDidChange =
      "com.ondrel.Ondrel.antigravityInstallationDidChange";

  static platform::Task<AntigravityACPInstallation> install(
      std::shared_ptr<platform::HttpClient> client, std::filesystem::path root,
      AntigravityACPInstallerSettings settings);
  static AntigravityACPDistribution distribution(std::string_view registry,
                                                 std::string_view platformKey,
                                                 const std::set<std::string>& trustedHosts);
  static bool isTrustedArchiveURL(std::string_view url, const std::set<std::string>& trustedHosts);
  // Unpacks a ZIP archive into `destination` (created). Throws extractionFailed, tooManyEntries
  // (more than `maximumEntries` entries) or unpackedTooLarge (more than `maximumBytes` in all,
  // stopped before the byte that passes it is written); on any failure `destination` is removed.
  static void extract(const std::filesystem::path& archive,
                      const std::filesystem::path& destination, std::chrono::seconds timeLimit,
                      std::int64_t maximumEntries, std::int64_t maximumBytes);
  static std::string installationFolderName(std::string_view version);
  static void removeInstallations(const std::filesystem::path& root,
                                  const std::filesystem::path& keep);
};

}  // namespace ondrel
