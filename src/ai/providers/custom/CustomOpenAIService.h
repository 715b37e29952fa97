#pragma once
// The provider of user-defined OpenAI-compatible servers ("custom-openai:<configuration>:<model>"):
// one streamed POST to "<base URL>/chat/completions" per turn, with the configuration and its key
// read afresh at every turn, or the notes-tool loop when the turn may search the user's notes.
// Base URLs must be HTTPS, or plain HTTP to the user's own network. Its own HTTP session follows
// no redirect, so a key is never replayed to another address.
#include <memory>
#include <string>
#include <vector>

#include "ai/core/AIStreamProvider.h"
#include "ai/core/credentials/CredentialStoring.h"
#include "ai/core/transport/ProviderServiceError.h"
#include "platform/HttpClient.h"

namespace ondrel {

namespace platform {
class UserDefaults;
}
class NotesQueryService;

struct CustomOpenAIErrorCases {
  enum class Code {
    failed,
    streamFailed,
    emptyPrompt,
    missingConfiguration,
    invalidBaseURL,
    invalidModel,
    emptyResponse
  };
  static std::string describe(Code code, int status, const std::string& payload);
};
using CustomOpenAIServiceError = ProviderServiceError<CustomOpenAIErrorCases>;

// One model choice of the provider setup.
struct APIProviderModelOption {
  std::string modelID;
  std::string displayName;
  bool operator==(const APIProviderModelOption&) const = default;
};

class CustomOpenAIService : public AIStreamProvider,
                            public std::enable_shared_from_this<CustomOpenAIService> {
 public:
  // Without a session the service makes its own, which refuses every redirect.
  CustomOpenAIService(std::shared_ptr<NotesQueryService> notesQuery,
                      std::shared_ptr<const CredentialStoring> keychain,
                      std::shared_ptr<platform::UserDefaults> userDefaults,
                      std::shared_ptr<platform::HttpClient> urlSession = nullptr);

  AIEventStream stream(AIStreamRequest request) override;

  // The trimmed base URL; throws invalidBaseURL.
  static std::string validatedBaseURL(std::string_view baseURL);
  static bool isValidBaseURL(std::string_view baseURL);
  // "<base>/<component>", with exactly one slash between them.
  static std::string endpoint(std::string_view baseURL, std::string_view component);

  // GET "<base URL>/models": the server's models as options of the configuration, sorted.
  static platform::Task<std::vector<APIProviderModelOption>> fetchModels(
      std::string baseURL, std::optional<std::string> apiKey, std::string configurationID,
      std::shared_ptr<platform::HttpClient> session = nullptr);

  // Reads one successful or failed reply into the stream (finishing it on success).
  static platform::Task<void> readResponse(platform::HttpStreamingResponse response,
                                           AIEventContinuation continuation);

 private:
  static platform::Task<void> performStream(std::shared_ptr<CustomOpenAIService> self,
                                            AIStreamRequest request,
                                            AIEventContinuation continuation);

  std::shared_ptr<NotesQueryService> notesQuery_;
  std::shared_ptr<const CredentialStoring> keychain_;
  std::shared_ptr<platform::UserDefaults> userDefaults_;
  std::shared_ptr<platform::HttpClient> urlSession_;
};

void registerCustomOpenAIProvider();

}  // namespace ondrel
