#pragma once
// Files and folders: the application's standard folders, atomic replacement, private temporary
// folders.
//
// What the program writes under the home is the user's alone: files are made 0600 and folders
// 0700 unless a caller asks otherwise, so a writer that names no mode is private.
//
// The user's home is $HOME. For tests, ONDREL_HOME overrides it: every standard folder is then
// resolved under that folder instead, so a test never touches the real home.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ondrel::platform {

enum class FileErrorCode { notFound, permissionDenied, ioFailure, invalidPath };

struct FileError {
  FileErrorCode code;
  std::string message;  // English, for logs and status lines
  int posixError = 0;
  bool operator==(const FileError&) const = default;
};

// A file kept open for reading at offsets. Its content is the one it had when opened, even after
// the path is replaced or removed, unless something writes into the same file: `unchanged` tells.
class OpenFile {
 public:
  OpenFile(OpenFile&& other) noexcept;
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();

  std::uint64_t size() const { return size_; }
  // What the file was when opened or written: a file with the same identity is that file, as it was
  // then, unless something wrote into it within the same tick of the clock and kept its size.
  struct Identity {
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanos = 0;
    std::uint64_t inode = 0;
    bool operator==(const Identity&) const = default;
  };
  Identity identity() const { return {size_, modifiedSeconds_, modifiedNanos_, inode_}; }
  // False once the file's size or modification time differ from when it was opened or written.
  bool unchanged() const;
  // Within the size it had.
  std::expected<std::string, FileError> read(std::uint64_t offset, std::uint64_t length) const;
  // All it holds now.
  std::expected<std::string, FileError> readAll() const;

 private:
  friend class Files;
  OpenFile(int fd, std::uint64_t size, std::int64_t modifiedSeconds, std::int64_t modifiedNanos,
           std::uint64_t inode)
      : fd_(fd),
        size_(size),
        modifiedSeconds_(modifiedSeconds),
        modifiedNanos_(modifiedNanos),
        inode_(inode) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::int64_t modifiedSeconds_ = 0;
  std::int64_t modifiedNanos_ = 0;
  std::uint64_t inode_ = 0;
  friend class FileWriter;
};

// The content of a replacement, given piece by piece: text, or a range of an open file that the
// kernel copies without it passing through the program (read and written through a small buffer
// where the kernel cannot), so a large file made mostly of an older one needs no buffer of its
// size. A piece that fails answers false; the replacement then fails with its error.
class FileWriter {
 public:
  bool write(std::string_view bytes);
  // Within the size `from` had.
  bool copy(const OpenFile& from, std::uint64_t offset, std::uint64_t length);

 private:
  friend class Files;
  FileWriter(int fd, bool stopsPartway) : fd_(fd), stopsPartway_(stopsPartway) {}
  // A test's interruption, asked after the first half of the first piece; false when it stops
  // there.
  bool continuesPartway();
  int fd_;
  bool stopsPartway_;
  bool interrupted_ = false;
  bool kernelCannotCopy_ = false;
  std::optional<FileError> failure_;
};

class Files {
 public:
  // $ONDREL_HOME, else $HOME, else the passwd entry's home.
  static std::filesystem::path homeDirectory();
  // ~/Library/Application Support (the macOS layout is kept so documented paths carry over).
  static std::filesystem::path applicationSupportDirectory();
  // ~/Library/Caches
  static std::filesystem::path cachesDirectory();

  // Replaces `path` with `bytes` so that a reader sees either the old or the new file, never a mix:
  // a temporary file in the same folder, fsync, rename over the target, fsync of the folder.
  // The folder must exist. `mode` applies to the new file.
  static std::expected<void, FileError> atomicReplace(const std::filesystem::path& path,
                                                      std::string_view bytes, unsigned mode = 0600);
  // The same, answering the new file open for reading: what was written, whatever happens to the
  // path afterwards.
  static std::expected<OpenFile, FileError> atomicReplaceKeepingOpen(
      const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0600);
  // The same, with the content written by `content` (false: the replacement fails, the target
  // keeps what it held). `unflushed` leaves out both fsyncs: a crash may then leave the new file
  // empty or cut short, for a file whose reader tells that and does without it.
  using Content = std::function<bool(FileWriter&)>;
  enum class Durability { flushed, unflushed };
  static std::expected<OpenFile, FileError> atomicReplaceKeepingOpen(
      const std::filesystem::path& path, const Content& content, unsigned mode = 0600,
      Durability durability = Durability::flushed);
  // The points of `atomicReplace` at which a process can die. Tests install an interruption that
  // returns false at one of them: the replacement then stops there as a crash would, leaving
  // whatever is on disk (a partial temporary file included) and reporting an ioFailure.
  enum class AtomicReplaceStep { created, partlyWritten, written, flushed, renamed };
  static void setAtomicReplaceInterruptionForTesting(std::function<bool(AtomicReplaceStep)> hook);
  // Removes the temporary files that replacements of `path` left behind when the process died
  // between creating one and renaming it: every writer calls it when it starts, before its first
  // replacement. Answers how many were removed; a folder that cannot be read removes none.
  static std::size_t removeLeftoverTemporaryFiles(const std::filesystem::path& path);

  static std::expected<std::string, FileError> readAll(const std::filesystem::path& path);
  // A regular file, opened for reading.
  static std::expected<OpenFile, FileError> open(const std::filesystem::path& path);
  // Creates the folder and its parents with `mode` for the ones it creates.
  static std::expected<void, FileError> createDirectories(const std::filesystem::path& path,
                                                          unsigned mode = 0700);

  // Renames `from` to `to` unless `to` exists (RENAME_NOREPLACE; a hard link and unlink where the
  // file system lacks it). False with errno set otherwise (EEXIST when `to` exists).
  static bool renameWithoutReplacing(const std::filesystem::path& from,
                                     const std::filesystem::path& to);
  // Keeps a file that cannot be used for the user: renames `path` to
  // "<stem>-<label>-<UTC time as yyyyMMddTHHmmssZ><extension>" beside it, never over a file that
  // exists (a number follows a name already taken). Answers the new path.
  static std::expected<std::filesystem::path, FileError> moveAside(
      const std::filesystem::path& path, std::string_view label,
      std::chrono::system_clock::time_point time);

  // A path read from a stored file (a chat history entry's "relativePath"), resolved against the
  // store's `root`; nullopt unless it stays inside the root: not empty or absolute, no ".."
  // component, and, for what exists on disk, no symbolic link that leads out of the root.
  static std::optional<std::filesystem::path> pathInside(const std::filesystem::path& root,
                                                         std::string_view relativePath);

  // A private per-user temporary root, mode 0700, owned by the user, re-checked on every call
  // (a folder of another owner or with wider rights is refused, never reused). Under
  // $XDG_RUNTIME_DIR when usable, else under the system temporary folder as "ondrel-<uid>".
  static std::expected<std::filesystem::path, FileError> privateTemporaryRoot();
  // A new folder inside the private root, created exclusively (mkdtemp), mode 0700.
  static std::expected<std::filesystem::path, FileError> makePrivateTemporaryDirectory(
      std::string_view prefix);

 private:
  static std::expected<std::optional<OpenFile>, FileError> replaceAtomically(
      const std::filesystem::path& path, const Content& content, unsigned mode, bool keepOpen,
      Durability durability = Durability::flushed);
};

}  // namespace ondrel::platform
