/*
 * Installs the agent the registry lists and reports failures as errors that carry a text for the
 * user. install puts calls in a queue; each run reads the registry, picks the entry for the
 * platform, compares it with the installed version and downloads the archive into a private
 * temporary folder. The archive is unpacked into a hidden staging folder under the root, checked
 * there against its signed manifest, and only then renamed to its final name, after which the
 * other folders are removed. The end of the queue and the mutex that guards it are shared by the
 * whole process.
 */
#include "agents/AntigravityACPInstaller.h"

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>

#include "ai/core/wire/JSONValue.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/Localization.h"
#include "platform/Logger.h"
#include "platform/NotificationCenter.h"
#include "platform/TextTrimming.h"

#ifndef ONDREL_ACP_REGISTRY_URL
#define ONDREL_ACP_REGISTRY_URL ""
#endif
#ifndef ONDREL_ANTIGRAVITY_ARCHIVE_HOST
#define ONDREL_ANTIGRAVITY_ARCHIVE_HOST ""
#endif

namespace ondrel {

namespace fs = std::filesystem;
using Kind = AntigravityACPInstallerError::Kind;
using platform::Task;

AntigravityACPInstallerError::AntigravityACPInstallerError(Kind kind) : kind_(kind) {
  // There is no default branch, so compilers can warn about a Kind without a case; such a Kind
  // would get no text.
  switch (kind) {
    case Kind::unsupportedPlatform:
      message_ = platform::localized("Antigravity is not available for this Mac.");
      break;
    case Kind::agentNotListed:
      message_ = platform::localized("Antigravity is not listed in the ACP registry right now.");
      break;
    case Kind::untrustedArchiveURL:
      message_ = platform::localized("The Antigravity download location is not trusted.");
      break;
    case Kind::downloadFailed:
      message_ = platform::localized(
          "Could not download Antigravity. Check your connection and try again.");
      break;
    case Kind::extractionFailed:
    case Kind::invalidCommand:
      message_ = platform::localized("The Antigravity download could not be installed.");
      break;
    case Kind::tooManyEntries:
      message_ = platform::localized(
          "The Antigravity download holds more files than an agent ever needs, so it was not "
          "installed.");
      break;
    case Kind::unpackedTooLarge:
      message_ = platform::localized(
          "The Antigravity download is larger unpacked than an agent ever is, so it was not "
          "installed.");
      break;
    case Kind::untrustedSignature:
      message_ = platform::localized("The Antigravity download is not signed by Google.");
      break;
    case Kind::unlistedFile:
      message_ = platform::localized(
          "The Antigravity download holds a file its signed manifest does not list, so it was not "
          "installed.");
      break;
    case Kind::changedFile:
      message_ = platform::localized(
          "A file of the Antigravity download differs from its signed manifest, so it was not "
          "installed.");
      break;
    case Kind::manifestMismatch:
      message_ = platform::localized(
          "The Antigravity download's signed manifest names another version, command or arguments "
          "than the registry, so it was not installed.");
      break;
  }
}

AntigravityACPInstallerSettings AntigravityACPInstallerSettings::build() {
  AntigravityACPInstallerSettings settings;
  settings.registryURL = ONDREL_ACP_REGISTRY_URL;
  if (std::string_view(ONDREL_ANTIGRAVITY_ARCHIVE_HOST).size() > 0) {
    // Stored in lower case because isTrustedArchiveURL lower-cases the host before it looks it up
    // here.
    settings.trustedArchiveHosts.insert(platform::lowercasedASCII(ONDREL_ANTIGRAVITY_ARCHIVE_HOST));
  }
  return settings;
}

namespace {

const platform::Logger& antigravityACPInstallerLog() {
  static const platform::Logger instance("AntigravityACPInstaller");
  return instance;
}

struct URLPieces {
  std::string scheme;
  std::string host;
};

// Gives nullopt for text curl cannot parse and for a URL without a host. The pieces are copied
// into strings, because the buffers belong to curl and are freed before the return.
std::optional<URLPieces> urlPieces(std::string_view url) {
  CURLU* handle = curl_url();
  std::optional<URLPieces> pieces;
  // Non-supported schemes still parse: the scheme is compared by the caller.
  if (curl_url_set(handle, CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME) ==
      CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host) {
      pieces = URLPieces{scheme, host};
    }
    // Either pointer may still be null when a lookup failed; curl_free accepts that.
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(handle);
  return pieces;
}

// The scheme as written: curl lower-cases it, so it is read from the text itself.
std::string_view writtenScheme(std::string_view url) {
  auto colon = url.find(':');
  return colon == std::string_view::npos ? std::string_view() : url.substr(0, colon);
}

// A client that sends what the given one would, except that a redirect to another host (or away
// from https) is delivered as the response instead of followed.
std::shared_ptr<platform::HttpClient> sameHostClient(
    const std::shared_ptr<platform::HttpClient>& client) {
  // Works on a copy of the configuration, so the redirect rule is changed for the new client only.
  platform::HttpClientConfiguration configuration = client->configuration();
  configuration.redirectPolicy =
      [](const platform::HttpResponse& redirect,
         const platform::HttpRequest& next) -> std::optional<platform::HttpRequest> {
    // The rule compares the response's own URL with the next one, so each step of a chain of
    // redirects has to stay on its host.
    auto from = urlPieces(redirect.url);
    auto to = urlPieces(next.url);
    if (!from || !to || to->scheme != "https" ||
        platform::lowercasedASCII(from->host) != platform::lowercasedASCII(to->host)) {
      // The redirect then arrives as an ordinary response with a 3xx status, which fetchRegistry
      // and downloadArchive turn into downloadFailed because they accept 200 only.
      return std::nullopt;
    }
    return next;
  };
  return platform::HttpClient::make(std::move(configuration));
}

// A path that does not exist is no error, so this can also be called for a staging folder that was
// already renamed away.
void removeIgnoringErrors(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
}

bool isNonEmptyString(const JSONValue* value) {
  return value && value->isString() && !value->asString()->empty();
}

// Serialises installs: each one waits for the one before it.
std::mutex& installQueueMutex() {
  static std::mutex mutex;
  return mutex;
}
// The end of the queue: a task that finishes when the newest install has finished. It is not valid
// before the first install, and it is read and replaced under installQueueMutex.
Task<void>& lastInstall() {
  static Task<void> task;
  return task;
}

Task<std::string> fetchRegistry(std::shared_ptr<platform::HttpClient> client, std::string url) {
  platform::HttpDataResponse response;
  try {
    response = co_await client->data(platform::HttpRequest{url});
  } catch (...) {
    throw AntigravityACPInstallerError(Kind::downloadFailed);
  }
  if (response.response.statusCode != 200) throw AntigravityACPInstallerError(Kind::downloadFailed);
  co_return std::move(response.body);
}

// Whatever goes wrong, the caller sees downloadFailed and the partial file is gone.
Task<void> downloadArchive(std::shared_ptr<platform::HttpClient> client, std::string url,
                           fs::path file, std::int64_t maximumBytes) {
  std::exception_ptr failure;
  try {
    auto response = co_await client->send(platform::HttpRequest{url});
    if (response.response.statusCode != 200)
      throw AntigravityACPInstallerError(Kind::downloadFailed);
    // Declared inside the try block so that it is closed before the file is removed below or
    // unpacked by the caller.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::int64_t written = 0;
    while (auto chunk = co_await response.body.next()) {
      written += static_cast<std::int64_t>(chunk->size());
      // Tested before the write, so the file never grows past the limit: with a limit of 100 and
      // chunks of 60 bytes, the second makes 120 and is refused with 60 on disk.
      if (written > maximumBytes) throw AntigravityACPInstallerError(Kind::downloadFailed);
      out.write(chunk->data(), static_cast<std::streamsize>(chunk->size()));
      if (!out) throw AntigravityACPInstallerError(Kind::downloadFailed);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    removeIgnoringErrors(file);
    throw AntigravityACPInstallerError(Kind::downloadFailed);
  }
}

Kind manifestProblemKind(AntigravityACPManifestProblem problem) {
  switch (problem) {
    case AntigravityACPManifestProblem::untrusted:
      return Kind::untrustedSignature;
    case AntigravityACPManifestProblem::malformed:
      return Kind::invalidCommand;
    case AntigravityACPManifestProblem::unlistedFile:
      return Kind::unlistedFile;
    case AntigravityACPManifestProblem::changedFile:
      return Kind::changedFile;
  }
  // Reached only by a value outside the enum; it is answered with a refusal.
  return Kind::untrustedSignature;
}

Task<AntigravityACPInstallation> installNow(std::shared_ptr<platform::HttpClient> given,
                                            fs::path root,
                                            AntigravityACPInstallerSettings settings) {
  auto client = sameHostClient(given);
  std::string registry = co_await fetchRegistry(client, settings.registryURL);
  auto distribution = AntigravityACPInstall::distribution(registry, settings.platformKey,
                                                          settings.trustedArchiveHosts);

  // This is the full check, so a copy that is damaged or not signed does not count as current, and
  // the same version is then installed again.
  auto current = AntigravityACPInstaller::latestInstallation(
      root, AntigravityACPInstaller::hasTrustedSignature);
  if (current && current->version == distribution.version) co_return *current;
  if (current && !settings.allowDowngrade &&
      AntigravityACPInstaller::versionPrecedes(distribution.version, current->version)) {
    // An older build may carry fixed faults: the registry going back is not followed on its own.
    antigravityACPInstallerLog().notice("Keeping the newer installed Antigravity ACP",
                                        {platform::Logger::pub("installed=" + current->version),
                                         platform::Logger::pub("listed=" + distribution.version)});
    co_return *current;
  }
  antigravityACPInstallerLog().info("Installing Antigravity ACP",
                                    {platform::Logger::pub("version=" + distribution.version)});

  auto downloads = platform::Files::makePrivateTemporaryDirectory("antigravity-download");
  if (!downloads) throw AntigravityACPInstallerError(Kind::downloadFailed);
  fs::path archive = *downloads / "agent.zip";
  // Kept until after the clean-up, so that success and failure go through the same removal of the
  // temporary folders.
  std::exception_ptr failure;
  std::optional<AntigravityACPInstallation> installed;
  // Lies under the same root as the final folder, so that the rename need not cross file systems.
  // The leading dot hides it from latestInstallation, and the fresh identifier keeps it apart from
  // leftovers of earlier runs.
  fs::path staging = root / (".staging-" + platform::uuidV4String());
  try {
    co_await downloadArchive(client, distribution.archiveURL, archive,
                             settings.maximumArchiveBytes);
    // The closure borrows this coroutine's locals by reference, so it must have ended before the
    // clean-up below runs.
    installed = co_await platform::onBackground([&]() -> AntigravityACPInstallation {
      fs::create_directories(root);
      AntigravityACPInstall::extract(archive, staging, settings.extractionTimeLimit,
                                     settings.maximumExtractedEntries,
                                     settings.maximumExtractedBytes);
      // Resolved only after unpacking, because commandURL follows what is really on disk.
      auto command = AntigravityACPInstaller::commandURL(distribution.command, staging);
      std::error_code error;
      if (!command || !fs::exists(*command, error))
        throw AntigravityACPInstallerError(Kind::invalidCommand);
      // Made executable before the check, which requires it of the command.
      if (fs::is_regular_file(fs::symlink_status(*command, error)))
        fs::permissions(*command, fs::perms(0755));
      auto verified = AntigravityACPInstaller::verifiedInstallation(
          staging, AntigravityACPInstaller::hasTrustedSignature);
      if (!verified) {
        antigravityACPInstallerLog().error(
            "Rejected an Antigravity ACP download its signed manifest does not cover");
        throw AntigravityACPInstallerError(manifestProblemKind(verified.error()));
      }
      // The registry's texts are not signed: only the manifest says what this archive is.
      if (verified->version != distribution.version || verified->command != distribution.command ||
          verified->arguments != distribution.arguments) {
        throw AntigravityACPInstallerError(Kind::manifestMismatch);
      }
      fs::path final = root / AntigravityACPInstall::installationFolderName(distribution.version);
      // A rename onto a folder that is not empty fails, so an old copy under this name goes first.
      // One can be there when the same version was installed but no longer passed the check.
      fs::remove_all(final);
      // The whole tree appears under its final name in one step, already verified.
      fs::rename(staging, final);
      // Comes after the rename, so a failure further up leaves installations under other names in
      // place.
      AntigravityACPInstall::removeInstallations(root, final);
      // Loaded again from its final place, so that the result's directory is the final folder and
      // not the staging one.
      auto loaded = AntigravityACPInstaller::installation(
          final, AntigravityACPInstaller::hasTrustedSignature);
      if (!loaded) throw AntigravityACPInstallerError(Kind::invalidCommand);
      return *loaded;
    });
  } catch (...) {
    failure = std::current_exception();
  }
  removeIgnoringErrors(*downloads);
  removeIgnoringErrors(staging);
  // Comes before the notification, so observers hear only of an install that was completed. The
  // early returns for a current or newer copy post nothing either.
  if (failure) std::rethrow_exception(failure);
  antigravityACPInstallerLog().info("Installed Antigravity ACP",
                                    {platform::Logger::pub("version=" + installed->version)});
  platform::NotificationCenter::defaultCenter()->post(
      AntigravityACPInstall::kInstallationDidChange);
  co_return *installed;
}

// True for the entry names the archive may hold: relative, without "..", without empty parts.
bool isSafeEntryName(std::string_view name) {
  if (name.empty() || name.starts_with("/")) return false;
  std::size_t start = 0;
  // The comparison includes the end so that the part after a closing slash is seen too: "bin/" has
  // size 4, start goes 0, 4, 5, and the parts "bin" and "" both pass.
  while (start <= name.size()) {
    auto slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    auto part = name.substr(start, slash - start);
    // Only a whole part counts: "a/../b" is refused, "a..b" is a plain name.
    if (part == "..") return false;
    if (part.find('\\') != std::string_view::npos) return false;
    start = slash + 1;
  }
  return true;
}

}  // namespace

bool AntigravityACPInstall::isTrustedArchiveURL(std::string_view url,
                                                const std::set<std::string>& trustedHosts) {
  // Exact and in lower case: "HTTPS" is refused although curl would read it as the same scheme.
  if (writtenScheme(url) != "https") return false;
  auto pieces = urlPieces(url);
  // The host must equal an entry; a subdomain of a trusted host does not match, and an empty set
  // accepts nothing.
  return pieces && trustedHosts.contains(platform::lowercasedASCII(pieces->host));
}

// Reads the first entry with the agent's id and answers from it alone; a later entry with the same
// id is not looked at. Faults in the registry's form are thrown as
// AntigravityACPRegistryFormatError, the other refusals as AntigravityACPInstallerError.
AntigravityACPDistribution AntigravityACPInstall::distribution(
    std::string_view registry, std::string_view platformKey,
    const std::set<std::string>& trustedHosts) {
  if (platformKey.empty()) throw AntigravityACPInstallerError(Kind::unsupportedPlatform);
  auto document = parseJSON(registry);
  if (!document) throw AntigravityACPRegistryFormatError(document.error().message);
  const JSONValue* agents = (*document)["agents"];
  if (!agents || !agents->isArray())
    throw AntigravityACPRegistryFormatError("The registry lists no agents.");
  // Entries of other agents are not read: one malformed stranger must not block this install.
  for (const auto& agent : *agents->asArray()) {
    const JSONValue* id = agent["id"];
    if (!id || !id->isString() || *id->asString() != "antigravity-acp") continue;
    const JSONValue* version = agent["version"];
    const JSONValue* distribution = agent["distribution"];
    if (!version || !version->isString() || !distribution || !distribution->isObject()) {
      throw AntigravityACPRegistryFormatError(
          "The Antigravity entry of the registry is incomplete.");
    }
    const JSONValue* binaries = (*distribution)["binary"];
    const JSONValue* binary = binaries ? (*binaries)[platformKey] : nullptr;
    // Covers both an entry without any binaries and one that has none for this platform.
    if (!binary) throw AntigravityACPInstallerError(Kind::unsupportedPlatform);
    const JSONValue* archive = (*binary)["archive"];
    const JSONValue* command = (*binary)["cmd"];
    if (!isNonEmptyString(archive) || !command || !command->isString() ||
        !urlPieces(*archive->asString())) {
      throw AntigravityACPRegistryFormatError(
          "The Antigravity entry of the registry is incomplete.");
    }
    // Comes after the test that the text parses as a URL, so a broken address is reported as a
    // format error and not as a location that is not trusted.
    if (!isTrustedArchiveURL(*archive->asString(), trustedHosts)) {
      throw AntigravityACPInstallerError(Kind::untrustedArchiveURL);
    }
    AntigravityACPDistribution result{
        *version->asString(), *archive->asString(), *command->asString(), {}};
    // The arguments may be left out, which gives an empty list. installNow compares the list with
    // the signed manifest, so order and spelling matter.
    if (const JSONValue* arguments = (*binary)["args"]) {
      if (!arguments->isArray())
        throw AntigravityACPRegistryFormatError("The Antigravity arguments are not a list.");
      for (const auto& argument : *arguments->asArray()) {
        if (!argument.isString())
          throw AntigravityACPRegistryFormatError("The Antigravity arguments are not texts.");
        result.arguments.push_back(*argument.asString());
      }
    }
    return result;
  }
  // The list was readable but held no entry with the id, unlike the format error above for a
  // registry without a list.
  throw AntigravityACPInstallerError(Kind::agentNotListed);
}

namespace {

// Reads the archive as a stream and writes each file as its blocks arrive. A throw leaves behind
// what was written so far; extract removes it.
void extractInto(const fs::path& archivePath, const fs::path& destination,
                 std::chrono::seconds timeLimit, std::int64_t maximumEntries,
                 std::int64_t maximumBytes) {
  auto fail = [](Kind kind = Kind::extractionFailed) { return AntigravityACPInstallerError(kind); };
  // Real time on purpose: this is how long the unpacking itself may take on this machine.
  auto deadline = std::chrono::steady_clock::now() + timeLimit;
  // Owned by the pointer, so the reader is freed on each of the throws below.
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(),
                                                                archive_read_free);
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_filename(reader.get(), archivePath.c_str(), 65536) != ARCHIVE_OK)
    throw fail();
  std::error_code error;
  fs::create_directories(destination, error);
  if (error) throw fail();
  std::int64_t entries = 0;
  std::int64_t total = 0;
  archive_entry* entry = nullptr;
  while (true) {
    int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // A warning still leaves a usable header; other statuses end the extraction.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) throw fail();
    // Looked at before each entry and again after each block, so one large file cannot outlast the
    // limit unnoticed.
    if (std::chrono::steady_clock::now() > deadline) throw fail();
    // Folders count as well as files: with a limit of 2 the third entry is refused.
    if (++entries > maximumEntries) throw fail(Kind::tooManyEntries);
    const char* name = archive_entry_pathname(entry);
    if (!name || !isSafeEntryName(name)) throw fail();
    auto type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) || archive_entry_symlink(entry)) throw fail();
    // ".." was ruled out above, so the target stays below the destination. Normalising gives
    // "a/./b" and "a/b" one target, and the second of them then fails at the exclusive open.
    fs::path target = destination / fs::path(name).lexically_normal();
    if (type == AE_IFDIR) {
      fs::create_directories(target, error);
      if (error) throw fail();
      continue;
    }
    if (type != AE_IFREG) throw fail();
    // An archive need not hold entries for its folders, or may hold them after the files in them.
    fs::create_directories(target.parent_path(), error);
    if (error) throw fail();
    // Never through a link, never over something already there.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    (archive_entry_perm(entry) & 0755) | 0600);
    // The mode passed to open keeps read and write for the owner and drops write for the others:
    // before the umask, 0777 becomes 0755 and 0444 becomes 0644.
    if (fd < 0) throw fail();
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    // Noted instead of thrown, so that the descriptor is closed on each path before the throw
    // below the loop.
    std::optional<Kind> failure;
    while (!failure) {
      int read = archive_read_data_block(reader.get(), &block, &size, &offset);
      if (read == ARCHIVE_EOF) break;
      if (read != ARCHIVE_OK || std::chrono::steady_clock::now() > deadline) {
        failure = Kind::extractionFailed;
        break;
      }
      // Counted as the bytes come, not from the entry's declared size, which an archive can fake.
      total += static_cast<std::int64_t>(size);
      // The total runs over all entries: with a limit of 100, files of 60 and 50 bytes fail in the
      // second one, at 110 if it comes as one block.
      if (total > maximumBytes) {
        failure = Kind::unpackedTooLarge;
        break;
      }
      // Blocks come with their own offset and need not follow on directly, so each is written at
      // its place. A short write counts as a failure.
      if (::pwrite(fd, block, size, offset) != static_cast<ssize_t>(size))
        failure = Kind::extractionFailed;
    }
    ::close(fd);
    if (failure) throw fail(*failure);
  }
}

}  // namespace

void AntigravityACPInstall::extract(const fs::path& archivePath, const fs::path& destination,
                                    std::chrono::seconds timeLimit, std::int64_t maximumEntries,
                                    std::int64_t maximumBytes) {
  std::error_code error;
  // Looks at the path itself, so a link whose target is missing also counts as having been there
  // before.
  bool existed = fs::exists(fs::symlink_status(destination, error));
  try {
    extractInto(archivePath, destination, timeLimit, maximumEntries, maximumBytes);
  } catch (...) {
    // What was unpacked so far goes too: a refused archive leaves nothing on the disk. A folder
    // that was there before is not this extraction's to remove.
    if (!existed) removeIgnoringErrors(destination);
    throw;
  }
}

std::string AntigravityACPInstall::installationFolderName(std::string_view version) {
  std::string name;
  // Letters and digits of any script stay; everything else but ".", "-" and "_" becomes "_".
  for (std::size_t i = 0; i < version.size();) {
    unsigned char c = static_cast<unsigned char>(version[i]);
    // The first byte tells how long a UTF-8 sequence is; a byte that cannot start one is taken
    // alone, so the loop moves on in each case.
    std::size_t length = c < 0x80           ? 1
                         : (c >> 5) == 0x6  ? 2
                         : (c >> 4) == 0xE  ? 3
                         : (c >> 3) == 0x1E ? 4
                                            : 1;
    // substr stops at the end of the text, so a sequence that is cut short is taken as far as it
    // goes.
    std::string_view scalar = version.substr(i, length);
    if (c < 0x80) {
      // For example, "1.2/3 beta" becomes "1.2_3_beta".
      name += std::isalnum(c) || c == '.' || c == '-' || c == '_' ? static_cast<char>(c) : '_';
    } else {
      name += scalar;  // non-ASCII letters and marks
    }
    i += length;
  }
  // latestInstallation skips names that start with a dot, so ".5" becomes "v.5"; an empty version
  // becomes "v".
  if (name.empty() || name.starts_with(".")) name = "v" + name;
  return name;
}

// Removes everything in the root but `keep`, staging folders included. That relies on installs
// running one at a time, since another run's staging folder would go too. Paths are compared as
// text, so `root` and `keep` must be spelled alike.
void AntigravityACPInstall::removeInstallations(const fs::path& root, const fs::path& keep) {
  std::error_code error;
  fs::directory_iterator entries(root, error);
  if (error) return;
  fs::path kept = keep.lexically_normal();
  // A closing slash leaves an empty last part; "/r/v1/" would then equal no entry and the folder
  // to keep would be removed.
  if (kept.filename().empty()) kept = kept.parent_path();
  // Collected first, so that the folder does not change while it is being iterated.
  std::vector<fs::path> doomed;
  for (const auto& entry : entries) {
    fs::path path = entry.path().lexically_normal();
    if (path != kept) doomed.push_back(path);
  }
  for (const auto& path : doomed) removeIgnoringErrors(path);
}

Task<AntigravityACPInstallation> AntigravityACPInstall::install(
    std::shared_ptr<platform::HttpClient> client, fs::path root,
    AntigravityACPInstallerSettings settings) {
  Task<void> previous;
  Task<AntigravityACPInstallation> run;
  {
    // The old end of the queue is read and the new one stored under one lock; otherwise two calls
    // could wait for the same predecessor and run side by side.
    std::lock_guard lock(installQueueMutex());
    previous = lastInstall();
    run = platform::spawn([previous, client, root, settings]() -> Task<AntigravityACPInstallation> {
      if (previous.isValid()) {
        try {
          // Only the end of the earlier install matters here; its error belongs to its own caller.
          co_await previous.value();
        } catch (...) {
        }
      }
      // A call cancelled while it waited in the queue stops here, before it touches the network or
      // the disk.
      co_await platform::checkCancellation();
      co_return co_await installNow(client, root, settings);
    });
    // Wraps the run in a task without a result that swallows its error, so one failed install does
    // not block those behind it.
    lastInstall() = platform::spawn([run]() -> Task<void> {
      try {
        co_await run.value();
      } catch (...) {
      }
    });
  }
  // Awaited outside the block above, so the mutex is not held while the install runs.
  co_return co_await run;
}

}  // namespace ondrel
