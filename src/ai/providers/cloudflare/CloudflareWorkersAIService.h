#pragma once
// The provider of the "cloudflare:" models on the user's own Cloudflare account. A catalogue model
// ("@cf/…") is sent to its Workers AI run endpoint as one prompt, any other name to the account's
// chat-completions endpoint; the reply is read whole and given as one message. The account
// identifier is one path segment of every URL (encoded), so it cannot redirect the request. Also
// the paged model catalogue and the token check of the provider setup.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/core/AIReportedUsage.h"
#include "ai/core/AIStreamProvider.h"
#include "ai/core/credentials/CredentialStoring.h"
#include "ai/core/transport/ProviderServiceError.h"
#include "platform/HttpClient.h"

namespace ondrel {

namespace platform {
class UserDefaults;
}

struct CloudflareErrorCases {
  enum class Code {
    failed,
    emptyPrompt,
    missingAccountID,
    missingAPIToken,
    invalidModel,
    invalidURL,
    emptyResponse,
    noModelsFound
  };
  static std::string describe(Code code, int status, const std::string& payload);
};
using CloudflareWorkersAIServiceError = ProviderServiceError<CloudflareErrorCases>;

struct CloudflareWorkersAIModelOption {
  std::string modelID;
  std::string displayName;
  bool operator==(const CloudflareWorkersAIModelOption&) const = default;
};

class CloudflareWorkersAIService : public AIStreamProvider,
                                   public std::enable_shared_from_this<CloudflareWorkersAIService> {
 public:
  static constexpr std::string_view kTestModelName = "@cf/meta/llama-3.2-1b-instruct";
  static constexpr int kPageSize = 100;
  // Pages of the catalogue read at most, and the stop when a page brings nothing new: a service
  // that ignores "page" must not keep the setup reading forever.
  static constexpr int kMaximumPages = 100;

  CloudflareWorkersAIService(std::shared_ptr<platform::UserDefaults> userDefaults,
                             std::shared_ptr<const CredentialStoring> keychain,
                             std::shared_ptr<platform::HttpClient> urlSession, std::string baseURL);

  AIEventStream stream(AIStreamRequest request) override;

  static std::string defaultBaseURL();
  static std::optional<std::string> endpointURL(std::string_view accountID, std::string_view model,
                                                const std::string& baseURL);
  struct Answer {
    std::string text;
    std::optional<AIReportedUsage> usage;
  };
  static platform::Task<Answer> complete(AIStreamRequest request, std::string accountID,
                                         std::string apiToken, std::string model,
                                         std::optional<std::int64_t> maxTokens,
                                         std::shared_ptr<platform::HttpClient> session,
                                         std::string baseURL);
  static std::string answerText(std::string_view body);
  static std::string errorMessage(std::string_view body);

  static platform::Task<void> verifyAPIToken(std::string accountID, std::string apiToken,
                                             std::shared_ptr<platform::HttpClient> session,
                                             std::string baseURL);
  static platform::Task<std::vector<CloudflareWorkersAIModelOption>> fetchModels(
      std::string accountID, std::string apiToken, std::shared_ptr<platform::HttpClient> session,
      std::string baseURL);
  static std::string displayName(std::string_view modelID);

 private:
  std::shared_ptr<platform::UserDefaults> userDefaults_;
  std::shared_ptr<const CredentialStoring> keychain_;
  std::shared_ptr<platform::HttpClient> urlSession_;
  std::string baseURL_;
};

void registerCloudflareWorkersAIProvider(
    std::string baseURL = CloudflareWorkersAIService::defaultBaseURL());

}  // namespace ondrel
