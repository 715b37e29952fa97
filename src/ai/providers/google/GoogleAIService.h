#pragma once
// The provider of the "google:" models through the Gemini content-generation API: one POST to
// "/v1beta/models/<model>:generateContent" per turn, read whole. With web search on, the API's
// own search grounds the answer; the search shows as one web-search tool call, completed with
// the grounding pages as sources, or withdrawn when there are none or the turn fails.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/core/AIReportedUsage.h"
#include "ai/core/AIStreamProvider.h"
#include "ai/core/chat/ChatMessage.h"
#include "ai/core/credentials/CredentialStoring.h"
#include "ai/core/transport/ProviderServiceError.h"
#include "ai/core/wire/JSONValue.h"
#include "platform/HttpClient.h"

namespace ondrel {

struct GoogleErrorCases {
  enum class Code { failed, emptyPrompt, missingAPIKey, invalidModel, invalidURL, emptyResponse };
  static std::string describe(Code code, int status, const std::string& payload);
};
using GoogleAIServiceError = ProviderServiceError<GoogleErrorCases>;

struct GoogleAIResult {
  std::string text;
  std::vector<ChatMessage::WebSearchSource> sources;
  std::optional<AIReportedUsage> usage;
};

class GoogleAIService : public AIStreamProvider,
                        public std::enable_shared_from_this<GoogleAIService> {
 public:
  GoogleAIService(std::shared_ptr<const CredentialStoring> keychain,
                  std::shared_ptr<platform::HttpClient> urlSession, std::string baseURL);

  AIEventStream stream(AIStreamRequest request) override;

  static std::string defaultBaseURL();
  static std::optional<std::string> generateContentURL(std::string_view model,
                                                       const std::string& baseURL);
  // `derivesOutputLimit`: the limit comes from the model; otherwise `maxOutputTokens` is sent.
  static platform::HttpRequest makeURLRequest(const AIStreamRequest& request,
                                              const std::string& apiKey, std::string_view model,
                                              std::int64_t maxOutputTokens, bool derivesOutputLimit,
                                              const std::string& baseURL);
  // A successful reply body; throws ProviderReplyDecodingError or emptyResponse.
  static GoogleAIResult readReply(std::string_view body);
  static std::string errorMessage(std::string_view body);

  static platform::Task<void> verifyAPIKey(std::string apiKey,
                                           std::shared_ptr<platform::HttpClient> session,
                                           std::string baseURL);

 private:
  static platform::Task<std::vector<AIStreamEvent>> responseEvents(
      std::shared_ptr<GoogleAIService> self, AIStreamRequest request, bool webSearchEnabled,
      std::string toolCallID);

  std::shared_ptr<const CredentialStoring> keychain_;
  std::shared_ptr<platform::HttpClient> urlSession_;
  std::string baseURL_;
};

void registerGoogleProvider(std::string baseURL = GoogleAIService::defaultBaseURL());

}  // namespace ondrel
