/*
 * Turns pending attachments and stored relative paths into path strings, runs the check that fits
 * the provider, and deletes imported temporary files. Stored paths all go through `pathInside`,
 * but a path that fails it is handled in two ways: `resolvedStoredFiles` gives up the whole list,
 * while the history and steering lists leave out that entry and go on. Validation reports through
 * exceptions; deletion reports nothing.
 */
#include "assistant/turn/TurnAttachments.h"

#include <fstream>
#include <system_error>

#include "ai/core/models/AIProviderCapabilities.h"
#include "ai/providers/deepseek/DeepSeekAIService.h"
#include "ai/providers/openai/ChatGPTResponsesAIService.h"
#include "ai/providers/opencode/OpenCodeAIService.h"
#include "ai/providers/zai/ZAICodingPlanAIService.h"
#include "chat/AttachmentImporter.h"
#include "platform/Files.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"

namespace ondrel {

namespace {

// "zai:x" becomes "x" for the prefix "zai:"; a model without the prefix is only trimmed.
std::string withoutPrefix(std::string_view model, std::string_view prefix) {
  if (model.starts_with(prefix)) model.remove_prefix(prefix.size());
  return platform::trimmed(model);
}

void appendResolved(std::vector<std::string>& urls, const std::filesystem::path& root,
                    const std::string& relativePath) {
  if (auto path = platform::Files::pathInside(root, relativePath)) urls.push_back(path->string());
}

}  // namespace

// Puts the file name alone into the message, without its folder.
TurnAttachmentFileError::TurnAttachmentFileError(const std::filesystem::path& file)
    : message_(platform::localizedFormat("The file \u201c%@\u201d couldn\u2019t be opened.",
                                         {file.filename().string()})) {}

std::vector<std::string> attachmentURLs(const std::vector<PendingChatAttachment>& attachments,
                                        std::string_view model) {
  if (!supportsImageInput(model)) return {};
  std::vector<std::string> urls;
  for (const PendingChatAttachment& attachment : attachments) urls.push_back(attachment.url);
  return urls;
}

std::optional<std::vector<std::string>> resolvedStoredFiles(
    const std::filesystem::path& imageRoot, const std::vector<std::string>& relativePaths) {
  std::vector<std::string> files;
  for (const std::string& relativePath : relativePaths) {
    auto path = platform::Files::pathInside(imageRoot, relativePath);
    // One bad path voids the list: "S/a.pdf" with "../secret" gives nullopt, not one file. An
    // empty input gives an empty list, which is not the same as nullopt, so callers must test the
    // optional and not the size.
    if (!path) return std::nullopt;
    files.push_back(path->string());
  }
  return files;
}

std::vector<std::string> historyAttachmentURLs(const std::vector<ChatMessage>& history,
                                               AIProvider provider,
                                               const std::filesystem::path& imageRoot) {
  std::vector<std::string> urls;
  for (const ChatMessage::Attachment& attachment : historyUploadedAttachments(history, provider))
    appendResolved(urls, imageRoot, attachment.relativePath);
  return urls;
}

std::vector<std::string> steeringAttachmentURLs(
    const std::vector<SteeringHistoryAttachmentGroup>& groups,
    const std::filesystem::path& imageRoot) {
  std::vector<std::string> urls;
  // Groups keep their order, so a later group's note images come after an earlier group's uploads.
  for (const SteeringHistoryAttachmentGroup& group : groups) {
    for (const auto& image : group.noteImages) appendResolved(urls, imageRoot, image.relativePath);
    for (const auto& upload : group.uploadedAttachments)
      appendResolved(urls, imageRoot, upload.relativePath);
  }
  return urls;
}

// What each service is given differs: the size check takes no model, two services get the model
// without its provider prefix, and OpenCode gets the identifier unchanged. Whatever they throw
// passes straight to the caller.
void validateAttachments(const std::vector<std::string>& urls, AIProvider provider,
                         std::string_view model) {
  switch (provider) {
    case AIProvider::codex:
    case AIProvider::openAIAPI:
      ChatGPTResponsesAIService::validateAttachmentSizes(urls);
      return;
    case AIProvider::zaiCodingPlan:
      ZAICodingPlanAIService::validateAttachments(urls, withoutPrefix(model, "zai:"));
      return;
    case AIProvider::deepseek:
      DeepSeekAIService::validateAttachments(urls, withoutPrefix(model, "deepseek:"));
      return;
    case AIProvider::opencode:
      OpenCodeAIService::validateAttachments(urls, model);
      return;
    // Providers without a check of their own leave the switch for the loop below. A newly added
    // provider lands here too, without a compiler warning about a missing case.
    default:
      break;
  }
  for (const std::string& url : urls) {
    // Opens and closes without reading, so it proves access at this moment and says nothing of the
    // content. The first file that fails ends the check.
    std::ifstream file(url, std::ios::binary);
    if (!file.is_open()) throw TurnAttachmentFileError(url);
    file.close();
    if (file.fail()) throw TurnAttachmentFileError(url);
  }
}

void removeTemporaryAttachmentFiles(const std::vector<PendingChatAttachment>& attachments,
                                    const AttachmentImporter& importer) {
  for (const PendingChatAttachment& attachment : attachments)
    removeTemporaryAttachmentFile(attachment, importer);
}

// The temporary flag alone is not enough: the importer must also recognise the path as its own. A
// flagged file in a subfolder of its directory stays.
void removeTemporaryAttachmentFile(const PendingChatAttachment& attachment,
                                   const AttachmentImporter& importer) {
  if (!attachment.isTemporary) return;
  std::filesystem::path file = attachment.url;
  // Prefers the path the importer derives from the string; if it gives none, the string itself is
  // taken as the path.
  if (auto path = AttachmentImporter::filePath(attachment.url)) file = *path;
  if (!importer.isImportedTemporaryFile(file)) return;
  // The overload with an error code does not throw on a file system error, so one failed deletion
  // does not stop the loop over the others.
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

}  // namespace ondrel
