/*
 * Reads, replaces, moves and creates files and folders through POSIX calls, turning errno into
 * FileError values. A replacement goes through one path: a temporary file is created beside the
 * target, filled by a callback through FileWriter, optionally flushed, closed and then renamed
 * over the target, so readers of the path find either the old or the new content. OpenFile keeps a
 * descriptor with the size and time seen at opening, so later reads do not depend on the path. A
 * process-wide hook, guarded by a mutex, can stop a replacement between steps. Helpers that return
 * a bare bool leave errno for their caller to read at once.
 */
#include "platform/Files.h"

#include <mutex>

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "platform/Crypto.h"

namespace ondrel::platform {

namespace fs = std::filesystem;

namespace {

// The error is passed by value because building the message may itself change errno. Codes not
// listed, such as ENOSPC, become ioFailure, with the number kept in the result.
FileError errorFromErrno(std::string_view operation, int error) {
  FileErrorCode code = FileErrorCode::ioFailure;
  switch (error) {
    case ENOENT:
      code = FileErrorCode::notFound;
      break;
    case EACCES:
    case EPERM:
    case EROFS:
      code = FileErrorCode::permissionDenied;
      break;
    case ENOTDIR:
    case EISDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EINVAL:
      code = FileErrorCode::invalidPath;
      break;
    default:
      break;
  }
  return FileError{code, std::string(operation) + ": " + std::strerror(error), error};
}

// For paths refused before a system call is made, so the system error is 0.
FileError invalidPath(std::string message) {
  return FileError{FileErrorCode::invalidPath, std::move(message), 0};
}

// Closes on scope exit; errors of close on a read-only descriptor do not matter.
class FileDescriptor {
 public:
  // Takes ownership of the descriptor; a negative value means there is none, which lets the result
  // of a failed open be passed straight in.
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  // The descriptor held before is closed first, so an object can be reused in a retry loop.
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports the close error (a delayed write error shows up here).
  int close() {
    const int result = fd_ >= 0 ? ::close(fd_) : 0;
    // Forgotten even when close fails: Linux has already released the number by then, and closing
    // it again could hit a descriptor another thread has just received. A second call returns 0.
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// A signal can interrupt an open before it completes, which is no reason to fail. The mode matters
// only with flags that create a file.
int openRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Appends what the descriptor holds up to its end: from `offset` when given (read at offsets, so
// that the descriptor's own position stays), else from that position.
std::expected<void, FileError> appendToEnd(int fd, std::string& content,
                                           std::optional<std::uint64_t> offset) {
  char buffer[65536];
  for (;;) {
    // A read may return fewer bytes than asked for, so only a count of 0 means the end.
    const ssize_t count = offset ? ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(*offset))
                                 : ::read(fd, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errorFromErrno("Cannot read the file", errno));
    }
    if (count == 0) return {};
    content.append(buffer, static_cast<std::size_t>(count));
    if (offset) *offset += static_cast<std::uint64_t>(count);
  }
}

// Makes the pages of a large buffer about to be written at once, in one call, rather than one
// fault at a time as the read reaches each page. Only a hint: nothing changes where the kernel
// cannot.
void populate(char* data, std::size_t size) {
#if defined(MADV_POPULATE_WRITE)
  constexpr std::size_t kWorthIt = std::size_t{1} << 20;
  // Below 1 MiB the extra system call is skipped.
  if (size < kWorthIt) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // madvise needs a page-aligned start, and only pages wholly inside the buffer may be touched, so
  // the start is rounded up and the end down. With 4096-byte pages, data at 4100 and a size of
  // 2097152, the range runs from 8192 to 2101248.
  const auto start = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) / page * page;
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)size;
#endif
}

// One write may take only part of the bytes, so the rest is offered again. On false errno still
// holds the cause, and some of the bytes may already be in the file.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// An unset variable and an empty one look the same to callers.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// A folder that only its owner (this user) can enter: a real directory, not a link, owned by us,
// no group or other rights.
std::expected<void, FileError> checkPrivateFolder(int fd, std::string_view what) {
  struct stat info {};
  // The open descriptor is examined rather than the path, so the folder checked is the one opened
  // even if the path is changed meanwhile.
  if (::fstat(fd, &info) != 0) return std::unexpected(errorFromErrno(what, errno));
  if (!S_ISDIR(info.st_mode))
    return std::unexpected(invalidPath(std::string(what) + ": not a folder"));
  if (info.st_uid != ::geteuid()) {
    return std::unexpected(FileError{FileErrorCode::permissionDenied,
                                     std::string(what) + ": owned by another user", EPERM});
  }
  // 077 covers the group's and others' rights: 0700 leaves 0 and passes, 0750 leaves 050 and is
  // refused.
  if ((info.st_mode & 077) != 0) {
    return std::unexpected(FileError{FileErrorCode::permissionDenied,
                                     std::string(what) + ": open to other users", EPERM});
  }
  return {};
}

// XDG_RUNTIME_DIR counts only when it is an absolute path to a private folder of ours.
std::optional<fs::path> usableRuntimeDirectory() {
  const std::string value = environment("XDG_RUNTIME_DIR");
  if (value.empty() || value.front() != '/') return std::nullopt;
  // O_NOFOLLOW applies to the last component of the path. A folder that fails here is not an
  // error: the caller falls back to another place.
  FileDescriptor fd(openRetrying(value.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid() || !checkPrivateFolder(fd.get(), "runtime folder")) return std::nullopt;
  return fs::path(value);
}

}  // namespace

// The first non-empty source wins: ONDREL_HOME, then HOME, then the user database, and finally the
// root folder.
fs::path Files::homeDirectory() {
  if (std::string home = environment("ONDREL_HOME"); !home.empty()) return home;
  if (std::string home = environment("HOME"); !home.empty()) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when the system states no limit, hence the fallback size. The strings in
  // the entry point into this buffer, so it must outlive the use of pw_dir.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* result = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
      result->pw_dir) {
    return result->pw_dir;
  }
  return "/";
}

fs::path Files::applicationSupportDirectory() {
  return homeDirectory() / "Library" / "Application Support";
}

fs::path Files::cachesDirectory() { return homeDirectory() / "Library" / "Caches"; }

namespace {
std::mutex atomicReplaceHookMutex;
std::function<bool(Files::AtomicReplaceStep)> atomicReplaceHook;

// False when a test's interruption stops the replacement at `step`.
bool continuesAt(Files::AtomicReplaceStep step) {
  // The hook is copied under the lock and called outside it. A hook that sets or clears the hook
  // would otherwise lock the same mutex twice and hang.
  std::function<bool(Files::AtomicReplaceStep)> hook;
  {
    std::lock_guard lock(atomicReplaceHookMutex);
    hook = atomicReplaceHook;
  }
  return !hook || hook(step);
}

bool hasAtomicReplaceHook() {
  std::lock_guard lock(atomicReplaceHookMutex);
  return static_cast<bool>(atomicReplaceHook);
}
}  // namespace

// An empty function removes the hook. The setting is shared by the whole process, so it affects
// replacements on other threads too.
void Files::setAtomicReplaceInterruptionForTesting(std::function<bool(AtomicReplaceStep)> hook) {
  std::lock_guard lock(atomicReplaceHookMutex);
  atomicReplaceHook = std::move(hook);
}

std::expected<void, FileError> Files::atomicReplace(const fs::path& path, std::string_view bytes,
                                                    unsigned mode) {
  // The callback captures only a view of the bytes, which is enough because it runs before this
  // call returns.
  auto replaced = replaceAtomically(
      path, [bytes](FileWriter& out) { return out.write(bytes); }, mode, false);
  if (!replaced) return std::unexpected(std::move(replaced.error()));
  return {};
}

std::expected<OpenFile, FileError> Files::atomicReplaceKeepingOpen(const fs::path& path,
                                                                   std::string_view bytes,
                                                                   unsigned mode) {
  return atomicReplaceKeepingOpen(
      path, [bytes](FileWriter& out) { return out.write(bytes); }, mode);
}

std::expected<OpenFile, FileError> Files::atomicReplaceKeepingOpen(const fs::path& path,
                                                                   const Content& content,
                                                                   unsigned mode,
                                                                   Durability durability) {
  auto replaced = replaceAtomically(path, content, mode, true, durability);
  if (!replaced) return std::unexpected(std::move(replaced.error()));
  // The outer layer is the expected, the inner one the optional; the optional is filled whenever a
  // replacement with keepOpen succeeds.
  return std::move(**replaced);
}

bool FileWriter::continuesPartway() {
  // Recorded so that replaceAtomically can tell a stop asked for by the hook from a real write
  // failure: both reach it as false.
  interrupted_ = !continuesAt(Files::AtomicReplaceStep::partlyWritten);
  return !interrupted_;
}

bool FileWriter::write(std::string_view bytes) {
  if (stopsPartway_) {
    // Cleared before the nested call, which would otherwise split again without end. Ten bytes
    // become five, the hook, then five, and later writes go through whole.
    stopsPartway_ = false;
    const std::string_view half = bytes.substr(0, bytes.size() / 2);
    if (!write(half) || !continuesPartway()) return false;
    bytes.remove_prefix(half.size());
  }
  if (writeAll(fd_, bytes)) return true;
  failure_ = errorFromErrno("Cannot write the file", errno);
  return false;
}

// Copies a range of an open file to the writer's current position: inside the kernel where that
// works, else through a buffer. The source is read at explicit offsets, so its own position does
// not move.
bool FileWriter::copy(const OpenFile& from, std::uint64_t offset, std::uint64_t length) {
  // Subtracting avoids the overflow that offset + length could have. With a size of 100 and an
  // offset of 90, a length of 20 exceeds the 10 bytes left and is refused.
  if (offset > from.size_ || length > from.size_ - offset) {
    failure_ = FileError{FileErrorCode::ioFailure, "Cannot read past the file's end", 0};
    return false;
  }
  if (stopsPartway_) {
    stopsPartway_ = false;
    const std::uint64_t half = length / 2;
    if (!copy(from, offset, half) || !continuesPartway()) return false;
    offset += half;
    length -= half;
  }
  const auto shorter = [this] {
    failure_ = FileError{FileErrorCode::ioFailure, "The file is shorter than it was", 0};
    return false;
  };
  // Both loops share this position and the remaining length, so the buffered loop resumes exactly
  // where the kernel copy gave up.
  auto at = static_cast<off_t>(offset);
  while (length > 0 && !kernelCannotCopy_) {
    // The null output offset makes the kernel use and advance the descriptor's own position, so
    // copies and plain writes can follow one another.
    const ssize_t count = ::copy_file_range(from.fd_, &at, fd_, nullptr, length, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 &&
        (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
      // Remembered in the writer, so later copies go straight to the buffered loop instead of
      // failing here first.
      kernelCannotCopy_ = true;
      break;
    }
    if (count < 0) {
      failure_ = errorFromErrno("Cannot copy the file", errno);
      return false;
    }
    // Nothing copied while bytes are still due means the source has been shortened since it was
    // opened.
    if (count == 0) return shorter();
    length -= static_cast<std::uint64_t>(count);
  }
  char buffer[65536];
  while (length > 0) {
    const ssize_t count =
        ::pread(from.fd_, buffer,
                static_cast<std::size_t>(std::min<std::uint64_t>(length, sizeof buffer)), at);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      failure_ = errorFromErrno("Cannot read the file", errno);
      return false;
    }
    if (count == 0) return shorter();
    // The failure is already recorded by write.
    if (!write(std::string_view(buffer, static_cast<std::size_t>(count)))) return false;
    at += count;
    length -= static_cast<std::uint64_t>(count);
  }
  return true;
}

namespace {
// A replacement's temporary file is "." + the target's name + ".tmp-" + 16 hex digits.
constexpr std::size_t kTemporarySuffixLength = 16;
std::string temporaryPrefix(const fs::path& name) { return "." + name.string() + ".tmp-"; }
}  // namespace

std::expected<std::optional<OpenFile>, FileError> Files::replaceAtomically(const fs::path& path,
                                                                           const Content& content,
                                                                           unsigned mode,
                                                                           bool keepOpen,
                                                                           Durability durability) {
  const bool flushes = durability == Durability::flushed;
  const fs::path name = path.filename();
  // A path ending in a slash has an empty file name, so it is refused here too.
  if (path.empty() || name.empty() || name == "." || name == "..") {
    return std::unexpected(invalidPath("Cannot replace a file without a name"));
  }
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // The temporary file is created, renamed and removed relative to this descriptor. Both names
  // stay in one folder even if that folder is moved meanwhile, and the rename never crosses file
  // systems.
  FileDescriptor folderFd(openRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folderFd.valid()) return std::unexpected(errorFromErrno("Cannot open the folder", errno));

  // A random name so concurrent writers of the same target never share a temporary file.
  FileDescriptor fd;
  std::string temporaryName;
  // Only a name already taken leads to another attempt; other errors return at once.
  for (int attempt = 0; attempt < 8 && !fd.valid(); ++attempt) {
    temporaryName =
        temporaryPrefix(name) + hexString(secureRandomBytes(kTemporarySuffixLength / 2));
    int created;
    do {
      // O_EXCL guarantees a file of our own. Keeping it open needs O_RDWR because the duplicate
      // made later has the same access rights. The file is private until fchmod sets the requested
      // mode.
      created = ::openat(folderFd.get(), temporaryName.c_str(),
                         (keepOpen ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                         0600);
    } while (created < 0 && errno == EINTR);
    if (created < 0 && errno != EEXIST) {
      return std::unexpected(errorFromErrno("Cannot create a temporary file", errno));
    }
    fd.reset(created);
  }
  if (!fd.valid()) return std::unexpected(errorFromErrno("Cannot create a temporary file", EEXIST));

  auto fail = [&](std::string_view operation, int error) {
    // The caller's errno was passed in as a number, so closing and unlinking cannot overwrite it.
    // Closing is harmless when the descriptor is already closed.
    fd.close();
    ::unlinkat(folderFd.get(), temporaryName.c_str(), 0);
    return std::unexpected(errorFromErrno(operation, error));
  };
  // fchmod so the mode is exactly the one asked for, whatever the umask.
  if (::fchmod(fd.get(), static_cast<mode_t>(mode & 07777)) != 0) {
    return fail("Cannot set the file's permissions", errno);
  }
  // A stop by the hook leaves the disk as a crash at that step would: before the rename the
  // temporary file remains, after it the target has its new content.
  const auto interrupted = [] {
    return std::unexpected(FileError{FileErrorCode::ioFailure, "Interrupted", 0});
  };
  if (!continuesAt(AtomicReplaceStep::created)) return interrupted();
  // The writer pauses halfway only when a hook is set; otherwise the first write is not split.
  FileWriter writer(fd.get(), hasAtomicReplaceHook());
  if (!content(writer)) {
    if (writer.interrupted_) return interrupted();
    // The callback can return false for reasons of its own, with no failure recorded by the
    // writer; the general message covers that case.
    const FileError failure = writer.failure_.value_or(
        FileError{FileErrorCode::ioFailure, "Cannot write the file: its content failed", 0});
    fd.close();
    ::unlinkat(folderFd.get(), temporaryName.c_str(), 0);
    return std::unexpected(failure);
  }
  if (!continuesAt(AtomicReplaceStep::written)) return interrupted();
  // The content must reach the disk before the rename does, or a power loss could leave the
  // target's name on an incomplete file.
  if (flushes && ::fsync(fd.get()) != 0) return fail("Cannot flush the file", errno);
  if (!continuesAt(AtomicReplaceStep::flushed)) return interrupted();
  // Read back through its own descriptor, the new file is what was written even if the path is
  // replaced again before the caller reads it.
  std::optional<OpenFile> written;
  if (keepOpen) {
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail("Cannot read the file", errno);
    // The duplicate keeps the file open after fd is closed below, so the close error can still be
    // checked before the rename.
    const int reader = ::dup(fd.get());
    if (reader < 0) return fail("Cannot keep the file open", errno);
    // The size and time are taken after the last write. Renaming does not alter the modification
    // time, so unchanged() still holds for the file in place.
    written = OpenFile(reader, static_cast<std::uint64_t>(info.st_size), info.st_mtim.tv_sec,
                       info.st_mtim.tv_nsec, static_cast<std::uint64_t>(info.st_ino));
  }
  // A late write error must show up while the target still has its old content, so the close comes
  // before the rename.
  if (fd.close() != 0) return fail("Cannot close the file", errno);
  if (::renameat(folderFd.get(), temporaryName.c_str(), folderFd.get(), name.c_str()) != 0) {
    return fail("Cannot replace the file", errno);
  }
  if (!continuesAt(AtomicReplaceStep::renamed)) return interrupted();
  // The rename is durable only once the folder entry is on disk; the new content is already in
  // place, so a failure here is reported but nothing is rolled back.
  if (flushes && ::fsync(folderFd.get()) != 0 && errno != EINVAL && errno != EROFS) {
    // EINVAL and EROFS were let through above: they mean that the file system cannot flush a
    // folder.
    return std::unexpected(errorFromErrno("Cannot flush the folder", errno));
  }
  return written;
}

// Returns how many files were removed; a folder that cannot be listed gives 0. Call it when no
// replacement of the same target is under way, since a temporary file in use looks just like a
// leftover.
std::size_t Files::removeLeftoverTemporaryFiles(const fs::path& path) {
  const std::string prefix = temporaryPrefix(path.filename());
  std::size_t removed = 0;
  std::error_code error;
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    std::error_code ignored;
    // The exact length keeps out files that merely share the prefix. For the target a.txt the
    // prefix .a.txt.tmp- has 11 characters, so only names of 27 match; the digits themselves are
    // not checked.
    if (name.starts_with(prefix) && name.size() == prefix.size() + kTemporarySuffixLength &&
        !entry->is_directory(ignored) && fs::remove(entry->path(), ignored)) {
      ++removed;
    }
  }
  return removed;
}

// The source is left with -1, so exactly one object closes the descriptor.
OpenFile::OpenFile(OpenFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      modifiedSeconds_(other.modifiedSeconds_),
      modifiedNanos_(other.modifiedNanos_),
      inode_(other.inode_) {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  // Without this test, assigning an object to itself would close the descriptor it is meant to
  // keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    modifiedSeconds_ = other.modifiedSeconds_;
    modifiedNanos_ = other.modifiedNanos_;
    inode_ = other.inode_;
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Compares the file behind the descriptor, not the path: an edit in place that alters size or time
// is noticed, while a new file renamed over the path is not.
bool OpenFile::unchanged() const {
  struct stat info {};
  return fd_ >= 0 && ::fstat(fd_, &info) == 0 &&
         static_cast<std::uint64_t>(info.st_size) == size_ &&
         info.st_mtim.tv_sec == modifiedSeconds_ && info.st_mtim.tv_nsec == modifiedNanos_;
}

// Gives exactly the requested length or an error, never a shorter text. An offset equal to the
// size is accepted with length 0 and gives an empty text.
std::expected<std::string, FileError> OpenFile::read(std::uint64_t offset,
                                                     std::uint64_t length) const {
  if (offset > size_ || length > size_ - offset)
    return std::unexpected(
        FileError{FileErrorCode::ioFailure, "Cannot read past the file's end", 0});
  std::string content(static_cast<std::size_t>(length), '\0');
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t count = ::pread(fd_, content.data() + done, content.size() - done,
                                  static_cast<off_t>(offset + done));
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errorFromErrno("Cannot read the file", errno));
    }
    // The size was checked against the one seen at opening, so an early end means that the file
    // has shrunk since.
    if (count == 0)
      return std::unexpected(
          FileError{FileErrorCode::ioFailure, "The file is shorter than it was", 0});
    done += static_cast<std::size_t>(count);
  }
  return content;
}

std::expected<std::string, FileError> OpenFile::readAll() const {
  // The size it had is read straight into the text's own storage (a long file is otherwise copied
  // twice), then whatever was added since.
  std::string content;
  int failure = 0;
  // The callback's return value becomes the final length, so bytes that were not read are cut off.
  // It has no way to return an error, which is why the error number goes out through failure.
  content.resize_and_overwrite(static_cast<std::size_t>(size_), [&](char* data, std::size_t room) {
    populate(data, room);
    std::size_t done = 0;
    while (done < room) {
      const ssize_t count = ::pread(fd_, data + done, room - done, static_cast<off_t>(done));
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) failure = errno;
      if (count <= 0) break;
      done += static_cast<std::size_t>(count);
    }
    return done;
  });
  if (failure != 0) return std::unexpected(errorFromErrno("Cannot read the file", failure));
  // Growth matters only when the whole expected size was read. Unlike read(), a file that has
  // shrunk gives its shorter text here, not an error.
  if (content.size() == size_) {
    if (auto read = appendToEnd(fd_, content, size_); !read)
      return std::unexpected(std::move(read.error()));
  }
  return content;
}

// Accepts regular files only: a folder answers EISDIR, and other kinds such as a device answer
// EINVAL, both of which map to invalidPath.
std::expected<OpenFile, FileError> Files::open(const fs::path& path) {
  const int fd = openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errorFromErrno("Cannot open the file", errno));
  struct stat info {};
  const int error = ::fstat(fd, &info) != 0  ? errno
                    : S_ISDIR(info.st_mode)  ? EISDIR
                    : !S_ISREG(info.st_mode) ? EINVAL
                                             : 0;
  // No object owns the descriptor yet, so it is closed by hand on this path.
  if (error != 0) {
    ::close(fd);
    return std::unexpected(errorFromErrno("Cannot read the file", error));
  }
  return OpenFile(fd, static_cast<std::uint64_t>(info.st_size), info.st_mtim.tv_sec,
                  info.st_mtim.tv_nsec, static_cast<std::uint64_t>(info.st_ino));
}

std::expected<std::string, FileError> Files::readAll(const fs::path& path) {
  FileDescriptor fd(openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(errorFromErrno("Cannot open the file", errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0)
    return std::unexpected(errorFromErrno("Cannot read the file", errno));
  if (S_ISDIR(info.st_mode)) return std::unexpected(errorFromErrno("Cannot read the file", EISDIR));
  std::string content;
  // The size only saves reallocations. Reading goes on to the real end, so files that report size
  // 0 yet have content, as under /proc, are read in full.
  if (S_ISREG(info.st_mode) && info.st_size > 0)
    content.reserve(static_cast<std::size_t>(info.st_size));
  if (auto read = appendToEnd(fd.get(), content, std::nullopt); !read)
    return std::unexpected(std::move(read.error()));
  return content;
}

// Answers the joined path only if it lies strictly below root, first by its text and then after
// resolving links. The file need not exist yet.
std::optional<fs::path> Files::pathInside(const fs::path& root, std::string_view relativePath) {
  if (relativePath.empty() || relativePath.find('\0') != std::string_view::npos)
    return std::nullopt;
  const fs::path relative(relativePath);
  if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory()) {
    return std::nullopt;
  }
  // Refused even where the result would stay inside, as in a/../b, because with a linked folder
  // the text and the file system can disagree about what ".." means.
  for (const auto& component : relative) {
    if (component == "..") return std::nullopt;
  }
  fs::path candidate = (root / relative).lexically_normal();
  // Symbolic links inside the store may not lead out of it.
  std::error_code error;
  // weakly_canonical resolves links in the part of the path that exists and keeps the rest as
  // text. Both sides are resolved, so a root that is itself reached through a link still matches.
  const fs::path realRoot = fs::weakly_canonical(root, error);
  if (error) return std::nullopt;
  const fs::path realCandidate = fs::weakly_canonical(candidate, error);
  if (error) return std::nullopt;
  // Compared by component, not by character: /data/store2/a begins with the text /data/store but
  // differs at the component store2. The second test below refuses a candidate equal to the root.
  auto [rootEnd, candidateAt] =
      std::mismatch(realRoot.begin(), realRoot.end(), realCandidate.begin(), realCandidate.end());
  if (rootEnd != realRoot.end() || candidateAt == realCandidate.end()) return std::nullopt;
  // The caller gets the path as joined, with its links unresolved.
  return candidate;
}

// Creates the missing folders from the top down: a/b/c tries a, then a/b, then a/b/c. Folders
// already there keep their mode, and the umask can reduce the mode of new ones. After a failure
// those already made remain.
std::expected<void, FileError> Files::createDirectories(const fs::path& path, unsigned mode) {
  if (path.empty()) return std::unexpected(invalidPath("Cannot create a folder without a name"));
  fs::path current;
  for (const fs::path& part : path) {
    current /= part;
    if (part == "/" || part.empty()) continue;
    // Trying first and examining EEXIST afterwards lets several processes create the same path at
    // once.
    if (::mkdir(current.c_str(), static_cast<mode_t>(mode & 07777)) == 0) continue;
    const int error = errno;
    if (error != EEXIST) return std::unexpected(errorFromErrno("Cannot create the folder", error));
    struct stat info {};
    // stat follows links, so a link to a folder counts as a folder.
    if (::stat(current.c_str(), &info) != 0) {
      return std::unexpected(errorFromErrno("Cannot create the folder", errno));
    }
    if (!S_ISDIR(info.st_mode))
      return std::unexpected(errorFromErrno("Cannot create the folder", ENOTDIR));
  }
  return {};
}

// On false errno tells why, and moveAside relies on EEXIST meaning that the target name is taken.
bool Files::renameWithoutReplacing(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // These two codes mean that the kernel or the file system does not support the flag. Other
  // errors are final.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // link fails with EEXIST when the target exists, which keeps the promise not to replace it. For
  // a moment the file has both names.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

// Moves a file to a free name in its own folder and returns that name. With the label bad,
// state.json becomes state-bad-STAMP.json, then state-bad-STAMP-2.json if that is taken, up to 100
// attempts.
std::expected<fs::path, FileError> Files::moveAside(const fs::path& path, std::string_view label,
                                                    std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  // The stamp is in UTC, which its final Z states, so names do not depend on the local time zone.
  gmtime_r(&seconds, &parts);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts);
  const std::string base = path.stem().string() + "-" + std::string(label) + "-" + stamp;
  const std::string extension = path.extension().string();
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const fs::path target =
        path.parent_path() /
        (attempt == 1 ? base + extension : base + "-" + std::to_string(attempt) + extension);
    // A file kept aside earlier is never replaced by a later one.
    if (renameWithoutReplacing(path, target)) return target;
    // Only a taken name is worth another attempt; a missing source or a denied permission would
    // fail the same way each time.
    if (errno != EEXIST)
      return std::unexpected(errorFromErrno("Cannot move the file aside", errno));
  }
  return std::unexpected(errorFromErrno("Cannot move the file aside", EEXIST));
}

std::expected<fs::path, FileError> Files::privateTemporaryRoot() {
  fs::path root;
  if (auto runtime = usableRuntimeDirectory()) {
    root = *runtime / "ondrel";
  } else {
    std::error_code error;
    fs::path base = fs::temp_directory_path(error);
    if (error || base.empty()) base = "/tmp";
    // The base may be shared between users, so the user's number keeps their folders apart.
    root = base / ("ondrel-" + std::to_string(::geteuid()));
  }
  // An existing folder is accepted for now; the checks on the opened folder below decide whether
  // it may be used.
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(errorFromErrno("Cannot create the private temporary folder", errno));
  }
  // Opened without following links, so a planted symlink is refused rather than trusted.
  FileDescriptor fd(openRetrying(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) {
    const int error = errno;
    // A link or a plain file at this path gives one of these codes, reported as permissionDenied
    // rather than the invalidPath that errorFromErrno would choose.
    if (error == ELOOP || error == ENOTDIR) {
      return std::unexpected(FileError{FileErrorCode::permissionDenied,
                                       "The private temporary folder is not a real folder", error});
    }
    return std::unexpected(errorFromErrno("Cannot open the private temporary folder", error));
  }
  // Creating the folder with 0700 says nothing about one that was already there, so owner and
  // rights are checked either way.
  if (auto checked = checkPrivateFolder(fd.get(), "The private temporary folder"); !checked) {
    return std::unexpected(checked.error());
  }
  return root;
}

// Makes a new folder with a unique name on each call. Removing it is left to the caller. An empty
// prefix is allowed.
std::expected<fs::path, FileError> Files::makePrivateTemporaryDirectory(std::string_view prefix) {
  // A slash would put the folder somewhere else, and a NUL would cut the name short in the system
  // call.
  if (prefix.find('/') != std::string_view::npos || prefix.find('\0') != std::string_view::npos ||
      prefix == "." || prefix == "..") {
    return std::unexpected(invalidPath("A temporary folder prefix cannot contain a path"));
  }
  auto root = privateTemporaryRoot();
  if (!root) return std::unexpected(root.error());
  // mkdtemp writes the chosen characters over the six X's in place, so the pattern must be a
  // modifiable string, and it holds the real path afterwards.
  std::string pattern = (*root / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(errorFromErrno("Cannot create a temporary folder", errno));
  }
  return fs::path(pattern);
}

}  // namespace ondrel::platform
