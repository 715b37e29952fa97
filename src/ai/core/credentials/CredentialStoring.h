#pragma once
// The one way to the system's secrets: one keychain item per secret, named by its role.
//
// Values are trimmed of white space and line breaks before they are stored, and a blank value
// deletes the item. A change of several items is one unit: it is verified by reading back, and on
// failure the previous values are put back (or `rollbackFailed` says that could not be done).
// Implementations may block on the keychain: call them from `onBackground` in async code. No
// implementation logs a value it reads or writes.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/core/credentials/CredentialStoreError.h"

namespace ondrel {

// Keychain accounts (the role of each secret). The GLM coding plan roles are in ProviderSettings.h.
namespace CredentialAccount {
inline constexpr std::string_view kOpenAIAPIKey = "openAIAPIKey";
inline constexpr std::string_view kGoogleAIAPIKey = "googleAIAPIKey";
inline constexpr std::string_view kOpenRouterAIAPIKey = "openRouterAIAPIKey";
inline constexpr std::string_view kCloudflareWorkersAIAPIToken = "cloudflareWorkersAIAPIToken";
inline constexpr std::string_view kDeepSeekAIAPIKey = "deepseekAIAPIKey";
inline constexpr std::string_view kOpenCodeAPIKey = "openCodeAPIKey";
inline constexpr std::string_view kCustomOpenAIAPIKeyPrefix = "customOpenAIAPIKey.";
inline constexpr std::string_view kBraveSearchAPIKey = "braveSearchAPIKey";
inline constexpr std::string_view kJinaReaderAPIKey = "jinaReaderAPIKey";
inline constexpr std::string_view kJinaSearchAPIKey = "jinaSearchAPIKey";
inline constexpr std::string_view kChatGPTOAuthCredential = "chatgpt.oauth.credential";
inline constexpr std::string_view kChatGPTOAuthAccess = "chatgpt.oauth.access";
inline constexpr std::string_view kChatGPTOAuthRefresh = "chatgpt.oauth.refresh";
inline constexpr std::string_view kChatGPTOAuthMetadata = "chatgpt.oauth.metadata";
inline constexpr std::string_view kXAIOAuthCredential = "xai.oauth.credential";
inline constexpr std::string_view kXAIOAuthAccess = "xai.oauth.access";
inline constexpr std::string_view kXAIOAuthRefresh = "xai.oauth.refresh";
inline constexpr std::string_view kXAIOAuthMetadata = "xai.oauth.metadata";

// "customOpenAIAPIKey." followed by the configuration identifier.
inline std::string customOpenAIAPIKey(std::string_view configurationID) {
  return std::string(kCustomOpenAIAPIKeyPrefix) + std::string(configurationID);
}
}  // namespace CredentialAccount

class CredentialStoring {
 public:
  using Result = std::expected<void, CredentialStoreError>;

  virtual ~CredentialStoring() = default;

  // The stored text, untrimmed; absent when there is no item.
  virtual std::expected<std::optional<std::string>, CredentialStoreError> readString(
      std::string_view account) const = 0;
  // The stored bytes, which need not be text.
  virtual std::expected<std::optional<std::string>, CredentialStoreError> readData(
      std::string_view account) const = 0;
  virtual Result setString(std::string_view value, std::string_view account) const = 0;
  // Deleting an absent item succeeds.
  virtual Result deleteItem(std::string_view account) const = 0;
  // (account, value) pairs applied in order as one unit; blank values delete.
  virtual Result saveTransaction(
      std::vector<std::pair<std::string, std::string>> changes) const = 0;
  virtual Result deleteAll(std::vector<std::string> accounts) const = 0;
};

}  // namespace ondrel
