#pragma once
// The provider of the openAIAPI models: one streamed Responses request per turn to /v1/responses,
// authenticated with the API key stored under "openAIAPIKey". Errors of the shared Responses
// pipeline are translated into OpenAIAPIServiceError. With a notes query service, turns that may
// search the user's notes run through the shared notes-tool loop.
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "ai/core/AIStreamProvider.h"
#include "ai/core/credentials/CredentialStoring.h"
#include "ai/core/transport/ProviderServiceError.h"
#include "platform/HttpClient.h"

namespace ondrel {

struct OpenAIAPIErrorCases {
  enum class Code {
    attachmentTooLarge,
    failed,
    responseFailed,
    emptyPrompt,
    missingAPIKey,
    invalidModel,
    invalidURL,
    emptyResponse
  };
  static std::string describe(Code code, int status, const std::string& payload);
};
using OpenAIAPIServiceError = ProviderServiceError<OpenAIAPIErrorCases>;

class NotesQueryService;

class OpenAIAPIService : public AIStreamProvider,
                         public std::enable_shared_from_this<OpenAIAPIService> {
 public:
  // `baseURL`: scheme and host of the API ("https://…"); tests pass a loopback server.
  OpenAIAPIService(std::shared_ptr<const CredentialStoring> keychain,
                   std::shared_ptr<platform::HttpClient> urlSession,
                   std::filesystem::path imageRoot, std::string baseURL,
                   std::shared_ptr<NotesQueryService> notesQuery = nullptr);
  OpenAIAPIService(const OpenAIAPIService&) = delete;
  OpenAIAPIService& operator=(const OpenAIAPIService&) = delete;

  AIEventStream stream(AIStreamRequest request) override;

  static platform::Task<void> verifyAPIKey(std::string apiKey,
                                           std::shared_ptr<platform::HttpClient> session,
                                           std::string baseURL);

  // The request of one turn; throws OpenAIAPIServiceError or the body builder's errors.
  platform::HttpRequest makeURLRequest(const AIStreamRequest& request,
                                       const std::string& apiKey) const;
  // Text of a verification reply: the API's error message, else the body, else "Unknown error".
  static std::string errorMessage(std::string_view body);

 private:
  static platform::Task<void> run(std::shared_ptr<OpenAIAPIService> self, AIStreamRequest request,
                                  AIEventContinuation continuation);
  static platform::HttpRequest buildRequest(const AIStreamRequest& request,
                                            const std::string& apiKey, const std::string& baseURL,
                                            const std::filesystem::path* imageRoot);

  std::shared_ptr<const CredentialStoring> keychain_;
  std::shared_ptr<platform::HttpClient> urlSession_;
  std::filesystem::path imageRoot_;
  std::string baseURL_;
  std::shared_ptr<NotesQueryService> notesQuery_;
};

}  // namespace ondrel
