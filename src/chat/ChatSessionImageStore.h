#pragma once
// The files of saved conversations under the "chat-images" folder: a session's note images
// (S/note-images/image-n.EXT), a message's note images (S/messages/M/note-images/), its generated
// images (S/messages/M/generated-i.SUB) and copied attachments (S/messages/M/attachments/). The
// records keep paths relative to `rootDirectory`.
//
// Every file operation runs on one serial queue, so a delete queued after a save runs after it;
// synchronous forms wait for it, the asynchronous ones suspend the calling task. A session's note
// images are written into a fresh folder that replaces the old one only once complete, so a failed
// save keeps the previous images. Paths read back from records are used only when they stay inside
// the root; session and message identifiers must be UUIDs.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/core/chat/ChatMessage.h"
#include "chat/ChatSession.h"
#include "notes/NoteImage.h"
#include "platform/async/Continuation.h"
#include "platform/async/Executor.h"
#include "platform/async/Task.h"

namespace ondrel {

class ChatSessionImageStore {
 public:
  // Default root: Application Support/Ondrel/chat-images. Creates nothing on disk.
  explicit ChatSessionImageStore(std::optional<std::filesystem::path> rootDirectory = std::nullopt);

  const std::filesystem::path& rootDirectory() const { return root_; }
  const std::shared_ptr<platform::SerialExecutor>& fileQueue() const { return fileQueue_; }

  std::vector<ChatSessionImage> saveSessionImages(const std::vector<NoteImage>& images,
                                                  std::string_view sessionID) const;
  std::vector<NoteImage> loadSessionImages(const std::vector<ChatSessionImage>& records) const;
  platform::Task<std::vector<NoteImage>> loadSessionImagesAsync(
      std::vector<ChatSessionImage> records) const;
  platform::Task<std::vector<ChatMessage::ImageAttachment>> saveMessageNoteImages(
      std::vector<NoteImage> images, std::string sessionID, std::string messageID) const;
  platform::Task<std::vector<NoteImage>> loadMessageImages(
      std::vector<ChatMessage::ImageAttachment> records) const;
  std::optional<ChatMessage::ImageAttachment> saveGeneratedImage(std::string_view data,
                                                                 std::string_view mimeSubtype,
                                                                 std::string_view sessionID,
                                                                 std::string_view messageID,
                                                                 std::int64_t index) const;
  std::vector<ChatMessage::Attachment> saveAttachments(
      const std::vector<PendingChatAttachment>& attachments, std::string_view sessionID,
      std::string_view messageID) const;
  platform::Task<void> deleteMessageArtifacts(std::string sessionID, std::string messageID) const;
  void deleteSessionImages(std::string_view sessionID) const;
  void deleteAllImages() const;
  std::int64_t totalByteCount() const;

  // Runs `work` on the file queue and resumes the calling task with its result.
  template <typename R>
  platform::Task<R> performFileAccess(std::function<R()> work) const {
    auto queue = fileQueue_;
    co_return co_await platform::withContinuation<R>(
        [queue, work = std::move(work)](platform::Continuation<R> continuation) {
          queue->post([work, continuation]() mutable { continuation.resume(work()); });
        });
  }

  // Exposed for the tests: the sanitised name of an attachment and the normalised subtype of a
  // generated image.
  static std::string sanitizedAttachmentName(std::string_view filename);
  static std::string normalizedGeneratedSubtype(std::string_view mimeSubtype);

 private:
  std::vector<ChatSessionImage> saveSessionImagesOnQueue(const std::vector<NoteImage>& images,
                                                         const std::string& sessionID) const;
  std::vector<NoteImage> loadOnQueue(
      const std::vector<std::pair<std::string, std::string>>& records, std::string_view kind) const;

  std::filesystem::path root_;
  std::shared_ptr<platform::SerialExecutor> fileQueue_;
};

}  // namespace ondrel
