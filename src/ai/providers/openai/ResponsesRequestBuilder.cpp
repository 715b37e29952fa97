// One chat turn as one Responses body: instructions, history replay, the current turn with its
// attachments, tools, include list and reasoning.
#include "ai/core/models/AIModelIdentifier.h"
#include "ai/core/tools/NotesQueryToolOffer.h"
#include "ai/providers/openai/ChatGPTResponsesAIService.h"

namespace ondrel {

namespace {
using Service = ChatGPTResponsesAIService;
using Role = ChatMessage::Role;
}  // namespace

ChatGPTResponsesRequestBody Service::makeResponsesRequestBody(
    const AIStreamRequest& request, const ImageLocator& historyImageLocator,
    const AttachmentLocator& historyAttachmentLocator, bool webSearchResultsRequested,
    bool notesToolRequested, const FileEncoder& fileEncoder,
    const std::optional<ChatGPTResponsesTool>& notesTool) {
  Budget budget = kBodyByteBudget;

  std::vector<ChatGPTResponsesContent> currentAttachments;
  for (const auto& path : request.attachments) {
    auto part = fileEncoder(path, budget);
    if (!part) {
      std::string name = FilePath(path).filename().string();
      throw ChatGPTResponsesAIServiceError::attachmentTooLarge(name.empty() ? "attachment" : name);
    }
    currentAttachments.push_back(std::move(*part));
  }

  AIProvider replayProvider = providerForModelID(request.model);
  std::vector<ChatGPTResponsesInputMessage> input;
  for (const auto& message : request.history) {
    if (message.role == Role::context) continue;
    std::string text = historyPromptText(message).value_or("");
    std::vector<JSONValue> replay;
    for (const auto& item : message.providerResponseItems) {
      if (item.provider == replayProvider) replay.push_back(item.payload);
    }
    if (text.empty() && message.imageAttachments.empty() && message.attachments.empty() &&
        replay.empty())
      continue;
    std::vector<ChatGPTResponsesContent> media;
    for (const auto& image : message.imageAttachments) {
      if (!historyImageLocator) break;
      auto path = historyImageLocator(image);
      if (!path) continue;
      if (auto part = imageContentPart(*path, image.mimeSubtype, budget)) media.push_back(*part);
    }
    for (const auto& attachment : message.attachments) {
      if (!historyAttachmentLocator) break;
      auto path = historyAttachmentLocator(attachment);
      if (!path) continue;
      if (auto part = fileEncoder(*path, budget)) media.push_back(*part);
    }
    if (text.empty() && media.empty() && replay.empty()) continue;

    std::vector<ChatGPTResponsesInputMessage> messages;
    bool isAssistant = message.role == Role::assistant;
    if (isAssistant && !replay.empty()) {
      for (auto& item : replay) messages.push_back({"", {}, std::move(item)});
    } else if (!text.empty()) {
      messages.push_back({isAssistant ? "assistant" : "user",
                          {isAssistant ? ChatGPTResponsesContent::outputText(text)
                                       : ChatGPTResponsesContent::inputText(text)}});
    }
    if (!media.empty()) {
      if (isAssistant) {
        std::vector<ChatGPTResponsesContent> content{ChatGPTResponsesContent::inputText(
            media.size() == 1 ? "Previous assistant-generated image:"
                              : "Previous assistant-generated images:")};
        content.insert(content.end(), media.begin(), media.end());
        messages.push_back({"user", std::move(content)});
      } else if (!messages.empty() && messages.back().role == "user" &&
                 !messages.back().responseItem) {
        messages.back().content.insert(messages.back().content.end(), media.begin(), media.end());
      } else {
        messages.push_back({"user", std::move(media)});
      }
    }
    input.insert(input.end(), messages.begin(), messages.end());
  }

  std::vector<ChatGPTResponsesContent> current;
  for (auto& section : request.input.renderedUserSections())
    current.push_back(ChatGPTResponsesContent::inputText(std::move(section)));
  current.insert(current.end(), currentAttachments.begin(), currentAttachments.end());
  if (auto text = request.input.renderedCurrentRequest())
    current.push_back(ChatGPTResponsesContent::inputText(std::move(*text)));
  input.push_back({"user", std::move(current)});

  std::vector<ChatGPTResponsesTool> tools =
      builtInTools(request.webSearchMode, request.allowsGeneratedImages);
  bool baseToolsPresent = !tools.empty();
  bool addsNotesTool =
      offersNotesQueryTool(request, {.hasNotesQuery = notesToolRequested && notesTool.has_value()});
  if (addsNotesTool) tools.push_back(*notesTool);

  ChatGPTResponsesRequestBody body;
  body.model = request.model;
  body.instructions = request.input.renderedInstructions();
  body.input = std::move(input);
  body.reasoning = reasoning(request.reasoningEffort, request.model);
  if (body.reasoning && body.reasoning->effort != "none")
    body.include.push_back("reasoning.encrypted_content");
  if (request.webSearchMode != AIWebSearchMode::off) {
    body.include.push_back("web_search_call.action.sources");
    if (webSearchResultsRequested) body.include.push_back("web_search_call.results");
  }
  body.parallelToolCalls = baseToolsPresent && !addsNotesTool;
  if (!tools.empty()) body.tools = std::move(tools);
  body.toolChoice = request.webSearchMode == AIWebSearchMode::on ? "required" : "auto";
  body.promptCacheKey = request.resumeThreadID;
  return body;
}

}  // namespace ondrel
