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

#include "ai/core/chat/ChatMessage.h"
#include "assistant/conversation/AssistantMessageActions.h"
#include "ui/Node.h"

namespace ondrel {

struct AssistantAnswerColumnInputs {
  const ChatMessage& message;  // read while the column is made (a copy would cost a streamed
                               // answer's whole text on every delta)
  bool isStreaming = false;
  bool isAwaitingContent = false;
  std::optional<std::string> retryUserMessageID;
  std::map<std::string, std::string> noteExcerpts;  // note id → excerpt, for this message
  std::filesystem::path imageRoot;                  // the chat image store's folder
  bool reduceMotion = false;
  bool dark = false;
  double clearanceAfter = 0;  // points kept clear after the column, in its frame
};

ui::Node assistantMessageColumn(const AssistantAnswerColumnInputs& inputs,
                                const AssistantActionContext& context);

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
