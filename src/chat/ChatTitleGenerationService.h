#pragma once
// Short automatic titles of saved conversations: a small, fast model among the providers usable
// now (the user may name a preferred one in the settings) is sent the opening of the conversation
// as an untrusted transcript with fixed instructions; its answer is cleaned into one line of at
// most 48 characters. Never reports an error: every failure is "no title" and a log line under
// "ChatTitleGenerationService".
//
// A value; each call reads the settings afresh. Main executor between suspensions; the factory
// and the gate may be called from any thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/core/AIModelInput.h"
#include "ai/core/AIStreamProvider.h"
#include "ai/core/chat/ChatMessage.h"
#include "ai/core/credentials/CredentialStoring.h"
#include "ai/core/models/AIProvider.h"
#include "platform/UserDefaults.h"
#include "platform/async/Task.h"

namespace ondrel {

class CLIAvailabilityChecking;

struct ChatTitleModel {
  AIProvider provider = AIProvider::codex;
  std::string model;
  bool operator==(const ChatTitleModel&) const = default;
};

class ChatTitleGenerationService {
 public:
  using ProviderFactory = std::function<std::shared_ptr<AIStreamProvider>(AIProvider)>;
  using ProviderGate = std::function<platform::Task<bool>(AIProvider)>;
  // The credential store the availability check reads; the application's when null.
  using CredentialStoreFactory = std::function<std::shared_ptr<CredentialStoring>()>;

  static constexpr std::string_view kDefaultTitleModel = "gpt-6-luna";
  static constexpr std::string_view kDefaultReasoningEffort = "low";
  static constexpr std::size_t kMaximumTitleCharacters = 48;

  ChatTitleGenerationService(std::shared_ptr<platform::UserDefaults> userDefaults,
                             std::shared_ptr<CLIAvailabilityChecking> cliAvailability,
                             ProviderFactory providerFactory,
                             ProviderGate shouldGenerateWithProvider,
                             CredentialStoreFactory credentials = nullptr);

  platform::Task<std::optional<std::string>> generateTitle(std::vector<ChatMessage> messages) const;
  std::optional<ChatTitleModel> titleModel() const;

  static std::string transcript(const std::vector<ChatMessage>& messages);
  static AIModelInput titleInput(const std::vector<ChatMessage>& messages);
  static std::optional<std::string> cleanedTitle(std::string_view answer);
  static const std::string& appInstructions();

 private:
  std::shared_ptr<platform::UserDefaults> userDefaults_;
  std::shared_ptr<CLIAvailabilityChecking> cliAvailability_;
  ProviderFactory providerFactory_;
  ProviderGate shouldGenerateWithProvider_;
  CredentialStoreFactory credentials_;
};

}  // namespace ondrel
