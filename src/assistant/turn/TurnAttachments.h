#pragma once
// The files a chat turn attaches and the checks they pass before anything is sent: which pending
// attachments a model may receive, the files of earlier messages re-sent from the chat-images
// folder, each provider's attachment check, and the deletion of imported temporary files once they
// are no longer needed. Main executor; no state of its own.
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/core/chat/ChatMessage.h"
#include "ai/core/models/AIProvider.h"
#include "assistant/turn/TurnHistory.h"

namespace ondrel {

class AttachmentImporter;

// A file of the turn that cannot be opened for reading.
class TurnAttachmentFileError : public std::exception {
 public:
  explicit TurnAttachmentFileError(const std::filesystem::path& file);
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// Every pending attachment's file for a model that takes image input; none for any other model
// (no file of any kind is sent to it).
std::vector<std::string> attachmentURLs(const std::vector<PendingChatAttachment>& attachments,
                                        std::string_view model);

// Stored files resolved against the chat-images folder; none when one of them would lead outside it
// (a tampered history file), so that nothing outside the folder is ever read or sent.
std::optional<std::vector<std::string>> resolvedStoredFiles(
    const std::filesystem::path& imageRoot, const std::vector<std::string>& relativePaths);

// The earlier uploads a normal turn sends again (only the agent provider gets any), resolved;
// files that do not resolve inside the folder are left out.
std::vector<std::string> historyAttachmentURLs(const std::vector<ChatMessage>& history,
                                               AIProvider provider,
                                               const std::filesystem::path& imageRoot);
// For each group its note images, then its uploads, resolved; unresolvable files left out.
std::vector<std::string> steeringAttachmentURLs(
    const std::vector<SteeringHistoryAttachmentGroup>& groups,
    const std::filesystem::path& imageRoot);

// The provider's own check of the files (sizes, kinds), or, for providers without one, that each
// file can be opened. Throws the provider's error or `TurnAttachmentFileError`.
void validateAttachments(const std::vector<std::string>& urls, AIProvider provider,
                         std::string_view model);

// Deletes the files among `attachments` that the importer wrote (marked temporary, directly in its
// folder, named as imported); never any other file. Errors are ignored.
void removeTemporaryAttachmentFiles(const std::vector<PendingChatAttachment>& attachments,
                                    const AttachmentImporter& importer);
void removeTemporaryAttachmentFile(const PendingChatAttachment& attachment,
                                   const AttachmentImporter& importer);

}  // namespace ondrel
