#pragma once
// The provider of the "deepseek:" models. Models of the V4 family answer through the Responses
// endpoint ("/responses", with DeepSeek's own web search for deepseek-v4-pro and images for the
// vision models), every other model through "/chat/completions". Errors of the shared Responses
// pipeline are translated so that every message names DeepSeek. With a notes query service a
// turn that may search the user's notes runs through the notes-tool loop in the road's form.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/core/AIStreamProvider.h"
#include "ai/core/credentials/CredentialStoring.h"
#include "ai/core/transport/ProviderServiceError.h"
#include "platform/HttpClient.h"

namespace ondrel {

class NotesQueryService;

struct DeepSeekErrorCases {
  enum class Code {
    failed,
    responseFailed,
    unsupportedSearchModel,
    unsupportedAttachment,
    emptyPrompt,
    missingAPIKey,
    invalidModel,
    invalidURL,
    emptyResponse
  };
  static std::string describe(Code code, int status, const std::string& payload);
};
using DeepSeekAIServiceError = ProviderServiceError<DeepSeekErrorCases>;

class DeepSeekAIService : public AIStreamProvider,
                          public std::enable_shared_from_this<DeepSeekAIService> {
 public:
  // `imageRoot`: the chat image folder; `baseURL`: scheme and host of the API.
  DeepSeekAIService(std::shared_ptr<NotesQueryService> notesQuery,
                    std::shared_ptr<const CredentialStoring> keychain,
                    std::shared_ptr<platform::HttpClient> urlSession,
                    std::filesystem::path imageRoot, std::string baseURL);

  AIEventStream stream(AIStreamRequest request) override;

  // True for the Responses road; throws unsupportedSearchModel.
  static bool usesResponsesAPI(std::string_view model, AIWebSearchMode webSearchMode);
  // "thinking" and "reasoning_effort" of the chat road; the "reasoning" effort of the Responses
  // road.
  static std::optional<std::string> chatThinking(std::string_view effort);
  static std::optional<std::string> chatReasoningEffort(std::string_view effort);
  static std::optional<std::string> responsesReasoningEffort(std::string_view effort);

  // Throws unsupportedAttachment, or the shared size check's attachmentTooLarge.
  static void validateAttachments(const std::vector<std::string>& paths, std::string_view model);

  static platform::Task<void> verifyAPIKey(std::string apiKey,
                                           std::shared_ptr<platform::HttpClient> session,
                                           std::string baseURL);
  static platform::HttpRequest makeVerificationRequest(const std::string& apiKey,
                                                       const std::string& baseURL);

  // The request of one turn on its road (the key is not read here).
  platform::HttpRequest makeRequest(const AIStreamRequest& request, const std::string& apiKey,
                                    bool responsesRoad) const;

  static std::string defaultBaseURL();

 private:
  static platform::Task<void> run(std::shared_ptr<DeepSeekAIService> self, AIStreamRequest request,
                                  AIEventContinuation continuation);
  static platform::HttpRequest buildRequest(const AIStreamRequest& request,
                                            const std::string& apiKey, bool responsesRoad,
                                            bool streams, const std::filesystem::path* imageRoot,
                                            const std::string& baseURL);

  std::shared_ptr<NotesQueryService> notesQuery_;
  std::shared_ptr<const CredentialStoring> keychain_;
  std::shared_ptr<platform::HttpClient> urlSession_;
  std::filesystem::path imageRoot_;
  std::string baseURL_;
};

void registerDeepSeekProvider(std::string baseURL = DeepSeekAIService::defaultBaseURL());

}  // namespace ondrel
