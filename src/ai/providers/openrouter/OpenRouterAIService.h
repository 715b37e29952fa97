#pragma once
// The provider of the "openrouter:" models: one streamed chat-completions request per turn to
// "/api/v1/chat/completions", with the service's own web search and page reading as server
// tools and the pages it cites turned into web sources; the notes-tool loop when the user allows
// the notes query and the model is known to call functions. Also the public model catalogue and
// the key check of the provider setup.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ai/core/AIStreamProvider.h"
#include "ai/core/credentials/CredentialStoring.h"
#include "ai/core/models/AIModelProfile.h"
#include "ai/core/transport/ProviderServiceError.h"
#include "platform/HttpClient.h"

namespace ondrel {

namespace platform {
class UserDefaults;
}
class NotesQueryService;

struct OpenRouterErrorCases {
  enum class Code {
    failed,
    emptyPrompt,
    missingAPIKey,
    invalidURL,
    emptyResponse,
    noModelsFound,
    // An "error" chunk inside a successful reply.
    streamFailed
  };
  static std::string describe(Code code, int status, const std::string& payload);
};
using OpenRouterAIServiceError = ProviderServiceError<OpenRouterErrorCases>;

struct OpenRouterAIModelOption {
  std::string modelID;
  std::string displayName;
  std::optional<bool> supportsToolCalling;
  AIModelCatalogMetadata metadata;
  bool operator==(const OpenRouterAIModelOption&) const = default;
};

struct OpenRouterEndpoints {
  std::string apiBaseURL;      // scheme and host
  std::string productAddress;  // sent as "HTTP-Referer" by the key check
  static OpenRouterEndpoints build();
};

class OpenRouterAIService : public AIStreamProvider,
                            public std::enable_shared_from_this<OpenRouterAIService> {
 public:
  OpenRouterAIService(std::shared_ptr<platform::UserDefaults> userDefaults,
                      std::shared_ptr<NotesQueryService> notesQuery,
                      std::shared_ptr<const CredentialStoring> keychain,
                      std::shared_ptr<platform::HttpClient> urlSession, std::string baseURL);

  AIEventStream stream(AIStreamRequest request) override;

  // The request of one turn (the key is given).
  platform::HttpRequest makeRequest(const AIStreamRequest& request,
                                    const std::string& apiKey) const;

  // Reads a successful direct reply to its end and finishes the stream; throws emptyResponse,
  // streamFailed or the byte stream's errors.
  static platform::Task<void> consumeStream(platform::AsyncThrowingStream<std::string> bytes,
                                            AIEventContinuation continuation,
                                            AIWebSearchMode webSearchMode,
                                            AIWebFetchMode webFetchMode,
                                            std::set<std::string> nativeFetchKeys);

  static platform::Task<std::vector<OpenRouterAIModelOption>> fetchModels(
      std::shared_ptr<platform::HttpClient> session, std::string baseURL);
  static platform::Task<std::vector<OpenRouterAIModelOption>> fetchModels(
      std::string apiKey, std::shared_ptr<platform::HttpClient> session, std::string baseURL);
  // A catalogue body to its text models, first occurrence of each identifier kept.
  static std::vector<OpenRouterAIModelOption> decodeModelOptions(std::string_view body);
  // `session`: only its trusted certificates are taken over; the check uses a session of its own.
  static platform::Task<void> verifyAPIKey(std::string apiKey,
                                           std::shared_ptr<platform::HttpClient> session,
                                           OpenRouterEndpoints endpoints);

 private:
  static platform::Task<void> run(std::shared_ptr<OpenRouterAIService> self,
                                  AIStreamRequest request, AIEventContinuation continuation);

  std::shared_ptr<platform::UserDefaults> userDefaults_;
  std::shared_ptr<NotesQueryService> notesQuery_;
  std::shared_ptr<const CredentialStoring> keychain_;
  std::shared_ptr<platform::HttpClient> urlSession_;
  std::string baseURL_;
};

void registerOpenRouterProvider(OpenRouterEndpoints endpoints = OpenRouterEndpoints::build());

}  // namespace ondrel
