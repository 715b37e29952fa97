#pragma once
// The provider of the GLM coding plan ("zai:" models): one streamed chat-completions request per
// turn to the region's "<base>/chat/completions", region and key resolved from the settings on
// every turn. A streamed reply without answer text is logged as a summary of counts and key
// names and asked once more without streaming. Only glm-5.3-flash takes images (PNG or JPEG of at
// most 5 MiB); earlier images that are gone are left out. With a notes query service a turn that
// may search the user's notes runs through the notes-tool loop.
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ai/core/AIStreamProvider.h"
#include "ai/core/credentials/CredentialStoring.h"
#include "ai/core/models/AIProvider.h"
#include "ai/core/transport/ProviderServiceError.h"
#include "ai/core/wire/ChatCompletionMessage.h"
#include "ai/core/wire/JSONValue.h"
#include "platform/HttpClient.h"

namespace ondrel {

namespace platform {
class UserDefaults;
}
class NotesQueryService;

struct ZAICodingPlanErrorCases {
  enum class Code {
    failed,
    emptyStreamingResponse,  // payload: the stream summary (not shown)
    unsupportedAttachment,
    attachmentTooLarge,
    emptyPrompt,
    missingAPIKey,
    invalidModel,
    invalidURL,
    emptyResponse,
    // An "error" chunk inside a successful reply.
    streamFailed
  };
  static std::string describe(Code code, int status, const std::string& payload);
};
using ZAICodingPlanAIServiceError = ProviderServiceError<ZAICodingPlanErrorCases>;

// What one streamed reply held, for the log line of an empty answer: counts and key names only.
struct ZAICodingPlanStreamDiagnostics {
  int eventCount = 0;
  std::set<std::string> finishReasons;
  std::set<std::string> choiceKeys;
  std::set<std::string> deltaKeys;
  std::set<std::string> messageKeys;
  std::set<std::string> topLevelKeys;
  int invalidJSONCount = 0;

  void record(const JSONValue::Object& chunk);
  std::string summary() const;
  static std::string formattedKeys(const std::set<std::string>& keys);
};

struct ZAICodingPlanEndpoints {
  std::string globalBaseURL;
  std::string chinaBaseURL;
  static ZAICodingPlanEndpoints build();
};

class ZAICodingPlanAIService : public AIStreamProvider,
                               public std::enable_shared_from_this<ZAICodingPlanAIService> {
 public:
  static constexpr std::int64_t kMaximumImageBytes = 5'242'880;

  ZAICodingPlanAIService(std::shared_ptr<NotesQueryService> notesQuery,
                         std::shared_ptr<const CredentialStoring> keychain,
                         std::shared_ptr<platform::UserDefaults> userDefaults,
                         std::shared_ptr<platform::HttpClient> urlSession,
                         std::filesystem::path imageRoot, ZAICodingPlanEndpoints endpoints,
                         std::string localeRegionCode = currentLocaleRegionCode());

  AIEventStream stream(AIStreamRequest request) override;

  static std::optional<std::string> chatCompletionsURL(ZAICodingPlanRegion region,
                                                       const ZAICodingPlanEndpoints& endpoints);
  static std::optional<std::string> thinking(std::string_view model, std::string_view effort);
  static std::optional<std::string> reasoningEffortParameter(std::string_view model,
                                                             std::string_view effort);
  // Throws unsupportedAttachment or attachmentTooLarge.
  static void validateAttachments(const std::vector<std::string>& paths, std::string_view model);
  static std::optional<std::string> imageDataURL(const std::string& path);
  std::vector<ChatCompletionMessage> makeMessages(const AIStreamRequest& request,
                                                  std::string_view model) const;

  static platform::Task<void> verifyAPIKey(std::string apiKey, ZAICodingPlanRegion region,
                                           std::shared_ptr<platform::HttpClient> session,
                                           ZAICodingPlanEndpoints endpoints);

  // Readers of the two reply forms; each finishes the stream on success.
  static platform::Task<void> consumeEventStream(platform::AsyncThrowingStream<std::string> bytes,
                                                 AIEventContinuation continuation);
  static void readWholeReply(const platform::HttpResponse& response, const std::string& body,
                             const AIEventContinuation& continuation);

  // The region of the process's locale ("CN" from "zh_CN.UTF-8"), or "".
  static std::string currentLocaleRegionCode();

 private:
  platform::HttpRequest makeRequest(const AIStreamRequest& request, const std::string& apiKey,
                                    ZAICodingPlanRegion region, bool streams) const;
  static platform::Task<void> streamCompletion(std::shared_ptr<ZAICodingPlanAIService> self,
                                               AIStreamRequest request,
                                               AIEventContinuation continuation);

  std::shared_ptr<NotesQueryService> notesQuery_;
  std::shared_ptr<const CredentialStoring> keychain_;
  std::shared_ptr<platform::UserDefaults> userDefaults_;
  std::shared_ptr<platform::HttpClient> urlSession_;
  std::filesystem::path imageRoot_;
  ZAICodingPlanEndpoints endpoints_;
  std::string localeRegionCode_;
};

void registerZAICodingPlanProvider(
    ZAICodingPlanEndpoints endpoints = ZAICodingPlanEndpoints::build());

}  // namespace ondrel
