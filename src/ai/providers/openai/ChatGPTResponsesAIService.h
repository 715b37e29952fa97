#pragma once
// The ChatGPT-account provider and the Responses pipeline it shares with every Responses provider:
// body building (attachments, tools, reasoning), the event-stream reader with its payload
// extraction, and the error texts. The static operations keep no state between calls.
//
// `stream` returns at once; its turn runs in one task that the stream's termination cancels (a
// cancelled turn ends the stream without an error). A turn gets a token from the sign-in
// service, sends one body with one retry budget, refreshes the token once on HTTP 401, and
// hands the reply to the event reader. With a notes query service, a turn that may search the
// user's notes offers `query_notes` and runs tool rounds until a reply makes no call.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ai/core/AIStreamProvider.h"
#include "ai/core/tools/NotesQueryFunctionCall.h"
#include "ai/core/wire/JSONValue.h"
#include "ai/providers/openai/ChatGPTResponsesAIServiceError.h"
#include "ai/providers/openai/ChatGPTResponsesRequestBody.h"
#include "platform/HttpClient.h"

namespace ondrel {

struct SSEEvent;
class NotesQueryService;

// What the provider needs of the ChatGPT sign-in service.
class ChatGPTAccessTokenProviding {
 public:
  virtual ~ChatGPTAccessTokenProviding() = default;
  virtual platform::Task<std::string> validAccessToken() = 0;
  virtual platform::Task<std::string> refreshedAccessToken(std::optional<std::string> rejected) = 0;
  // Blocks on the keychain.
  virtual std::optional<std::string> storedAccountID() = 0;
};

class ChatGPTResponsesAIService : public AIStreamProvider,
                                  public std::enable_shared_from_this<ChatGPTResponsesAIService> {
 public:
  using Budget = std::int64_t;
  using FilePath = std::filesystem::path;
  using ImageLocator = std::function<std::optional<FilePath>(const ChatMessage::ImageAttachment&)>;
  using AttachmentLocator = std::function<std::optional<FilePath>(const ChatMessage::Attachment&)>;
  using FileEncoder =
      std::function<std::optional<ChatGPTResponsesContent>(const FilePath&, Budget&)>;

  static constexpr Budget kBodyByteBudget = 16'777'216;
  static constexpr std::string_view kResponsesPath = "/backend-api/codex/responses";

  struct WebSearchCallSnapshot {
    std::string id;
    ChatMessage::ToolCall::Status status = ChatMessage::ToolCall::Status::running;
    std::optional<std::string> query;
    std::vector<std::string> sourceURLs;
    bool operator==(const WebSearchCallSnapshot&) const = default;
  };

  struct GeneratedImage {
    std::string key;
    std::string data;
    std::string mimeSubtype = "png";
    bool operator==(const GeneratedImage&) const = default;
  };

  // `baseURL`: scheme and host of the ChatGPT backend; `imageRoot`: the chat image folder.
  ChatGPTResponsesAIService(std::shared_ptr<ChatGPTAccessTokenProviding> oauth,
                            std::shared_ptr<platform::HttpClient> urlSession, FilePath imageRoot,
                            std::string baseURL,
                            std::shared_ptr<NotesQueryService> notesQuery = nullptr);
  AIEventStream stream(AIStreamRequest request) override;

  // --- tools and reasoning
  static std::vector<ChatGPTResponsesTool> builtInTools(AIWebSearchMode mode,
                                                        bool allowsGeneratedImages);
  static std::optional<ChatGPTResponsesReasoning> reasoning(std::string_view effort,
                                                            std::string_view model);
  static ChatGPTResponsesRequestBody notesToolFollowUpBody(
      const ChatGPTResponsesRequestBody& body,
      const std::vector<AIProviderResponseItem>& outputItems,
      const std::vector<AIProviderResponseItem>& toolOutputs, bool keepNotesTool);

  // --- body building; throws attachmentTooLarge or a file read error
  static ChatGPTResponsesRequestBody makeResponsesRequestBody(
      const AIStreamRequest& request, const ImageLocator& historyImageLocator,
      const AttachmentLocator& historyAttachmentLocator, bool webSearchResultsRequested,
      bool notesToolRequested, const FileEncoder& fileEncoder,
      const std::optional<ChatGPTResponsesTool>& notesTool = std::nullopt);

  // --- attachments
  static bool isImageAttachmentURL(const FilePath& path);
  static std::optional<std::string> attachmentContentType(const FilePath& path);
  static std::optional<std::string> normalizedImageFormat(const std::optional<std::string>& text);
  static std::optional<std::string> imageFormat(const FilePath& path);
  static std::int64_t dataURLLength(std::int64_t byteCount, std::string_view format);
  static std::optional<ChatGPTResponsesContent> imageContentPart(
      const FilePath& path, const std::optional<std::string>& mimeSubtype, Budget& budget);
  static std::optional<ChatGPTResponsesContent> attachmentContentPart(const FilePath& path,
                                                                      Budget& budget);
  static std::optional<ChatGPTResponsesContent> attachmentContentPart(
      const FilePath& path,
      const std::function<std::optional<std::string>(const FilePath&)>& upload, Budget& budget);
  static std::vector<ChatGPTResponsesContent> imageAttachmentContentParts(
      const ChatMessage& message, const ImageLocator& resolve, Budget& budget);
  static void validateAttachmentSizes(const std::vector<std::string>& paths);
  static std::vector<GeneratedImage> generatedImages(const JSONValue& value,
                                                     const std::string& path);
  static void emitGeneratedImages(std::string_view eventData,
                                  const AIEventContinuation& continuation, bool& didEmitOutput,
                                  std::set<std::string>& emittedImageKeys);

  // --- payload extraction
  static std::optional<std::string> outputText(const JSONValue& value);
  static std::optional<std::string> responseOutputText(const JSONValue& object);
  static std::optional<std::string> doneEventText(std::string_view eventData);
  static std::optional<std::string> completedOutputText(std::string_view eventData);
  static std::optional<std::string> reasoningText(const JSONValue& value);
  static std::optional<std::string> reasoningSummary(const JSONValue& response);
  static std::optional<std::string> reasoningSummaryText(std::string_view eventData);
  static std::optional<std::string> webSearchCallID(const JSONValue& value);
  static std::optional<std::string> webSearchItemID(const JSONValue& value);
  static std::optional<std::string> webSearchQuery(const JSONValue& value);
  static std::vector<WebSearchCallSnapshot> webSearchCallSnapshots(
      const JSONValue& value, std::optional<ChatMessage::ToolCall::Status> defaultStatus);
  static std::vector<ChatMessage::WebSearchSource> webSearchActionSources(const JSONValue& value);
  static std::vector<ChatMessage::WebSearchSource> urlCitationSources(const JSONValue& value);
  static std::vector<ChatMessage::WebSearchSource> webSearchResultSources(const JSONValue& value);

  // --- errors and web-search activity
  static std::optional<std::string> responsesErrorMessage(const JSONValue::Object& object);
  static std::string errorMessage(std::string_view body);
  // Reads at most 16,385 bytes of the body; the stream's own errors are rethrown.
  static platform::Task<std::string> errorMessageFromBytes(
      platform::AsyncThrowingStream<std::string> bytes);
  static std::optional<std::string> eventType(std::string_view data);
  static std::optional<std::string> stringField(std::string_view key, std::string_view data);
  static void mergeCompletedText(const std::string& text, std::optional<std::string>& accumulated);
  static std::optional<std::string> incompleteReason(const JSONValue::Object& object);
  static std::string incompleteMessage(std::string_view data);
  static void captureResponseOutputItems(std::string_view data, std::optional<AIProvider> provider,
                                         const AIEventContinuation& continuation);
  static std::optional<ChatMessage::WebSearchSource> webSource(const JSONValue::Object& object);
  static std::vector<ChatMessage::WebSearchSource> mergedWebSources(
      const std::vector<ChatMessage::WebSearchSource>& sources);
  static std::optional<ChatMessage::ToolCall::Status> toolCallStatus(
      const std::optional<std::string>& text);

  // --- the event-stream reader
  // Observes every raw event before the reader handles it.
  using EventRecorder = std::function<void(const SSEEvent&)>;
  // Returns after yielding `completed` and finishing the continuation; throws otherwise (the
  // caller finishes the continuation with the error).
  static platform::Task<void> consumeResponsesEventStream(
      platform::AsyncThrowingStream<std::string> bytes, AIEventContinuation continuation,
      std::optional<AIProvider> provider, EventRecorder collector = nullptr);

 private:
  static platform::Task<void> runTurn(std::shared_ptr<ChatGPTResponsesAIService> self,
                                      AIStreamRequest request, AIEventContinuation continuation);
  platform::HttpRequest makeURLRequest(const std::string& token, const std::string& accountID,
                                       const std::string& body) const;

  std::shared_ptr<ChatGPTAccessTokenProviding> oauth_;
  std::shared_ptr<platform::HttpClient> urlSession_;
  FilePath imageRoot_;
  std::string baseURL_;
  std::shared_ptr<NotesQueryService> notesQuery_;
};

// A turn's error as the provider's own `Error`: the shared pipeline's through `translated`, a
// failed notes query as `responseFailed` with its message; any other error unchanged.
template <typename Error>
std::exception_ptr providerResponsesFailure(
    std::exception_ptr error, Error (*translated)(const ChatGPTResponsesAIServiceError&)) {
  try {
    std::rethrow_exception(error);
  } catch (const ChatGPTResponsesAIServiceError& responsesError) {
    return std::make_exception_ptr(translated(responsesError));
  } catch (const NotesQueryToolError& toolError) {
    return std::make_exception_ptr(Error(Error::Code::responseFailed, 0, toolError.what()));
  } catch (...) {
    return error;
  }
}

}  // namespace ondrel
