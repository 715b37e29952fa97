#pragma once
// The state of the AI settings pane that its Providers tab works on: the keys as the last
// credential load read them, the user-defined OpenAI-compatible endpoints, the open setup sheet,
// and the saves and deletes the setup sheet calls.
//
// One model per pane value, on the main executor. Keychain reads and writes run on the background
// pool (the Secret Service can block); their results are applied back on the main executor. A
// credential load carries the identity current when it started and is dropped once a newer load
// or the pane's disappearance replaced it; tasks hold the model weakly. A failed keychain write
// changes neither the model's copies nor the user defaults. Saves, deletes and switches the user
// flips end with the default-model normalisation while the credentials are loaded and no agent
// installation check runs.
//
// The accounts: the model signs in and out through its `AIAccountConnection` (its sign-ins are
// tasks bound to the main executor that end with the connection's own). The agent: an
// installation check runs with every credential load, and its result is dropped once a newer
// check, an installation or the pane's disappearance replaced its identity.
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ai/core/AIProviderAvailability.h"
#include "ai/core/credentials/CredentialStoring.h"
#include "ai/core/models/AIProvider.h"
#include "ai/core/models/ProviderSettings.h"
#include "platform/UserDefaults.h"
#include "platform/async/Task.h"
#include "ui/Observable.h"

namespace ondrel {

class AIAccountConnection;
class ChatGPTOAuthService;
class XAIAccountAuthenticating;

enum class CredentialLoadState { loading, loaded, unavailable };

// What one provider credential load read from the keychain.
struct AIProviderCredentialSnapshot {
  std::map<AIProvider, std::string> credentials;
  std::map<AIProvider, std::string> errors;  // the read's message, per provider that failed
  std::map<std::string, std::string> customCredentials;
  std::map<std::string, std::string> customErrors;
  std::optional<std::string> chatGPTAccountID;  // none when signed out or the read failed
  bool isXAISignedIn = false;                   // false when the read failed
  bool operator==(const AIProviderCredentialSnapshot&) const = default;
};

// The message shown above the Assistant tab's sections: the first built-in provider's read
// failure in the providers' declaration order, else one of the user-defined endpoints' failures,
// else none.
std::optional<std::string> firstCredentialErrorMessage(
    const AIProviderCredentialSnapshot& snapshot);

// A failure's own text (an `std::exception`'s message), or a general sentence.
std::string failureMessage(const std::exception_ptr& failure);

// Reads every API key and, when given their services, both accounts (each read on its own; a
// failure is kept per provider, the accounts' under `codex` and `xaiAccount`). Blocks on the
// keychain: call it off the main executor.
AIProviderCredentialSnapshot makeCredentialSnapshot(
    const CredentialStoring& store, const std::vector<CustomOpenAIProviderConfiguration>& custom,
    ZAICodingPlanRegion zaiRegion, ChatGPTOAuthService* chatGPT = nullptr,
    XAIAccountAuthenticating* xai = nullptr);

// The provider whose setup sheet is open and, for an existing user-defined one, its identifier.
struct APISetupSelection {
  AIProvider provider = AIProvider::openAIAPI;
  std::optional<std::string> customProviderID;
  // "<provider>:<id>", or "<provider>:new"; the sheet is shown once per identity.
  std::string identity() const;
  bool operator==(const APISetupSelection&) const = default;
};

// The stored values a setup sheet starts from.
struct APIProviderSetupInitialValues {
  std::string openAIAPIKey;
  std::optional<std::string> customOpenAIProviderID;
  std::string customOpenAIProviderName;
  std::string customOpenAIBaseURL;
  std::string customOpenAIAPIKey;
  std::vector<std::string> customOpenAIModels;
  std::vector<std::string> customOpenAIProviderNames;  // of the other endpoints
  std::string googleAPIKey;
  std::string openRouterAPIKey;
  std::vector<std::string> openRouterModels;
  std::string cloudflareAccountID;
  std::string cloudflareAPIToken;
  std::vector<std::string> cloudflareModels;
  ZAICodingPlanRegion zaiCodingPlanRegion = ZAICodingPlanRegion::global;
  std::string zaiCodingPlanAPIKey;
  std::string deepseekAPIKey;
  OpenCodePlan openCodePlan = OpenCodePlan::go;
  std::string openCodeAPIKey;
};

// The saves and deletes a setup sheet calls; each fails with the keychain's error and then
// changes nothing.
struct APIProviderSetupActions {
  // The key of openAIAPI, googleAPI, deepseek; the models too for openRouter.
  std::function<platform::Task<void>(AIProvider, std::string key, std::vector<std::string> models)>
      saveBuiltIn;
  std::function<platform::Task<void>(std::string accountID, std::string token,
                                     std::vector<std::string> models)>
      saveCloudflare;
  std::function<platform::Task<void>(ZAICodingPlanRegion, std::string key)> saveZAI;
  std::function<platform::Task<void>(OpenCodePlan, std::string key)> saveOpenCode;
  std::function<platform::Task<void>(AIProvider)> deleteBuiltIn;
  std::function<platform::Task<void>(std::string id, std::string name, std::string baseURL,
                                     std::string key, std::vector<std::string> models)>
      saveCustomOpenAI;
  std::function<platform::Task<void>()> deleteCustomOpenAI;
};

class AIProviderSettingsModel : public std::enable_shared_from_this<AIProviderSettingsModel> {
 public:
  // The built-in API-key providers in list order.
  static const std::vector<AIProvider>& builtInProviders();

  AIProviderSettingsModel(std::shared_ptr<platform::UserDefaults> defaults,
                          std::shared_ptr<CredentialStoring> keychain);

  ui::Observable<CredentialLoadState> credentialLoadState{CredentialLoadState::loading};
  ui::Observable<AIProviderCredentialSnapshot> snapshot;
  ui::Observable<std::map<AIProvider, std::string>> keys;  // the pane's copies of the keys
  ui::Observable<std::vector<CustomOpenAIProviderConfiguration>> customProviders;
  ui::Observable<std::map<std::string, std::string>> customKeys;
  ui::Observable<std::vector<std::string>> openRouterModels;
  ui::Observable<std::vector<std::string>> cloudflareModels;
  ui::Observable<ZAICodingPlanRegion> zaiCodingPlanRegion{ZAICodingPlanRegion::global};
  ui::Observable<std::optional<APISetupSelection>> apiSetupSelection;

  // The accounts. The connection is given before the first load; without one the account rows
  // read as signed out and their actions do nothing.
  std::shared_ptr<AIAccountConnection> accountConnection;
  ui::Observable<bool> isConfirmingChatGPTSignOut{false};
  ui::Observable<bool> isConfirmingXAISignOut{false};

  // The agent.
  struct AgentOperations {
    // Blocking file reads, run in the background: the installed version (none when no usable
    // installation), and whether the agent's settings record a sign-in.
    std::function<std::optional<std::string>()> installedVersion;
    std::function<bool()> isSignedIn;
    // Downloads, verifies and installs the current release; resolves to its version.
    std::function<platform::Task<std::string>()> install;
    // The agent's Google sign-in.
    std::function<platform::Task<void>()> signIn;
    // A new version is in place: the running agent stops now, or once its work is done.
    std::function<void()> dropRunningAgent;
  };
  AgentOperations agent;
  ui::Observable<bool> isAntigravityInstalled{false};
  ui::Observable<bool> isCheckingAntigravityInstallation{false};
  ui::Observable<bool> isAntigravitySignedIn{false};
  ui::Observable<bool> isInstallingAntigravity{false};
  ui::Observable<bool> isSigningInAntigravity{false};
  ui::Observable<std::string> antigravityError;
  ui::Observable<std::string> antigravityStatus;
  // Bumped after every write of a provider switch, so rows bound to the defaults redraw.
  ui::Observable<std::uint64_t> settingsRevision{0};

  // Called with the provider and the new value when the user flips a built-in switch (the
  // application records "Ondrel.aiProviderToggled").
  std::function<void(AIProvider, bool)> onProviderToggled;

  // Starts a load and returns at once; an older load still running delivers nothing.
  void loadProviderCredentials();
  // The pane went away: whatever is still loading or checking is dropped, and running account
  // sign-ins are cancelled.
  void abandonLoads();
  // Resolves once the load running now (if any) has been applied or dropped (tests).
  platform::Task<void> waitForLoad();
  // A finished load's result written into the model (the load does this when it is current).
  void applyCredentialSnapshot(const AIProviderCredentialSnapshot& snapshot);

  std::string key(AIProvider provider) const;
  bool isConfigured(AIProvider provider) const;
  bool isEnabled(AIProvider provider) const;
  // A switch the user flipped: stored, normalised, reported.
  void setEnabledByUser(AIProvider provider, bool enabled);
  void setCustomProviderEnabled(const std::string& id, bool enabled);

  // The accounts' actions. A sign-in that succeeds switches its account on; a sign-out that
  // succeeds switches it off, one that fails shows the connection's message in place of the row.
  // Each ends with the normalisation. `account` is `codex` (ChatGPT) or `xaiAccount` (Grok).
  platform::Task<void> signIn(AIProvider account);
  platform::Task<void> signOut(AIProvider account);
  // The device-code sheet closed by the user: the sign-in is cancelled, and the sheet closes only
  // once the cancellation went through.
  platform::Task<void> dismissXAISignInSheet();
  bool isChatGPTSignedIn() const;
  bool isXAISignedIn() const;

  // The agent's actions; each does nothing while it already runs.
  platform::Task<void> installOrUpdateAntigravity();
  platform::Task<void> signInAntigravity();
  // Resolves once the installation check running now (if any) has been applied or dropped.
  platform::Task<void> waitForAntigravityCheck();

  // "Add API Provider": the first built-in provider neither configured nor failed, else a new
  // user-defined one.
  APISetupSelection selectionToAdd() const;
  std::set<AIProvider> configuredProviders() const;
  APIProviderSetupInitialValues initialValues(const APISetupSelection& selection) const;
  bool isEditing(const APISetupSelection& selection) const;
  APIProviderSetupActions actions(const APISetupSelection& selection);

  // The stored models of the assistant, inline AI and chat titles re-chosen among the available
  // ones, while the credentials are loaded.
  void normaliseDefaultModelsIfReady();
  // The credentials are loaded and no agent installation check runs.
  bool isReadyToNormalise() const;
  AIProviderAvailability availability() const;

  platform::UserDefaults& defaults() const { return *defaults_; }
  const std::shared_ptr<platform::UserDefaults>& sharedDefaults() const { return defaults_; }

 private:
  void storeEnabled(AIProvider provider, bool enabled);
  platform::Task<void> saveBuiltIn(AIProvider provider, std::string key,
                                   std::vector<std::string> models);
  platform::Task<void> deleteBuiltIn(AIProvider provider);
  platform::Task<void> saveCloudflare(std::string accountID, std::string token,
                                      std::vector<std::string> models);
  platform::Task<void> saveZAI(ZAICodingPlanRegion region, std::string key);
  platform::Task<void> saveOpenCode(OpenCodePlan plan, std::string key);
  platform::Task<void> deleteZAI();
  platform::Task<void> storeKey(AIProvider provider, std::string account, std::string key);
  void startAntigravityCheck();
  void applyAccountsOf(const AIProviderCredentialSnapshot& snapshot);
  platform::Task<void> saveCustom(std::optional<CustomOpenAIProviderConfiguration> edited,
                                  CustomOpenAIProviderConfiguration configuration, std::string key);
  platform::Task<void> deleteCustom(std::optional<CustomOpenAIProviderConfiguration> edited);

  std::shared_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<CredentialStoring> keychain_;
  std::uint64_t providerLoadID_ = 0;
  std::optional<platform::Task<void>> runningLoad_;
  std::uint64_t antigravityCheckID_ = 0;
  std::optional<platform::Task<void>> runningCheck_;
};

}  // namespace ondrel
