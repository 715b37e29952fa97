#pragma once
// The column of an assistant answer: the reasoning block, the answer rendered as Markdown (the
// streaming source while it streams, the list-normalised text once finished), generated images
// with their actions, the notes found, and under it the live activity while it streams or the
// action bar once finished. Also which user message a retry targets, from the answer's action
// bar and from the transcript's error entry. Main executor only.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/core/ChatMessage.h"
#include "assistant/conversation/AssistantMessageActions.h"
#include "platform/desktop/QuickLook.h"
#include "ui/Node.h"

namespace ondrel {

struct AssistantAnswerColumnInputs {
  ChatMessage message;
  bool isStreaming = false;
  bool isAwaitingContent = false;
  std::optional<std::string> retryUserMessageID;
  std::map<std::string, std::string> noteExcerpts;  // note id → excerpt, for this message
  std::filesystem::path imageRoot;                  // the chat image store's folder
  bool reduceMotion = false;
  bool dark = false;
};

ui::Node assistantMessageColumn(const AssistantAnswerColumnInputs& inputs,
                                const AssistantActionContext& context);

// The activity shown under a streaming answer: its status messages, shown at once when a tool
// runs, otherwise once the answer has been quiet for a second (`contentRevision` changes with
// every growth of the answer).
ui::Node AssistantStreamingTailActivity(std::vector<std::string> statusMessages,
                                        bool showsImmediately, std::size_t contentRevision);

// The panel's one image previewer: shows a file in the shared Quick Look panel.
class ImageQuickLookPreviewer final : public platform::QuickLookDataSource,
                                      public platform::QuickLookDelegate,
                                      public std::enable_shared_from_this<ImageQuickLookPreviewer> {
 public:
  static std::shared_ptr<ImageQuickLookPreviewer> shared();
  void preview(const std::filesystem::path& url);
  std::size_t numberOfPreviewItems() override { return previewURL ? 1 : 0; }
  platform::PreviewItem previewItem(std::size_t) override;
  std::optional<std::filesystem::path> previewURL;
};

// The actions on a generated image file.
void previewGeneratedImage(const std::filesystem::path& file);
void copyGeneratedImage(const std::filesystem::path& file);
// Opens a save panel; the chosen file is replaced only once the copy is complete.
void saveGeneratedImage(const std::filesystem::path& file);
// Writes a copy of `file` over `destination` without deleting what was there first: the copy goes
// to a temporary file in the destination's folder, which is then renamed over the destination.
bool replaceFileWithCopy(const std::filesystem::path& file,
                         const std::filesystem::path& destination);
void addGeneratedImageToPhotos(const std::filesystem::path& file);

}  // namespace ondrel
