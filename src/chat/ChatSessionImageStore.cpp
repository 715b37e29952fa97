/*
 * Stores the images and attachments of chats below one root folder and returns records whose paths
 * are relative to it. Session and message ids become folder names only in canonical UUID form; any
 * other id ends the call before a file is touched. The synchronous methods run their file work on
 * fileQueue_ and wait for it, while the tasks hand performFileAccess a closure with its own
 * copies. A failed save or load reaches the caller as an empty or shorter result, with the file
 * error logged.
 */
#include "chat/ChatSessionImageStore.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <system_error>

#include "ai/core/chat/ChatImageFolder.h"
#include "ai/core/chat/ChatMessageJSON.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/Logger.h"
#include "platform/TextTrimming.h"

namespace ondrel {

namespace fs = std::filesystem;
using platform::Files;
using platform::Logger;

namespace {

// A function-local static is made at first use, and C++ guarantees that this happens once even
// when several threads log.
const Logger& chatSessionImageStoreLog() {
  static const Logger instance("ChatSessionImageStore");
  return instance;
}

// A folder name from an identifier: only the canonical UUID form may become part of a path.
std::optional<std::string> folderName(std::string_view id) { return canonicalUUID(id); }

std::string bytesOf(const std::vector<std::uint8_t>& data) {
  return std::string(reinterpret_cast<const char*>(data.data()), data.size());
}

std::string errorText(const std::error_code& error) { return error.message(); }

// Skips each record whose path is refused or whose file cannot be read, and goes on with the rest.
// The result can therefore be shorter than the records, and positions in the two need not match.
std::vector<NoteImage> loadFiles(const fs::path& root,
                                 const std::vector<std::pair<std::string, std::string>>& records,
                                 std::string_view kind) {
  std::vector<NoteImage> images;
  for (const auto& [subtype, relativePath] : records) {
    const auto file = Files::pathInside(root, relativePath);
    if (!file) {
      chatSessionImageStoreLog().error("Refused a stored path outside the chat images folder",
                                       {Logger::pub(kind), Logger::priv(relativePath)});
      continue;
    }
    auto bytes = Files::readAll(*file);
    if (!bytes) {
      chatSessionImageStoreLog().error(
          "Failed to load",
          {Logger::pub(kind), Logger::priv(file->string()), Logger::pub(bytes.error().message)});
      continue;
    }
    images.push_back(NoteImage{subtype, std::vector<std::uint8_t>(bytes->begin(), bytes->end())});
  }
  return images;
}

// Session images and message attachments are different types with the same two fields; reducing
// both to pairs lets loadFiles serve either.
template <typename Record>
std::vector<std::pair<std::string, std::string>> pathsOf(const std::vector<Record>& records) {
  std::vector<std::pair<std::string, std::string>> result;
  for (const auto& record : records) result.emplace_back(record.mimeSubtype, record.relativePath);
  return result;
}

// Saves all images or none: when one write fails, the whole note-images folder of the message is
// removed, so no record can be returned for a partial set. Numbering starts at 1, so the second
// image becomes <session>/messages/<message>/note-images/image-2 plus its extension.
std::vector<ChatMessage::ImageAttachment> saveMessageNoteImagesNow(
    const fs::path& root, const std::vector<NoteImage>& images, const std::string& session,
    const std::string& message) {
  if (images.empty()) return {};
  const std::string relativeFolder = session + "/messages/" + message + "/note-images";
  const fs::path folder = root / relativeFolder;
  std::error_code ignored;
  if (auto created = Files::createDirectories(folder); !created) {
    chatSessionImageStoreLog().error("Failed to save message note images:",
                                     {Logger::pub(created.error().message)});
    fs::remove_all(folder, ignored);
    return {};
  }
  std::vector<ChatMessage::ImageAttachment> records;
  for (std::size_t n = 1; n <= images.size(); ++n) {
    const NoteImage& image = images[n - 1];
    const std::string name =
        "image-" + std::to_string(n) + "." + imageFileExtension(image.mimeSubtype);
    if (auto written = Files::atomicReplace(folder / name, bytesOf(image.data)); !written) {
      chatSessionImageStoreLog().error("Failed to save message note images:",
                                       {Logger::pub(written.error().message)});
      fs::remove_all(folder, ignored);
      return {};
    }
    records.push_back({image.mimeSubtype, relativeFolder + "/" + name,
                       static_cast<std::int64_t>(image.data.size())});
  }
  return records;
}

}  // namespace

ChatSessionImageStore::ChatSessionImageStore(std::optional<fs::path> rootDirectory)
    : root_(rootDirectory ? std::move(*rootDirectory) : defaultChatImageFolder()),
      fileQueue_(
          std::make_shared<platform::SerialExecutor>("com.ondrel.Ondrel.ChatSessionImageStore")) {}

// Slashes, colons and control characters end a piece, and the pieces that are not empty are joined
// with single hyphens: "a/b:\nc.txt" becomes "a-b-c.txt". A blank name becomes "file".
std::string ChatSessionImageStore::sanitizedAttachmentName(std::string_view filename) {
  if (platform::trimmedView(filename).empty()) return "file";
  std::string result;
  std::string piece;
  const auto flush = [&] {
    if (piece.empty()) return;
    if (!result.empty()) result += '-';
    result += piece;
    piece.clear();
  };
  for (const char c : filename) {
    // Where char is signed, the bytes of non-ASCII UTF-8 text are negative and would pass for
    // control characters; the cast keeps them in the name.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == ':' || byte < 0x20 || byte == 0x7f)
      flush();
    else
      piece += c;
  }
  flush();
  return result;
}

// The result also serves as the file extension in saveGeneratedImage, so it is limited to five
// known values: " JPG " gives "jpeg", and an unknown subtype gives "png".
std::string ChatSessionImageStore::normalizedGeneratedSubtype(std::string_view mimeSubtype) {
  std::string subtype = platform::trimmed(mimeSubtype);
  for (char& c : subtype) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (subtype == "jpg" || subtype == "jpeg") return "jpeg";
  if (subtype == "png" || subtype == "gif" || subtype == "webp" || subtype == "heic")
    return subtype;
  return "png";
}

std::vector<ChatSessionImage> ChatSessionImageStore::saveSessionImages(
    const std::vector<NoteImage>& images, std::string_view sessionID) const {
  const auto session = folderName(sessionID);
  if (!session) return {};
  return fileQueue_->sync([&] { return saveSessionImagesOnQueue(images, *session); });
}

// Replaces the whole set of session images; an empty list clears it. Until the new set is fully
// written the old folder is untouched, so a failed write leaves the previous images in place. Must
// run on fileQueue_, as saveSessionImages arranges, so that saves do not interleave.
std::vector<ChatSessionImage> ChatSessionImageStore::saveSessionImagesOnQueue(
    const std::vector<NoteImage>& images, const std::string& session) const {
  const fs::path sessionFolder = root_ / session;
  const fs::path target = sessionFolder / "note-images";
  std::error_code error;
  // The new images go to a folder of their own that replaces the old one only when complete.
  fs::path fresh;
  std::vector<ChatSessionImage> records;
  std::int64_t totalBytes = 0;
  if (!images.empty()) {
    if (auto created = Files::createDirectories(sessionFolder); !created) {
      chatSessionImageStoreLog().error("Failed to save session images:",
                                       {Logger::pub(created.error().message)});
      return {};
    }
    // Placed in the session folder so that it shares a file system with the target, which a rename
    // needs. The UUID keeps it apart from a leftover of an interrupted save.
    fresh = sessionFolder / (".note-images-" + platform::uuidV4String());
    if (auto created = Files::createDirectories(fresh); !created) {
      chatSessionImageStoreLog().error("Failed to save session images:",
                                       {Logger::pub(created.error().message)});
      return {};
    }
    for (std::size_t n = 1; n <= images.size(); ++n) {
      const NoteImage& image = images[n - 1];
      const std::string name =
          "image-" + std::to_string(n) + "." + imageFileExtension(image.mimeSubtype);
      if (auto written = Files::atomicReplace(fresh / name, bytesOf(image.data)); !written) {
        chatSessionImageStoreLog().error("Failed to save session images:",
                                         {Logger::pub(written.error().message)});
        fs::remove_all(fresh, error);
        return {};
      }
      const auto size = static_cast<std::int64_t>(image.data.size());
      // The path names the final folder, not the temporary one the file is in now; it becomes
      // valid with the exchange below.
      records.push_back({image.mimeSubtype, session + "/note-images/" + name, size});
      totalBytes += size;
    }
  }
  // The path is set only when there are images to store. An exchange needs both folders to exist,
  // so a session's first save fails with ENOENT and takes the plain rename.
  if (!fresh.empty()) {
    // One step: the complete new folder and the old one change places (or the new one is simply
    // renamed when there was none), then the old images are removed.
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0 &&
        (errno != ENOENT || ::rename(fresh.c_str(), target.c_str()) != 0)) {
      chatSessionImageStoreLog().error(
          "Failed to save session images:",
          {Logger::pub(std::error_code(errno, std::generic_category()).message())});
      fs::remove_all(fresh, error);
      return {};
    }
    // After an exchange this path holds the old images. After a plain rename it no longer exists,
    // and removing it does nothing.
    fs::remove_all(fresh, error);
  } else {
    fs::remove_all(target, error);
    if (error) {
      chatSessionImageStoreLog().error("Failed to save session images:",
                                       {Logger::pub(errorText(error))});
      return {};
    }
  }
  // Images of the oldest layout lay directly in the session folder.
  for (fs::directory_iterator entry(sessionFolder, error), end; !error && entry != end;
       entry.increment(error)) {
    // Kept apart from the loop's own error, so that trouble with one entry does not end the walk.
    std::error_code ignored;
    if (entry->path().filename().string().starts_with("image-") && entry->is_regular_file(ignored))
      fs::remove(entry->path(), ignored);
  }
  // Returns only after the cleanup above, so that saving an empty list clears the oldest layout
  // too.
  if (images.empty()) return {};
  chatSessionImageStoreLog().info(
      "Saved session images",
      {Logger::pub("session=" + session), Logger::pub("count=" + std::to_string(records.size())),
       Logger::pub("bytes=" + std::to_string(totalBytes))});
  return records;
}

std::vector<NoteImage> ChatSessionImageStore::loadSessionImages(
    const std::vector<ChatSessionImage>& records) const {
  return fileQueue_->sync([&] { return loadFiles(root_, pathsOf(records), "session image"); });
}

// The closure owns copies of the root and the paths, so the read itself needs neither the store
// nor the coroutine's parameters.
platform::Task<std::vector<NoteImage>> ChatSessionImageStore::loadSessionImagesAsync(
    std::vector<ChatSessionImage> records) const {
  co_return co_await performFileAccess<std::vector<NoteImage>>(
      [root = root_, paths = pathsOf(records)] { return loadFiles(root, paths, "session image"); });
}

// The arguments are taken by value because the coroutine can still need them after the caller's
// expression has ended; references might dangle.
platform::Task<std::vector<ChatMessage::ImageAttachment>>
ChatSessionImageStore::saveMessageNoteImages(std::vector<NoteImage> images, std::string sessionID,
                                             std::string messageID) const {
  const auto session = folderName(sessionID);
  const auto message = folderName(messageID);
  if (!session || !message) co_return std::vector<ChatMessage::ImageAttachment>{};
  co_return co_await performFileAccess<std::vector<ChatMessage::ImageAttachment>>(
      [root = root_, images = std::move(images), session = *session, message = *message] {
        return saveMessageNoteImagesNow(root, images, session, message);
      });
}

platform::Task<std::vector<NoteImage>> ChatSessionImageStore::loadMessageImages(
    std::vector<ChatMessage::ImageAttachment> records) const {
  co_return co_await performFileAccess<std::vector<NoteImage>>(
      [root = root_, paths = pathsOf(records)] { return loadFiles(root, paths, "message image"); });
}

// The index and the normalized subtype form the name, so saving index 2 as "JPG" writes
// generated-2.jpeg, and saving it again replaces that file. The data is only borrowed, which works
// because sync waits for the write.
std::optional<ChatMessage::ImageAttachment> ChatSessionImageStore::saveGeneratedImage(
    std::string_view data, std::string_view mimeSubtype, std::string_view sessionID,
    std::string_view messageID, std::int64_t index) const {
  const auto session = folderName(sessionID);
  const auto message = folderName(messageID);
  if (!session || !message) return std::nullopt;
  const std::string subtype = normalizedGeneratedSubtype(mimeSubtype);
  const std::string relativeFolder = *session + "/messages/" + *message;
  const std::string name = "generated-" + std::to_string(index) + "." + subtype;
  return fileQueue_->sync([&]() -> std::optional<ChatMessage::ImageAttachment> {
    const fs::path folder = root_ / relativeFolder;
    if (auto created = Files::createDirectories(folder); !created) {
      chatSessionImageStoreLog().error("Failed to save generated chat image:",
                                       {Logger::pub(created.error().message)});
      return std::nullopt;
    }
    if (auto written = Files::atomicReplace(folder / name, data); !written) {
      chatSessionImageStoreLog().error("Failed to save generated chat image:",
                                       {Logger::pub(written.error().message)});
      return std::nullopt;
    }
    return ChatMessage::ImageAttachment{subtype, relativeFolder + "/" + name,
                                        static_cast<std::int64_t>(data.size())};
  });
}

// Unlike the note images, attachments are saved one by one: a failure skips that file and keeps
// the others. Numbers follow the input, so if the second of three fails, the names begin with
// attachment-1 and attachment-3.
std::vector<ChatMessage::Attachment> ChatSessionImageStore::saveAttachments(
    const std::vector<PendingChatAttachment>& attachments, std::string_view sessionID,
    std::string_view messageID) const {
  if (attachments.empty()) return {};
  const auto session = folderName(sessionID);
  const auto message = folderName(messageID);
  if (!session || !message) return {};
  const std::string relativeFolder = *session + "/messages/" + *message + "/attachments";
  return fileQueue_->sync([&] {
    std::vector<ChatMessage::Attachment> records;
    const fs::path folder = root_ / relativeFolder;
    if (auto created = Files::createDirectories(folder); !created) {
      chatSessionImageStoreLog().error("Failed to prepare chat attachment directory:",
                                       {Logger::pub(created.error().message)});
      return records;
    }
    for (std::size_t k = 1; k <= attachments.size(); ++k) {
      const PendingChatAttachment& pending = attachments[k - 1];
      // The number keeps two attachments of the same name apart, and the fixed start means that a
      // filename of ".." is just part of an ordinary name.
      const std::string name =
          "attachment-" + std::to_string(k) + "-" + sanitizedAttachmentName(pending.filename);
      const fs::path target = folder / name;
      std::error_code error;
      // The entry itself is examined, not what a link points to, so a dangling link is found and
      // removed too. An existing target has to go first because copy_file refuses to overwrite by
      // default.
      if (fs::exists(fs::symlink_status(target, error))) {
        fs::remove(target, error);
        if (error) {
          chatSessionImageStoreLog().error("Failed to save chat attachment:",
                                           {Logger::pub(errorText(error))});
          continue;
        }
      }
      fs::copy_file(pending.url, target, error);
      if (error) {
        chatSessionImageStoreLog().error("Failed to save chat attachment:",
                                         {Logger::pub(errorText(error))});
        continue;
      }
      // If the size cannot be read, the copy still counts as saved and the record takes the
      // pending byte count.
      const auto size = fs::file_size(target, error);
      records.push_back(
          ChatMessage::Attachment{pending.id, pending.kind, pending.filename, pending.contentType,
                                  relativeFolder + "/" + name,
                                  error ? pending.byteCount : static_cast<std::int64_t>(size)});
    }
    return records;
  });
}

// Note images, generated images and attachments of a message share this one folder, so a single
// removal covers them. The session's own note images lie elsewhere and stay.
platform::Task<void> ChatSessionImageStore::deleteMessageArtifacts(std::string sessionID,
                                                                   std::string messageID) const {
  const auto session = folderName(sessionID);
  const auto message = folderName(messageID);
  if (!session || !message) co_return;
  co_await performFileAccess<bool>([folder = root_ / *session / "messages" / *message] {
    std::error_code error;
    fs::remove_all(folder, error);
    if (error && error != std::errc::no_such_file_or_directory)
      chatSessionImageStoreLog().error("Failed to delete chat message artifacts:",
                                       {Logger::pub(errorText(error))});
    return true;
  });
}

void ChatSessionImageStore::deleteSessionImages(std::string_view sessionID) const {
  const auto session = folderName(sessionID);
  if (!session) return;
  fileQueue_->sync([&] {
    std::error_code error;
    fs::remove_all(root_ / *session, error);
    if (error)
      chatSessionImageStoreLog().error("Failed to delete session images:",
                                       {Logger::pub(errorText(error))});
  });
}

// The root itself goes as well; each save creates the folders it needs before writing.
void ChatSessionImageStore::deleteAllImages() const {
  fileQueue_->sync([&] {
    std::error_code error;
    fs::remove_all(root_, error);
    if (error)
      chatSessionImageStoreLog().error("Failed to delete all session images:",
                                       {Logger::pub(errorText(error))});
  });
}

// Adds up file lengths, not disk blocks. A missing root gives 0, an entry whose size cannot be
// read is left out, and an error while walking ends the count with the total so far. Running on
// the queue keeps the synchronous saves and deletions from changing the tree meanwhile.
std::int64_t ChatSessionImageStore::totalByteCount() const {
  return fileQueue_->sync([&] {
    std::int64_t total = 0;
    std::error_code error;
    fs::recursive_directory_iterator entry(root_, error), end;
    for (; !error && entry != end; entry.increment(error)) {
      std::error_code ignored;
      if (!entry->is_regular_file(ignored)) continue;
      const auto size = entry->file_size(ignored);
      if (!ignored) total += static_cast<std::int64_t>(size);
    }
    return total;
  });
}

}  // namespace ondrel
