#pragma once
// What an installed copy of the Antigravity agent is on disk, and how a usable copy is found.
//
// The installation root is "AntigravityACP" in the application-support folder; each installation
// is a direct subfolder named after its version holding the unpacked archive as it came. Hidden
// entries (staging folders) never count.
//
// The archive's root holds "manifest.json", signed detached in "manifest.json.sig":
//   {"version": "1.2.3", "command": "bin/agent", "arguments": ["--acp"],
//    "files": {"bin/agent": "<SHA-256, lower-case hex>", ...}}
// Every other file of the folder must be listed with its digest, every listed file must be there
// unchanged, the command must be one of them, resolve inside the folder and be executable; links
// and other special files are never listed, so they refuse the folder. This is checked in full
// each time an installation is loaded (at install and before every launch).
//
// Trusted signature, on this system: a detached Ed25519 signature of the file's bytes in the file
// beside it named `<name>.sig` (64 raw bytes), checked with OpenSSL against the vendor's public
// key, a build setting. Without a configured key nothing is trusted (fails closed).
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

using Environment = std::map<std::string, std::string>;

struct AntigravityACPInstallation {
  std::string version;
  std::string command;  // relative to `directory`
  std::vector<std::string> arguments;
  std::filesystem::path directory = "/";     // set by the loader, never stored
  std::map<std::string, std::string> files;  // relative path → SHA-256, lower-case hex
  bool operator==(const AntigravityACPInstallation&) const = default;

  // The manifest's compact JSON; nullopt when the text is not a manifest.
  std::string manifestJSON() const;
  static std::optional<AntigravityACPInstallation> fromManifest(std::string_view text);
};

// Why a folder is not a usable installation.
enum class AntigravityACPManifestProblem {
  untrusted,     // no manifest, or its signature is missing or not the vendor's
  malformed,     // not a manifest, or its command is not a listed executable inside the folder
  unlistedFile,  // a file (or link) the manifest does not list
  changedFile,   // a listed file missing or with another digest
};

struct AntigravityACPInstaller {
  using TrustPredicate = std::function<bool(const std::filesystem::path&)>;
  static constexpr const char* kManifestName = "manifest.json";
  static constexpr const char* kSignatureSuffix = ".sig";

  // The installation root of the running application.
  static std::filesystem::path installationRoot();
  // The command inside `folder`: nullopt when absolute, empty, or outside the folder (".." segments
  // are resolved lexically; the resolved file must also stay inside after following links).
  static std::optional<std::filesystem::path> commandURL(std::string_view command,
                                                         const std::filesystem::path& folder);
  static bool hasTrustedSignature(const std::filesystem::path& file);
  // The vendor's signing key: 32 raw Ed25519 public-key bytes, base64 in the build setting.
  // Tests install their own key; an empty key trusts nothing.
  static void setSigningPublicKey(std::string rawKey);
  static std::string signingPublicKey();

  // How much of an installation is checked. The installer and every launch check the contents
  // (`full`: every file read and hashed); the availability shown in the model lists checks only the
  // signed listing (`listing`: the manifest's signature, the command, and every file on disk listed
  // and every listed file present), because it runs whenever the lists are built and hashing a
  // whole agent there would stall them.
  enum class Check { full, listing };
  // The installation in `folder`, its manifest accepted by `isTrusted` and every file checked
  // against it as `check` says.
  static std::expected<AntigravityACPInstallation, AntigravityACPManifestProblem>
  verifiedInstallation(const std::filesystem::path& folder, const TrustPredicate& isTrusted,
                       Check check = Check::full);
  static std::optional<AntigravityACPInstallation> installation(const std::filesystem::path& folder,
                                                                const TrustPredicate& isTrusted,
                                                                Check check = Check::full);
  static std::optional<AntigravityACPInstallation> latestInstallation(
      const std::filesystem::path& root, const TrustPredicate& isTrusted,
      Check check = Check::full);
  static bool hasInstallation(const std::filesystem::path& root);
  // Numeric string comparison: digit runs by value, other characters by code.
  static bool versionPrecedes(std::string_view a, std::string_view b);
};

}  // namespace ondrel
