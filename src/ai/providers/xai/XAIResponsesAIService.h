#pragma once
// The chat provider of a signed-in xAI account: one turn is one or more streamed requests to the
// xAI Responses API with the account's bearer token. Attachments that cannot travel inline as
// images are uploaded to the files endpoint first; the model may call the local notes query and
// `generate_image` (run here through the image service) and a forced web search may be followed
// by one continuation with the function tools. The static builders keep no state.
//
// `stream` returns at once; the turn runs in one task that the stream's termination cancels (a
// cancelled turn ends the stream without an error). HTTP 401 refreshes the token once per turn.
// A turn sends at most its request limit (`kMaxRequestsPerTurn` unless the maker gives another),
// and a call of a function the request did not offer ends it with `invalidResponse`: a model that
// keeps calling tools cannot run up requests without end.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/core/AIStreamProvider.h"
#include "ai/core/transport/ProviderServiceError.h"
#include "ai/core/wire/JSONValue.h"
#include "ai/providers/openai/ChatGPTResponsesAIService.h"
#include "ai/providers/openai/ChatGPTResponsesRequestBody.h"
#include "ai/providers/xai/XAIImagineService.h"
#include "platform/HttpClient.h"

namespace ondrel {

class NotesQueryService;

struct XAIResponsesErrorCases {
  enum class Code {
    attachmentTooLarge,
    failed,
    responseFailed,
    emptyPrompt,
    missingCredentials,
    invalidModel,
    invalidURL,
    emptyResponse,
    invalidResponse,
  };
  static std::string describe(Code code, int status, const std::string& payload);
};

// The payload is the file name, or the message of failed, responseFailed and invalidResponse.
class XAIResponsesAIServiceError : public ProviderServiceError<XAIResponsesErrorCases> {
 public:
  using ProviderServiceError::ProviderServiceError;
  static XAIResponsesAIServiceError attachmentTooLarge(std::string name) {
    return {Code::attachmentTooLarge, 0, std::move(name)};
  }
  static XAIResponsesAIServiceError failed(int status, std::string message) {
    return {Code::failed, status, std::move(message)};
  }
  static XAIResponsesAIServiceError responseFailed(std::string message) {
    return {Code::responseFailed, 0, std::move(message)};
  }

  // The shared Responses pipeline's error under the case of the same name.
  static XAIResponsesAIServiceError translated(const ChatGPTResponsesAIServiceError& error);
};

// The JSON body of every request of a turn, written in this field order; absent fields are left
// out, and "tool_choice" and "parallel_tool_calls" only accompany a non-empty "tools".
struct XAIResponsesRequestBody {
  std::string model;
  bool store = false;
  bool stream = true;
  std::optional<std::int64_t> maxOutputTokens;
  std::string instructions;
  std::vector<ChatGPTResponsesInputMessage> input;
  std::vector<std::string> include;
  std::optional<std::vector<ChatGPTResponsesTool>> tools;
  std::optional<std::string> toolChoice;
  std::optional<bool> parallelToolCalls;
  std::optional<ChatGPTResponsesReasoning> reasoning;
  std::optional<std::string> promptCacheKey;
  bool operator==(const XAIResponsesRequestBody&) const = default;

  JSONValue toJSON() const;
  std::string encoded() const { return toJSON().serialized(); }
};

// One recognised `generate_image` call.
struct XAIImageFunctionCall {
  std::string id;
  std::string callID;
  std::optional<XAIImagineGenerateRequest> request;  // none: unacceptable arguments
  bool operator==(const XAIImageFunctionCall&) const = default;
};

// The image events go out through the process's analytics; `failed` tells the two apart.
using XAIImageAnalytics =
    std::function<void(bool failed, const std::map<std::string, std::string>& parameters)>;

class XAIResponsesAIService : public AIStreamProvider,
                              public std::enable_shared_from_this<XAIResponsesAIService> {
 public:
  using FilePath = std::filesystem::path;
  using ImageLocator = ChatGPTResponsesAIService::ImageLocator;
  using AttachmentLocator = ChatGPTResponsesAIService::AttachmentLocator;
  // Attachment path to the file id the files endpoint returned for it.
  using UploadedFileIDs = std::map<std::string, std::string>;

  static constexpr std::string_view kResponsesPath = "/v1/responses";
  static constexpr std::string_view kFilesPath = "/v1/files";
  static constexpr std::int64_t kMaxUploadBytes = 50'331'648;
  static constexpr int kMaxImagesPerTurn = 4;
  static constexpr std::string_view kImageModel = "grok-imagine-image-quality";
  static constexpr int kMaxRequestsPerTurn = 12;

  // `apiBaseURL`: scheme and host of the xAI API (empty: the build's setting); `imageRoot`: the
  // chat image store's folder.
  XAIResponsesAIService(std::shared_ptr<XAIAccessTokenProviding> oauth,
                        std::shared_ptr<platform::HttpClient> urlSession, FilePath imageRoot,
                        std::shared_ptr<XAIImagineServing> imagineService,
                        std::shared_ptr<NotesQueryService> notesQuery = nullptr,
                        std::string apiBaseURL = {}, XAIImageAnalytics analytics = nullptr,
                        int maxRequestsPerTurn = kMaxRequestsPerTurn);
  AIEventStream stream(AIStreamRequest request) override;

  // --- requests
  static platform::HttpRequest makeURLRequest(const XAIResponsesRequestBody& body,
                                              const std::string& accessToken,
                                              const std::optional<std::string>& sessionID,
                                              const std::string& apiBaseURL);
  static XAIResponsesRequestBody makeRequestBody(const AIStreamRequest& request,
                                                 const std::string& model,
                                                 const ImageLocator& images,
                                                 const AttachmentLocator& attachments,
                                                 const UploadedFileIDs& uploadedFileIDs,
                                                 bool includesNotesQuery);
  static std::string xaiReasoningEffort(std::string_view effort, std::string_view model);
  static XAIResponsesRequestBody makeFollowUpRequestBody(
      const XAIResponsesRequestBody& previous,
      const std::vector<AIProviderResponseItem>& responseItems,
      const std::vector<AIProviderResponseItem>& toolOutputs, bool addingImageTool,
      bool removingImageTool, bool addingNotesTool, bool removingNotesTool);
  static JSONValue functionCallOutputItem(const std::string& callID, const std::string& output);
  static const ChatGPTResponsesTool& generateImageTool();

  // --- uploads
  // Attachments of the request and its history that cannot go inline, uploaded one by one.
  platform::Task<UploadedFileIDs> uploadAttachments(AIStreamRequest request,
                                                    std::string accessToken) const;
  static bool needsUpload(const FilePath& path);
  static platform::HttpRequest makeUploadRequest(const FilePath& path,
                                                 const std::string& accessToken,
                                                 const std::string& apiBaseURL);
  static void appendFormField(std::string_view name, std::string_view value,
                              std::string_view boundary, std::string& body);
  static std::optional<std::string> uploadedFileID(const FilePath& path,
                                                   const UploadedFileIDs& uploadedFileIDs);

  // --- the image tool
  // Throws XAIImagineServiceError(invalidToolArguments) for a call without a call id.
  static std::vector<XAIImageFunctionCall> imageFunctionCalls(
      const std::vector<AIProviderResponseItem>& items);
  static std::optional<XAIImageFunctionCall> imageFunctionCall(const JSONValue& payload);
  // Runs the calls of one answer in order: yields their activity and images, appends one output
  // item per call to both lists and raises `imagesAccepted`. Only a cancellation escapes.
  platform::Task<void> runImageCalls(std::vector<XAIImageFunctionCall> calls,
                                     AIEventContinuation continuation, int& imagesAccepted,
                                     std::vector<AIProviderResponseItem>& allOutputs,
                                     std::vector<AIProviderResponseItem>& imageOutputs) const;

  const std::string& apiBaseURL() const { return apiBaseURL_; }

 private:
  static platform::Task<void> runTurn(std::shared_ptr<XAIResponsesAIService> self,
                                      AIStreamRequest request, AIEventContinuation continuation);

  const std::shared_ptr<XAIAccessTokenProviding> oauth_;
  const std::shared_ptr<platform::HttpClient> urlSession_;
  const FilePath imageRoot_;
  const std::shared_ptr<XAIImagineServing> imagineService_;
  const std::shared_ptr<NotesQueryService> notesQuery_;
  const std::string apiBaseURL_;
  const XAIImageAnalytics analytics_;
  const int maxRequestsPerTurn_;
};

}  // namespace ondrel
