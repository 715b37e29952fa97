#pragma once
// Which AI providers the user can use now, and the model identifiers they offer.
//
// A provider is available when its switch is on in the settings and it is ready to answer: signed
// in (ChatGPT and xAI accounts), installed and signed in (the agent), holding a key in the
// credential store (the key-based providers), or with an enabled endpoint (custom). Every answer is
// computed when asked, nothing is cached; a field given by the caller is taken as the answer for
// its provider without looking further. No operation fails: any read error counts as not
// available, and a later call tries again.
//
// The sign-in services and the agent live in libraries above this one; each registers its live
// check here at start-up (`registerLiveChecks`). A check that is not registered counts as not
// signed in or not installed.
//
// A plain value. Its operations read the user defaults, the credential store and the file system
// synchronously on the calling thread.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ai/core/credentials/CredentialStoring.h"
#include "ai/core/models/AIProvider.h"
#include "platform/UserDefaults.h"

namespace ondrel {

// The command-line tool finder of the agent library; carried for callers, never consulted here.
class CLIAvailabilityChecking;

struct AIProviderAvailability {
  // The live tests that need services above this library. Each may throw; an error counts as
  // "no".
  struct LiveChecks {
    // The account identifier of the stored ChatGPT credential; absent when signed out.
    std::function<std::optional<std::string>(std::shared_ptr<CredentialStoring>)>
        chatGPTStoredAccountID;
    // Whether an xAI credential is stored.
    std::function<bool(std::shared_ptr<CredentialStoring>)> xaiHasStoredCredential;
    // Whether an agent installation can be loaded from the folder.
    std::function<bool(const std::filesystem::path& folder)> loadAntigravityInstallation;
    // The authentication type named by the agent's settings file; absent when none.
    std::function<std::optional<std::string>(const std::filesystem::path& settingsFile)>
        antigravityConfiguredAuthType;
  };
  // Replaces the registered checks (an empty function unregisters that check). Any thread.
  static void registerLiveChecks(LiveChecks checks);
  static LiveChecks registeredLiveChecks();

  // "AntigravityACP" inside the application's support folder.
  static std::filesystem::path antigravityInstallationFolder();
  // ".gemini/antigravity-acp/settings.json" inside the user's home folder.
  static std::filesystem::path antigravitySettingsFile();

  std::shared_ptr<platform::UserDefaults> userDefaults;
  std::shared_ptr<CLIAvailabilityChecking> cliAvailability;
  std::shared_ptr<CredentialStoring> keychain;
  std::optional<std::set<AIProvider>> installedProviders;
  std::optional<bool> chatGPTSignedIn;
  std::optional<bool> xaiSignedIn;
  std::optional<bool> antigravitySignedIn;
  std::optional<bool> openAIConfigured;
  std::optional<bool> googleConfigured;
  std::optional<bool> cloudflareConfigured;
  std::optional<bool> openRouterConfigured;
  std::optional<bool> zaiCodingPlanConfigured;
  std::optional<bool> deepseekConfigured;
  std::optional<bool> openCodeConfigured;
  std::optional<std::vector<std::string>> cloudflareModels;
  std::optional<std::vector<std::string>> openRouterModels;

  bool isAvailable(AIProvider provider) const;
  std::vector<std::string> modelIDs(AIProvider provider) const;
  // The models of every available provider in catalogue order; duplicates are kept.
  std::vector<std::string> availableModelIDs() const;
  // The available models one of whose words is "mini", "flash", "lite", "instruct" or "luna".
  std::vector<std::pair<AIProvider, std::string>> lightweightModelIDs() const;

 private:
  bool isReady(AIProvider provider) const;
  bool hasCredential(std::string_view account) const;
};

// Whether one of the identifier's words (maximal runs of letters and digits, case ignored) marks a
// small, fast model.
bool isLightweightModelID(std::string_view modelID);

}  // namespace ondrel
