#pragma once
// What an installed copy of the Antigravity agent is on disk, and how a usable copy is found.
//
// The installation root is "AntigravityACP" in the application-support folder; each installation
// is a direct subfolder named after its version holding the unpacked archive and the manifest
// ".ondrel-install.json" ({"version", "command", "arguments"}). Hidden entries (staging folders)
// never count. The command must resolve inside its folder, be executable and carry a trusted
// signature, and so must the companion "localharness_external" when it is there.
//
// Trusted signature, on this system: a detached Ed25519 signature of the file's bytes in the file
// beside it named `<name>.sig` (64 raw bytes), checked with OpenSSL against the vendor's public
// key, a build setting. Without a configured key nothing is trusted (fails closed).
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
  std::filesystem::path directory = "/";  // set by the loader, never stored
  bool operator==(const AntigravityACPInstallation&) const = default;

  // The manifest's compact JSON; nullopt when the text is not a manifest.
  std::string manifestJSON() const;
  static std::optional<AntigravityACPInstallation> fromManifest(std::string_view text);
};

struct AntigravityACPInstaller {
  using TrustPredicate = std::function<bool(const std::filesystem::path&)>;
  static constexpr const char* kManifestName = ".ondrel-install.json";
  static constexpr const char* kCompanionName = "localharness_external";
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

  static std::optional<AntigravityACPInstallation> installation(const std::filesystem::path& folder,
                                                                const TrustPredicate& isTrusted);
  static std::optional<AntigravityACPInstallation> latestInstallation(
      const std::filesystem::path& root, const TrustPredicate& isTrusted);
  static bool hasInstallation(const std::filesystem::path& root);
  // Numeric string comparison: digit runs by value, other characters by code.
  static bool versionPrecedes(std::string_view a, std::string_view b);
};

}  // namespace ondrel
