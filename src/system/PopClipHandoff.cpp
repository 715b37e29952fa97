/*
 * Turns a hand-off request into the selected text and deletes the file that carried it. A URL is
 * reduced to a parsed UUID, a queue lets each request through once per run, and the store derives
 * the file path from the UUID alone before reading it under a size bound. The UUID is the only
 * outside input that reaches the path, and it is parsed again there. Failures come back as
 * `std::error_code`, either from the hand-off's own category or with the system's errno value.
 */
#include "system/PopClipHandoff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "platform/Files.h"
#include "platform/PercentEncoding.h"
#include "platform/TextTrimming.h"
#include "platform/Utf8.h"

namespace ondrel {

// Upper-cases while checking, so both spellings of one UUID give the same id, the same queue entry
// and the same file name. Nothing but hex digits and hyphens gets through, so the result can hold
// no "/" or ".".
std::optional<std::string> parseUUID(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::string canonical;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at indices 8, 13, 18 and 23.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return std::nullopt;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return std::nullopt;
    }
    canonical.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return canonical;
}

std::optional<OndrelExternalURLRequest> OndrelExternalURLRequest::fromURL(
    std::string_view url, const std::optional<std::string>& bundleIdentifier) {
  // A missing bundle identifier compares unequal to the literal, so it takes the normal scheme.
  const std::string_view expected =
      bundleIdentifier == "com.ondrel.Ondrel.Dev" ? "ondrel-dev" : "ondrel";
  // Read as written: the scheme compares case-sensitively and a "/" after the host is a path.
  const auto separator = url.find("://");
  if (separator == std::string_view::npos || url.substr(0, separator) != expected)
    return std::nullopt;
  std::string_view rest = url.substr(separator + 3);
  // The fragment goes first, so a "?" after "#" never starts a query.
  if (const auto fragment = rest.find('#'); fragment != std::string_view::npos)
    rest = rest.substr(0, fragment);
  const auto queryStart = rest.find('?');
  const std::string_view authorityAndPath = rest.substr(0, queryStart);
  if (authorityAndPath != "skills") return std::nullopt;  // host "skills", empty path
  if (queryStart == std::string_view::npos) return std::nullopt;
  const auto items = platform::decodedQueryItems(rest.substr(queryStart + 1));
  if (!items || items->empty()) return std::nullopt;
  // Only the first "handoff" item counts: in "handoff=nope&handoff=<UUID>" the bad first value
  // rejects the URL.
  const auto* handoff = platform::firstQueryItem(*items, "handoff");
  if (!handoff || !handoff->value) return std::nullopt;
  auto id = parseUUID(*handoff->value);
  if (!id) return std::nullopt;
  return OndrelExternalURLRequest{PopClipHandoffRequest{std::move(*id)}};
}

std::string popClipHandoffNotificationName(const std::optional<std::string>& bundleIdentifier) {
  return bundleIdentifier.value_or(std::string(PopClipHandoffStore::kDefaultBundleIdentifier)) +
         ".popclipHandoff";
}

void ExternalHandoffQueue::enqueue(const OndrelExternalURLRequest& request) {
  // `insert` reports true only for a request not yet in the set. `popFirst` leaves the set alone,
  // so a handled request stays known.
  if (receivedRequests_.insert(request).second) requests_.push_back(request);
}

std::optional<OndrelExternalURLRequest> ExternalHandoffQueue::popFirst() {
  if (requests_.empty()) return std::nullopt;
  auto first = requests_.front();
  requests_.pop_front();
  return first;
}

namespace {
class HandoffCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "PopClipHandoffError"; }
  std::string message(int value) const override {
    switch (static_cast<PopClipHandoffError>(value)) {
      case PopClipHandoffError::missingFile:
        return "missingFile";
      case PopClipHandoffError::emptySelection:
        return "emptySelection";
      case PopClipHandoffError::selectionTooLarge:
        return "selectionTooLarge";
      case PopClipHandoffError::invalidPath:
        return "invalidPath";
      case PopClipHandoffError::invalidText:
        return "invalidText";
    }
    return "unknown";
  }
};

// Must be called before anything else that can change errno, such as the `unlink` in `remove`.
std::error_code lastError() { return {errno, std::generic_category()}; }

// Closes the file on every return path of `readText`.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};
}  // namespace

const std::error_category& popClipHandoffCategory() {
  // Error categories compare by address, so all codes must refer to this one object.
  static const HandoffCategory category;
  return category;
}

// Found by argument-dependent lookup; with the `is_error_code_enum` specialisation it lets an
// enumerator convert to, and compare with, a `std::error_code`.
std::error_code make_error_code(PopClipHandoffError error) {
  return {static_cast<int>(error), popClipHandoffCategory()};
}

std::filesystem::path PopClipHandoffStore::handoffDirectory() const {
  auto caches = platform::Files::cachesDirectory();
  if (caches.empty()) caches = std::filesystem::temp_directory_path();
  return caches / bundleIdentifier / "popclip-handoff";
}

std::expected<std::filesystem::path, std::error_code> PopClipHandoffStore::handoffFileURL(
    const PopClipHandoffRequest& request) const {
  // A request can be built from any string, so the id is parsed here too and not only in
  // `fromURL`.
  const auto id = parseUUID(request.id);
  if (!id) return std::unexpected(make_error_code(PopClipHandoffError::invalidPath));
  const auto folder = handoffDirectory().lexically_normal();
  const auto file = (folder / (*id + ".txt")).lexically_normal();
  // The added "/" keeps a sibling folder whose name merely begins with this folder's name from
  // matching.
  if (!file.string().starts_with(folder.string() + "/")) {
    return std::unexpected(make_error_code(PopClipHandoffError::invalidPath));
  }
  return file;
}

std::expected<std::string, std::error_code> PopClipHandoffStore::readText(
    const PopClipHandoffRequest& request) const {
  using enum PopClipHandoffError;
  const auto file = handoffFileURL(request);
  if (!file) return std::unexpected(file.error());
  // The folder must be the user's own and not writable by anyone else, or another account could
  // have planted the file.
  struct stat folder {};
  // `lstat` does not follow a link in the folder's place, so such a link fails the directory test
  // below. Failures up to that test leave the file where it is.
  if (::lstat(file->parent_path().c_str(), &folder) != 0) {
    if (errno == ENOENT) return std::unexpected(make_error_code(missingFile));
    return std::unexpected(lastError());
  }
  // Mode 0755 passes, since it has neither write bit for group or others; 0777 has both and is
  // refused.
  if (!S_ISDIR(folder.st_mode) || folder.st_uid != ::getuid() ||
      (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::unexpected(make_error_code(invalidPath));
  }
  // Never a directory: a folder planted under the file's name is left alone.
  const auto remove = [&] { ::unlink(file->c_str()); };
  // O_NOFOLLOW makes a link fail with ELOOP, and O_NONBLOCK keeps the open of a FIFO from waiting
  // for a writer.
  Descriptor descriptor{::open(file->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (descriptor.fd < 0) {
    // Kept before `remove`, whose `unlink` may overwrite errno.
    const int error = errno;
    if (error == ENOENT) return std::unexpected(make_error_code(missingFile));
    if (error == ELOOP || error == EISDIR) {
      remove();
      return std::unexpected(make_error_code(invalidPath));
    }
    remove();
    return std::unexpected(std::error_code(error, std::generic_category()));
  }
  struct stat info {};
  if (::fstat(descriptor.fd, &info) != 0) {
    const auto error = lastError();
    remove();
    return std::unexpected(error);
  }
  // A directory can be opened read-only, so it is caught here; `unlink` then fails on it and its
  // content stays.
  if (!S_ISREG(info.st_mode)) {
    remove();
    return std::unexpected(make_error_code(invalidPath));
  }
  if (static_cast<std::uintmax_t>(info.st_size) > kMaximumBytes) {
    remove();
    return std::unexpected(make_error_code(selectionTooLarge));
  }
  // Read with the bound, so a file that grows after the check is still never loaded beyond it.
  std::string bytes;
  // The one extra byte tells a file of exactly `kMaximumBytes`, which is accepted, from a longer
  // one.
  bytes.resize(kMaximumBytes + 1);
  std::size_t total = 0;
  while (total < bytes.size()) {
    const auto n = ::read(descriptor.fd, bytes.data() + total, bytes.size() - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      const auto error = lastError();
      remove();
      return std::unexpected(error);
    }
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  // Deleted before the content is judged, so rejected text does not stay on disk either.
  remove();
  if (total > kMaximumBytes) return std::unexpected(make_error_code(selectionTooLarge));
  bytes.resize(total);
  if (bytes.empty()) return std::unexpected(make_error_code(emptySelection));
  if (!platform::isValidUTF8(bytes)) return std::unexpected(make_error_code(invalidText));
  // Trimming only decides whether there is any text; the bytes are returned untrimmed.
  if (platform::trimmedView(bytes).empty()) return std::unexpected(make_error_code(emptySelection));
  return bytes;
}

}  // namespace ondrel
