#pragma once
// The provider of the "opencode:" models on the Zen or Go plan. Each model is served in one of two
// wire styles, chat completions or Anthropic Messages, decided by the plan; both stream. Images go
// inline as data URLs (PNG, JPEG, GIF, WebP; 5 MiB each, 16 MiB per request with the earlier
// images that still fit). With a notes query service a turn that may search the user's notes runs
// through the notes-tool loop in the model's style.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/core/AIStreamProvider.h"
#include "ai/core/credentials/CredentialStoring.h"
#include "ai/core/models/AIProvider.h"
#include "ai/core/transport/ProviderServiceError.h"
#include "ai/core/wire/ChatCompletionMessage.h"
#include "platform/HttpClient.h"

namespace ondrel {

namespace platform {
class UserDefaults;
}
class NotesQueryService;

struct OpenCodeErrorCases {
  enum class Code {
    failed,
    streamFailed,
    unsupportedAttachment,
    attachmentTooLarge,
    emptyPrompt,
    missingAPIKey,
    invalidModel,
    invalidURL,
    emptyResponse,
    incompleteResponse
  };
  static std::string describe(Code code, int status, const std::string& payload);
};
using OpenCodeAIServiceError = ProviderServiceError<OpenCodeErrorCases>;

class OpenCodeAIService : public AIStreamProvider,
                          public std::enable_shared_from_this<OpenCodeAIService> {
 public:
  static constexpr std::int64_t kMaximumImageBytes = 5'242'880;
  static constexpr std::int64_t kRequestImageBudget = 16'777'216;

  OpenCodeAIService(std::shared_ptr<NotesQueryService> notesQuery,
                    std::shared_ptr<const CredentialStoring> keychain,
                    std::shared_ptr<platform::UserDefaults> userDefaults,
                    std::shared_ptr<platform::HttpClient> urlSession,
                    std::filesystem::path imageRoot, std::string baseURL);

  AIEventStream stream(AIStreamRequest request) override;

  static std::string userAgent();
  static std::string defaultBaseURL();
  // Throws unsupportedAttachment or attachmentTooLarge.
  static void validateAttachments(const std::vector<std::string>& paths, std::string_view model);
  std::vector<ChatCompletionMessage> requestMessages(const AIStreamRequest& request) const;
  static std::optional<std::string> imageDataURL(const std::string& path);

  static platform::Task<void> verifyAPIKey(std::string apiKey, OpenCodePlan plan,
                                           std::shared_ptr<platform::HttpClient> session,
                                           std::string baseURL);

  // The chat-completions reader of a successful reply; finishes the stream.
  static platform::Task<void> readChatCompletionStream(
      platform::AsyncThrowingStream<std::string> bytes, AIEventContinuation continuation);

 private:
  platform::HttpRequest makeRequest(const AIStreamRequest& request, const std::string& apiKey,
                                    OpenCodePlan plan, bool forKeyCheck) const;
  static platform::Task<void> performStream(std::shared_ptr<OpenCodeAIService> self,
                                            AIStreamRequest request,
                                            AIEventContinuation continuation);

  std::shared_ptr<NotesQueryService> notesQuery_;
  std::shared_ptr<const CredentialStoring> keychain_;
  std::shared_ptr<platform::UserDefaults> userDefaults_;
  std::shared_ptr<platform::HttpClient> urlSession_;
  std::filesystem::path imageRoot_;
  std::string baseURL_;
};

void registerOpenCodeProvider(std::string baseURL = OpenCodeAIService::defaultBaseURL());

}  // namespace ondrel
