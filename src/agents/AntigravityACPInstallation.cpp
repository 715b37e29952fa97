/*
 * Decides whether a folder on disk holds a usable copy of the agent, and which of several folders
 * holds the newest. The checks run in a fixed order: trust in the manifest, its shape, the
 * command's path, then a walk over the files on disk, so no text is parsed before the trust
 * predicate has accepted it. latestInstallation puts each visible subfolder through that chain and
 * compares the versions their manifests name. The signing key is the one piece of shared state and
 * is reached under a mutex.
 */
#include "agents/AntigravityACPInstallation.h"

#include <unistd.h>

#include <cctype>
#include <mutex>
#include <system_error>

#include "ai/core/AIProviderAvailability.h"
#include "ai/core/wire/JSONValue.h"
#include "platform/Crypto.h"
#include "platform/Files.h"

#ifndef ONDREL_ANTIGRAVITY_SIGNING_PUBLIC_KEY
#define ONDREL_ANTIGRAVITY_SIGNING_PUBLIC_KEY ""
#endif

namespace ondrel {

namespace fs = std::filesystem;

namespace {

std::mutex& keyMutex() {
  static std::mutex mutex;
  return mutex;
}

// Decodes the build setting once, on first use; text that does not decode gives an empty key,
// which hasTrustedSignature refuses by its length. The reference is to shared state, so callers
// hold keyMutex while they use it.
std::string& configuredKey() {
  static std::string key = [] {
    auto decoded = platform::base64Decode(ONDREL_ANTIGRAVITY_SIGNING_PUBLIC_KEY);
    return decoded ? std::string(decoded->begin(), decoded->end()) : std::string();
  }();
  return key;
}

bool isInside(const fs::path& candidate, const fs::path& base) {
  std::string prefix = base.string();
  // The closing slash keeps siblings apart: without it a base of "/r/v1" would also accept
  // "/r/v10/agent".
  if (!prefix.ends_with("/")) prefix += "/";
  return candidate.string().starts_with(prefix);
}

}  // namespace

std::string AntigravityACPInstallation::manifestJSON() const {
  JSONValue::Array list;
  for (const auto& argument : arguments) list.emplace_back(argument);
  JSONValue::Object digests;
  for (const auto& [path, digest] : files) digests.set(path, digest);
  return JSONValue::object({{"version", version},
                            {"command", command},
                            {"arguments", JSONValue(std::move(list))},
                            {"files", JSONValue(std::move(digests))}})
      .serialized();
}

// Takes all or nothing: one missing field or one value of the wrong type refuses the whole text.
// The directory keeps its default here; verifiedInstallation fills it in.
std::optional<AntigravityACPInstallation> AntigravityACPInstallation::fromManifest(
    std::string_view text) {
  auto object = parseJSON(text);
  if (!object || !object->isObject()) return std::nullopt;
  const JSONValue* version = (*object)["version"];
  const JSONValue* command = (*object)["command"];
  const JSONValue* arguments = (*object)["arguments"];
  const JSONValue* files = (*object)["files"];
  if (!version || !version->isString() || !command || !command->isString() || !arguments ||
      !arguments->isArray() || !files || !files->isObject()) {
    return std::nullopt;
  }
  AntigravityACPInstallation installation;
  installation.version = *version->asString();
  installation.command = *command->asString();
  for (const auto& argument : *arguments->asArray()) {
    if (!argument.isString()) return std::nullopt;
    installation.arguments.push_back(*argument.asString());
  }
  for (const auto& [path, digest] : *files->asObject()) {
    // A SHA-256 digest is 32 bytes, so 64 hex digits. Only the length is tested here; the text
    // itself is compared in the full check.
    if (!digest.isString() || digest.asString()->size() != 64) return std::nullopt;
    installation.files[path] = *digest.asString();
  }
  return installation;
}

fs::path AntigravityACPInstaller::installationRoot() {
  // Where the provider availability looks for it too, inside the application's own folder.
  return AIProviderAvailability::antigravityInstallationFolder();
}

std::optional<fs::path> AntigravityACPInstaller::commandURL(std::string_view command,
                                                            const fs::path& folder) {
  // Joining an absolute path to a folder drops the folder, so it is refused before the join.
  if (command.starts_with("/")) return std::nullopt;
  fs::path base = folder.lexically_normal();
  fs::path candidate = (folder / fs::path(command)).lexically_normal();
  // Compared after ".." is resolved: in "/r/v1" the command "../v2/agent" becomes "/r/v2/agent"
  // and is refused.
  if (!isInside(candidate, base)) return std::nullopt;
  // A link inside the folder must not lead out of it either: the file that runs is the one checked.
  std::error_code error;
  // The base is resolved as well, because the folder may itself be reached through a link and the
  // two paths must be compared in the same form. A missing tail is no error here, so callers test
  // for themselves that the command exists.
  fs::path realBase = fs::weakly_canonical(base, error);
  if (error) return std::nullopt;
  fs::path realCandidate = fs::weakly_canonical(candidate, error);
  if (error || !isInside(realCandidate, realBase)) return std::nullopt;
  return candidate;
}

void AntigravityACPInstaller::setSigningPublicKey(std::string rawKey) {
  std::lock_guard lock(keyMutex());
  configuredKey() = std::move(rawKey);
}

std::string AntigravityACPInstaller::signingPublicKey() {
  std::lock_guard lock(keyMutex());
  return configuredKey();
}

bool AntigravityACPInstaller::hasTrustedSignature(const fs::path& file) {
  std::string key = signingPublicKey();
  // A raw Ed25519 public key is 32 bytes; with a key of another length the answer is no before a
  // file is read.
  if (key.size() != 32) return false;
  std::error_code error;
  if (!fs::is_regular_file(file, error) || error) return false;
  auto bytes = platform::Files::readAll(file);
  auto signature = platform::Files::readAll(fs::path(file.string() + kSignatureSuffix));
  if (!bytes || !signature) return false;
  return platform::verifyEd25519(key, *bytes, *signature);
}

std::expected<AntigravityACPInstallation, AntigravityACPManifestProblem>
AntigravityACPInstaller::verifiedInstallation(const fs::path& folder,
                                              const TrustPredicate& isTrusted, Check check) {
  using Problem = AntigravityACPManifestProblem;
  fs::path manifestPath = folder / kManifestName;
  if (!isTrusted(manifestPath)) return std::unexpected(Problem::untrusted);
  auto manifest = platform::Files::readAll(manifestPath);
  if (!manifest) return std::unexpected(Problem::untrusted);
  auto installation = AntigravityACPInstallation::fromManifest(*manifest);
  // The command must be among the listed files so that a digest covers it. The lookup is by exact
  // text: "./bin/agent" does not match a listed "bin/agent".
  if (!installation || !installation->files.contains(installation->command))
    return std::unexpected(Problem::malformed);
  auto command = commandURL(installation->command, folder);
  std::error_code error;
  if (!command || !fs::is_regular_file(*command, error) || ::access(command->c_str(), X_OK) != 0)
    return std::unexpected(Problem::malformed);

  // Every file on disk against the list, then the list against what was found: a script the
  // signed command loads is as much the agent as the command itself.
  fs::path base = folder.lexically_normal();
  std::size_t found = 0;
  fs::recursive_directory_iterator entries(base, error);
  if (error) return std::unexpected(Problem::untrusted);
  for (auto it = entries; it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) return std::unexpected(Problem::changedFile);
    // The status is that of the entry itself, not of a link's target, so a link is neither
    // directory nor regular file and is refused below.
    auto status = it->symlink_status(error);
    if (error) return std::unexpected(Problem::changedFile);
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status)) return std::unexpected(Problem::unlistedFile);
    // Gives the spelling the manifest uses: below "/r/v1", the file "/r/v1/bin/agent" becomes
    // "bin/agent".
    std::string relative = it->path().lexically_relative(base).generic_string();
    // A manifest cannot hold its own digest, so these two are exempt. The whole relative path is
    // compared, so a "manifest.json" in a subfolder must be listed like other files.
    if (relative == kManifestName || relative == std::string(kManifestName) + kSignatureSuffix)
      continue;
    auto listed = installation->files.find(relative);
    if (listed == installation->files.end()) return std::unexpected(Problem::unlistedFile);
    if (check == Check::full) {
      auto bytes = platform::Files::readAll(it->path());
      if (!bytes || platform::hexString(platform::sha256(*bytes)) != listed->second)
        return std::unexpected(Problem::changedFile);
    }
    ++found;
  }
  // A failed increment turns the iterator into the end iterator and leaves the error set, so a
  // walk that broke off is told from a finished one here.
  if (error) return std::unexpected(Problem::changedFile);
  // Each file counted was in the list and is met once, so a lower count means a listed file is
  // missing: three listed and two on disk gives 2 against 3.
  if (found != installation->files.size()) return std::unexpected(Problem::changedFile);
  installation->directory = base;
  return *installation;
}

std::optional<AntigravityACPInstallation> AntigravityACPInstaller::installation(
    const fs::path& folder, const TrustPredicate& isTrusted, Check check) {
  auto verified = verifiedInstallation(folder, isTrusted, check);
  if (!verified) return std::nullopt;
  return *verified;
}

// A strict order: for equal versions neither precedes the other, and "1.02" and "1.2" count as
// equal too. "1.9" precedes "1.10" because the runs "9" and "10" are compared as numbers.
bool AntigravityACPInstaller::versionPrecedes(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      std::size_t endA = i;
      std::size_t endB = j;
      while (endA < a.size() && isDigit(a[endA])) ++endA;
      while (endB < b.size() && isDigit(b[endB])) ++endB;
      auto runA = a.substr(i, endA - i);
      auto runB = b.substr(j, endB - j);
      while (runA.size() > 1 && runA.front() == '0') runA.remove_prefix(1);
      while (runB.size() > 1 && runB.front() == '0') runB.remove_prefix(1);
      // With leading zeros gone the longer run is the larger number, and runs of equal length
      // compare as text. Nothing is converted to an integer, so a run of many digits cannot
      // overflow.
      if (runA.size() != runB.size()) return runA.size() < runB.size();
      if (runA != runB) return runA < runB;
      i = endA;
      j = endB;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  // One text is used up here, and the one with nothing left comes first: "1.2" against "1.2.1"
  // leaves 0 and 2.
  return a.size() - i < b.size() - j;
}

std::optional<AntigravityACPInstallation> AntigravityACPInstaller::latestInstallation(
    const fs::path& root, const TrustPredicate& isTrusted, Check check) {
  std::error_code error;
  fs::directory_iterator entries(root, error);
  if (error) return std::nullopt;
  std::optional<AntigravityACPInstallation> best;
  for (const auto& entry : entries) {
    // installNow unpacks into folders whose names start with a dot, so a half-unpacked copy is
    // passed over here.
    if (entry.path().filename().string().starts_with(".")) continue;
    auto candidate = installation(entry.path(), isTrusted, check);
    if (!candidate) continue;
    // The version comes from the manifest, not from the folder's name. With equal versions the one
    // met first stays.
    if (!best || versionPrecedes(best->version, candidate->version)) best = std::move(candidate);
  }
  return best;
}

// Asks for a complete copy, not for a signed one: the predicate accepts each manifest, while the
// command, the listing and the digests are still checked in full.
bool AntigravityACPInstaller::hasInstallation(const fs::path& root) {
  return latestInstallation(root, [](const fs::path&) { return true; }).has_value();
}

}  // namespace ondrel
