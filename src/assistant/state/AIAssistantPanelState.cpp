/*
 * Keeps the assistant panel's state in step with the settings, packages a question for sending and
 * swaps messages during a retry. The constructor loads the settings, then hooks up follow-ups that
 * react to field changes and observers that react to outside changes. A relevant change is posted
 * to the main executor and ends in `refreshFromSettings`, which reloads efforts before models.
 * `makeSubmission` copies the input as it stands, and the submission's coroutines later resolve
 * the full note from those copies. A retry starts with `beginRetry` and ends with `commitRetry` or
 * `rollBackRetry`.
 */
#include "assistant/state/AIAssistantPanelState.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "agents/AntigravityACPInstaller.h"
#include "agents/AntigravityACPServer.h"
#include "agents/CLIAvailabilityService.h"
#include "ai/core/AIProviderAvailability.h"
#include "ai/core/models/AIModelIdentifier.h"
#include "ai/core/models/ModelPreferences.h"
#include "ai/core/models/ModelReasoningOptions.h"
#include "ai/core/models/ProviderSettings.h"
#include "ai/core/models/ReasoningEffort.h"
#include "assistant/mentions/AssistantStateError.h"
#include "assistant/state/ExternalWebSearchConfiguration.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/TextTrimming.h"
#include "platform/Utf8.h"
#include "platform/async/Clock.h"
#include "platform/async/Runtime.h"
#include "preferences/AppSettings.h"
#include "preferences/FeatureSettings.h"

namespace ondrel {
namespace fs = std::filesystem;
namespace {

// The selected effort before settings are loaded, and the fallback handed to the effort lookup
// afterwards.
constexpr std::string_view kFallbackEffort = "medium";
constexpr const char* kWebSearchModeKey = "assistantWebSearchMode";

AINoteContext emptyNoteContext() {
  AINoteContext context;
  context.appName = "Apple Notes";
  context.isAppleNotesActive = true;
  context.capturedAt = platform::Runtime::clock().wallNow();
  return context;
}

std::optional<bool> optionalBool(const platform::UserDefaults& defaults, const char* key) {
  return defaults.boolValue(key);
}

// Changes ASCII letters alone; the bytes of multi-byte UTF-8 characters lie outside 'a' to 'z' and
// pass through unchanged.
std::string uppercased(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The result depends on both the model and the map, so callers work it out again after either one
// changes.
std::string effortInEffect(std::string_view model, const ModelReasoningEffortMap& efforts) {
  return normalizedReasoningEffortRawValue(model, efforts, kFallbackEffort);
}

}  // namespace

// --- ModelAvailabilitySettings --------------------------------------------------------------

const std::set<std::string>& ModelAvailabilitySettings::userDefaultsKeys() {
  // These are the defaults keys that `load` reads, and `userDefaultsDidChange` skips the refresh
  // for most others. A setting added to `load` must be added here too, or a change to it would go
  // unnoticed until some other refresh.
  static const std::set<std::string> keys{settings::kCodexAIEnabled,
                                          settings::kXAIAccountAIEnabled,
                                          settings::kGeminiAIEnabled,
                                          settings::kGoogleAIEnabled,
                                          settings::kCloudflareWorkersAIEnabled,
                                          settings::kCloudflareWorkersAIAccountID,
                                          settings::kCloudflareWorkersAIModels,
                                          settings::kOpenRouterAIEnabled,
                                          settings::kOpenRouterAIModels,
                                          settings::kCustomOpenAIProviders,
                                          settings::kZAICodingPlanEnabled,
                                          settings::kZAICodingPlanRegion,
                                          settings::kDeepSeekAIEnabled,
                                          settings::kOpenCodeEnabled,
                                          settings::kOpenCodePlan};
  return keys;
}

// Gathers what model availability depends on into one comparable value: defaults, stored
// credentials and the live checks. `refreshModelAvailability` compares two of these to decide
// whether the model list must be rebuilt.
ModelAvailabilitySettings ModelAvailabilitySettings::load(const platform::UserDefaults& defaults,
                                                          const CredentialStoring& keychain) {
  ModelAvailabilitySettings s;
  for (const auto& provider : loadCustomOpenAIProviders(defaults)) {
    auto stored = keychain.readString(CredentialAccount::customOpenAIAPIKey(provider.id));
    // Two layers: the read may fail, and a read that works may find no entry. Either case, or
    // bytes that are not UTF-8, leaves the provider out. The set records the provider's id, not
    // the key.
    if (stored && stored->has_value() && platform::isValidUTF8(**stored)) {
      s.customCredentialProviderIDs.insert(provider.id);
    }
  }
  s.codexEnabled = optionalBool(defaults, settings::kCodexAIEnabled);
  s.xaiAccountEnabled = optionalBool(defaults, settings::kXAIAccountAIEnabled);
  s.geminiEnabled = optionalBool(defaults, settings::kGeminiAIEnabled);
  const auto checks = AIProviderAvailability::registeredLiveChecks();
  // A check that is not registered or that throws counts as "no", so the rest of the snapshot
  // still loads. The two checks have separate `try` blocks so that one failing does not decide the
  // other.
  try {
    s.antigravityInstalled =
        checks.loadAntigravityInstallation &&
        checks.loadAntigravityInstallation(AIProviderAvailability::antigravityInstallationFolder());
  } catch (...) {
    s.antigravityInstalled = false;
  }
  try {
    s.antigravitySignedIn =
        checks.antigravityConfiguredAuthType &&
        checks.antigravityConfiguredAuthType(AIProviderAvailability::antigravitySettingsFile())
            .has_value();
  } catch (...) {
    s.antigravitySignedIn = false;
  }
  s.googleEnabled = optionalBool(defaults, settings::kGoogleAIEnabled);
  s.cloudflareEnabled = optionalBool(defaults, settings::kCloudflareWorkersAIEnabled);
  s.cloudflareAccountID = defaults.stringValue(settings::kCloudflareWorkersAIAccountID);
  s.cloudflareModels = defaults.stringArray(settings::kCloudflareWorkersAIModels);
  s.openRouterEnabled = optionalBool(defaults, settings::kOpenRouterAIEnabled);
  s.openRouterModels = defaults.stringArray(settings::kOpenRouterAIModels);
  s.customOpenAIProviders = defaults.dataValue(settings::kCustomOpenAIProviders);
  s.zaiCodingPlanEnabled = optionalBool(defaults, settings::kZAICodingPlanEnabled);
  s.zaiCodingPlanRegion = defaults.stringValue(settings::kZAICodingPlanRegion);
  s.deepseekEnabled = optionalBool(defaults, settings::kDeepSeekAIEnabled);
  s.openCodeEnabled = optionalBool(defaults, settings::kOpenCodeEnabled);
  s.openCodePlan = defaults.stringValue(settings::kOpenCodePlan);
  return s;
}

// --- Creation ---------------------------------------------------------------------------------

std::vector<std::string> AIAssistantPanelState::availableModelIDs(
    const std::shared_ptr<platform::UserDefaults>& userDefaults,
    const std::shared_ptr<CredentialStoring>& keychain) {
  AIProviderAvailability availability;
  availability.userDefaults = userDefaults;
  availability.cliAvailability = std::make_shared<CLIAvailabilityService>();
  availability.keychain = keychain;
  return availability.availableModelIDs();
}

// `userDefaults` and `keychain` must not be null, since the body dereferences them; a null
// `cliAvailability` is replaced by the standard service. `availableNoteContext` copies
// `noteContext`, so `noteContext` has to be declared before it in the class.
AIAssistantPanelState::AIAssistantPanelState(
    std::shared_ptr<platform::UserDefaults> userDefaults,
    std::shared_ptr<CredentialStoring> keychain,
    std::shared_ptr<CLIAvailabilityChecking> cliAvailability)
    : questionRevision(platform::uuidV4String()),
      noteContext(emptyNoteContext()),
      availableNoteContext(noteContext.peek()),
      noteMentions(AssistantNoteMentionState::create(std::chrono::seconds(8))),
      webSearchMode(AIWebSearchMode::off),
      selectedReasoningEffort(std::string(kFallbackEffort)),
      sessionID(platform::uuidV4String()),
      noteContextRevision(platform::uuidV4String()),
      userDefaults_(std::move(userDefaults)),
      cliAvailability_(cliAvailability ? std::move(cliAvailability)
                                       : std::make_shared<CLIAvailabilityService>()),
      keychain_(std::move(keychain)),
      alive_(std::make_shared<AIAssistantPanelState*>(this)) {
  auto& defaults = *userDefaults_;
  // The baseline that `refreshModelAvailability` compares later snapshots with.
  modelAvailabilitySettings_ = ModelAvailabilitySettings::load(defaults, *keychain_);
  availableModels.set(availableModelIDs(userDefaults_, keychain_));
  auto efforts = loadModelReasoningEfforts(defaults);
  // Old model ids are rewritten before `resolvedSelectedModel` reads the same two keys; an
  // outdated id would not be found in the list and the choice would be lost. Ids that are already
  // current are not written again.
  for (const char* key : {settings::kAssistantSelectedModel, settings::kAssistantLastUsedModel}) {
    if (auto stored = defaults.stringValue(key)) {
      auto migrated = migratedModelID(*stored);
      if (migrated != *stored) defaults.set(key, migrated);
    }
  }
  selectedModel.set(resolvedSelectedModel(defaults, availableModels.peek()));
  installFollowUps();
  if (auto stored = defaults.stringValue(kWebSearchModeKey)) {
    // Other stored text leaves the mode at off. The test also makes sure that the conversion
    // result below holds a value before it is dereferenced.
    if (*stored == "off" || *stored == "auto" || *stored == "on") {
      webSearchMode.set(*aiWebSearchModeFromRawValue(*stored));
    }
  }
  webSearchBackends.set(loadAssistantWebSearchBackends(defaults));
  reasoningEffortsByModel.set(efforts);
  // Comes after the selected model is set, because the effort is looked up for that model.
  selectedReasoningEffort.set(effortInEffect(selectedModel.peek(), efforts));
  // Last, so the writes made above do not come back to this object as change notifications.
  installObservers();
}

// Clears the shared pointer before the members are destroyed, so a posted refresh that still
// reaches it finds null and does nothing.
AIAssistantPanelState::~AIAssistantPanelState() {
  *alive_ = nullptr;
  // The tokens end the observations as they are dropped.
}

// The callbacks capture `this` directly, which works because the fields that hold them are members
// of the same object.
void AIAssistantPanelState::installFollowUps() {
  question.setFollowUp([this](const std::string& previous) { questionDidChange(previous); });
  noteContext.setFollowUp([this](const AINoteContext&) { noteContextDidChange(); });
  // New images count as a new note context, so submissions made before and after the change carry
  // different revisions.
  noteImages.setFollowUp(
      [this](const std::vector<NoteImage>&) { noteContextRevision = platform::uuidV4String(); });
  webSearchMode.setFollowUp([this](const AIWebSearchMode&) { persistWebSearchMode(); });
  // When a run ends its preparation id goes too, so `isActivePreparation` rejects a late result of
  // that preparation even after another run has started.
  isRunning.setFollowUp([this](const bool&) {
    if (!isRunning.peek()) preparationID.reset();
  });
  availableSkills.setFollowUp([this](const std::vector<Skill>&) {
    // Selected ids that are no longer in the list go first; the highlight then matters just while
    // a mention search is open.
    pruneSelectedSkills();
    if (mentionSearchQuery.peek()) updateHighlightedPickerItem();
  });
  isLoadingSkills.setFollowUp([this](const bool&) { skillsLoadingChanged(); });
}

void AIAssistantPanelState::installObservers() {
  auto center = platform::NotificationCenter::defaultCenter();
  std::weak_ptr<AIAssistantPanelState*> weak = alive_;
  // Delivered on the main executor; the refresh itself runs in a later main-executor turn, when
  // the state may already be gone.
  auto later = [weak](std::string key) {
    platform::postToMain([weak, key = std::move(key)] {
      // The lock fails once the state has released `alive_`, and the pointer behind it is null
      // once the destructor has begun; both have to be checked.
      auto alive = weak.lock();
      if (alive && *alive) (*alive)->userDefaultsDidChange(key);
    });
  };
  // Held weakly, so the observer does not keep the settings store alive.
  std::weak_ptr<platform::UserDefaults> ownDefaults = userDefaults_;
  userDefaultsObserver_ = center->addObserver(
      platform::UserDefaults::kDidChangeNotification,
      [later, ownDefaults](const platform::Notification& note) {
        // The pointer form of `any_cast` gives null for another type instead of throwing.
        // Notifications from a different store are then dropped by comparing the pointers.
        auto* sender = std::any_cast<std::shared_ptr<platform::UserDefaults>>(&note.object);
        auto own = ownDefaults.lock();
        if (!sender || !own || *sender != own) return;
        // Stays empty when the notification names no key, which `userDefaultsDidChange` takes as
        // "anything may have changed".
        std::string key;
        if (auto it = note.userInfo.find("key"); it != note.userInfo.end()) {
          if (auto* text = std::any_cast<std::string>(&it->second)) key = *text;
        }
        later(std::move(key));
      });
  // Sign-in and installation are read through the live checks, not from a defaults key, so both
  // observers pass an empty key to get past the key filter.
  antigravityAuthObserver_ =
      center->addObserver(AntigravityACPServer::kAuthenticationDidChange,
                          [later](const platform::Notification&) { later({}); });
  antigravityInstallationObserver_ =
      center->addObserver(AntigravityACPInstall::kInstallationDidChange,
                          [later](const platform::Notification&) { later({}); });
}

void AIAssistantPanelState::userDefaultsDidChange(const std::string& key) {
  // Counted before the filter below, so whoever observes the revision also hears of settings that
  // this class does not read.
  settingsRevision.set(settingsRevision.peek() + 1);
  // Only the keys the refresh reads matter; any other write (a frame saved while the panel is
  // dragged) must not read the keychain again.
  if (!key.empty() && key != settings::kAssistantWebSearchBackends &&
      key != settings::kModelReasoningEfforts &&
      !ModelAvailabilitySettings::userDefaultsKeys().contains(key)) {
    return;
  }
  refreshFromSettings();
}

// --- Settings upkeep --------------------------------------------------------------------------

void AIAssistantPanelState::refreshFromSettings() {
  // Availability comes last: it may select another model, whose effort is then looked up in the
  // map reloaded just before.
  webSearchBackends.set(loadAssistantWebSearchBackends(*userDefaults_));
  reloadReasoningEfforts();
  refreshModelAvailability();
}

// Reloads the map and then derives the selected effort from it; with the steps swapped, the effort
// would come from the old map.
void AIAssistantPanelState::reloadReasoningEfforts() {
  reasoningEffortsByModel.set(loadModelReasoningEfforts(*userDefaults_));
  selectedReasoningEffort.set(effortInEffect(selectedModel.peek(), reasoningEffortsByModel.peek()));
}

void AIAssistantPanelState::refreshModelAvailability() {
  auto snapshot = ModelAvailabilitySettings::load(*userDefaults_, *keychain_);
  // An unchanged snapshot ends here, which spares rebuilding the model list and leaves the
  // selection alone.
  if (snapshot == modelAvailabilitySettings_) return;
  modelAvailabilitySettings_ = std::move(snapshot);
  reloadAvailableModels();
}

// The list is replaced in any case, but the selection may move just when no message or error is
// shown and no session is open. A conversation under way thus keeps its model even when that model
// has left the list.
void AIAssistantPanelState::reloadAvailableModels() {
  availableModels.set(availableModelIDs(userDefaults_, keychain_));
  if (!isConversationEmpty()) return;
  if (currentSessionID.peek()) return;
  applyDefaultModelPreference();
}

void AIAssistantPanelState::applyDefaultModelPreference() {
  auto preference = userDefaults_->stringValue(settings::kAssistantSelectedModel);
  const auto& models = availableModels.peek();
  // A selection that is still listed stays, unless the preference is "last used"; then it is
  // resolved again to follow the stored last-used model.
  if (preference != settings::kLastUsedModelSentinel &&
      std::ranges::find(models, selectedModel.peek()) != models.end()) {
    return;
  }
  selectedModel.set(resolvedSelectedModel(*userDefaults_, models));
  selectedReasoningEffort.set(effortInEffect(selectedModel.peek(), reasoningEffortsByModel.peek()));
}

// Resolves the selection regardless of the conversation, unlike `reloadAvailableModels`, which
// leaves it alone while there is one.
void AIAssistantPanelState::resetModelSelection() {
  reloadAvailableModels();
  selectedModel.set(resolvedSelectedModel(*userDefaults_, availableModels.peek()));
  selectedReasoningEffort.set(effortInEffect(selectedModel.peek(), reasoningEffortsByModel.peek()));
}

// Picks the model to start with and writes nothing back. An empty list gives an empty string,
// which the other methods treat as "no model selected".
std::string AIAssistantPanelState::resolvedSelectedModel(const platform::UserDefaults& userDefaults,
                                                         const std::vector<std::string>& models) {
  std::string fallback;
  if (!models.empty()) {
    // The first listed model decides the provider. If that provider's default is listed too, it
    // wins over the first entry: with the list {a1, a2} and a default of a2, the fallback is a2;
    // with a default of a3 it is a1.
    std::string providerDefault(defaultModelID(providerForModelID(models.front())));
    fallback = std::ranges::find(models, providerDefault) != models.end() ? providerDefault
                                                                          : models.front();
  }
  // The sentinel is not a model id but a pointer to the other key, under which `selectModel`
  // stores each choice.
  const char* key = userDefaults.stringValue(settings::kAssistantSelectedModel) ==
                            settings::kLastUsedModelSentinel
                        ? settings::kAssistantLastUsedModel
                        : settings::kAssistantSelectedModel;
  auto candidate = userDefaults.stringValue(key);
  // A stored id that is not in the list is passed over but stays in the settings, so it takes
  // effect again if the model comes back.
  if (candidate && std::ranges::find(models, *candidate) != models.end()) return *candidate;
  return fallback;
}

// Asks about the model's provider afresh instead of searching `availableModels`, so the answer can
// differ from a list that was loaded earlier.
bool AIAssistantPanelState::isSelectedModelAvailable() const {
  const auto& model = selectedModel.peek();
  if (model.empty()) return false;
  AIProviderAvailability availability;
  availability.userDefaults = userDefaults_;
  availability.cliAvailability = cliAvailability_;
  availability.keychain = keychain_;
  return availability.isAvailable(providerForModelID(model));
}

// --- Model, effort and web-search selection ---------------------------------------------------

std::optional<AIProvider> AIAssistantPanelState::selectedProvider() const {
  // An empty id is what `resolvedSelectedModel` gives for an empty list, and it belongs to no
  // provider.
  if (selectedModel.peek().empty()) return std::nullopt;
  return providerForModelID(selectedModel.peek());
}

// Returns false and changes nothing when the id is not listed. The last-used key is written
// whatever the preference is, so it is up to date if the user later switches to "last used".
bool AIAssistantPanelState::selectModel(const std::string& modelID) {
  const auto& models = availableModels.peek();
  if (std::ranges::find(models, modelID) == models.end()) return false;
  selectedModel.set(modelID);
  userDefaults_->set(settings::kAssistantLastUsedModel, modelID);
  selectedReasoningEffort.set(effortInEffect(modelID, reasoningEffortsByModel.peek()));
  // A model without reasoning options leaves the shared effort setting as the previous model left
  // it.
  if (modelHasReasoningOptions(modelID)) {
    if (auto effort = reasoningEffortFromRawValue(selectedReasoningEffort.peek())) {
      saveReasoningEffort(*userDefaults_, *effort, settings::kAssistantReasoningEffort);
    }
  }
  return true;
}

// Selects the model recorded for an earlier conversation. In order of preference: the recorded
// model if listed, the provider's default if listed, the recorded model although unlisted, and the
// provider's default when none was recorded. No setting is written, so the user's own choice for
// new chats is kept.
void AIAssistantPanelState::restoreModelSelection(AIProvider provider, const std::string& model,
                                                  const std::string& reasoningEffort) {
  const auto& models = availableModels.peek();
  auto listed = [&](std::string_view id) { return std::ranges::find(models, id) != models.end(); };
  std::string providerDefault(defaultModelID(provider));
  std::string chosen;
  if (!model.empty() && listed(model)) {
    chosen = model;
  } else if (listed(providerDefault)) {
    chosen = providerDefault;
  } else if (!model.empty()) {
    chosen = model;
  } else {
    chosen = providerDefault;
  }
  selectedModel.set(chosen);
  auto effort = platform::normalizedToken(reasoningEffort);
  // The recorded effort counts if the chosen model supports it; the choice may have fallen on
  // another model than the one it was recorded for.
  if (supportsReasoningEffort(effort, chosen)) {
    selectedReasoningEffort.set(effort);
  } else {
    selectedReasoningEffort.set(effortInEffect(chosen, reasoningEffortsByModel.peek()));
  }
}

// Stores an effort for one model, which need not be the selected one. Text that is unsupported for
// the model or cannot be parsed changes nothing.
void AIAssistantPanelState::setReasoningEffort(const std::string& effortText,
                                               const std::string& modelID) {
  auto effort = platform::normalizedToken(effortText);
  if (!supportsReasoningEffort(effort, modelID)) return;
  auto parsed = reasoningEffortFromRawValue(effort);
  if (!parsed) return;
  auto efforts = reasoningEffortsByModel.peek();
  efforts[modelID] = effort;
  reasoningEffortsByModel.set(std::move(efforts));
  saveModelReasoningEffort(*userDefaults_, *parsed, modelID);
  // The shared effort setting follows the selected model, so an edit for another model stops at
  // that model's own entry.
  if (modelID == selectedModel.peek()) {
    selectedReasoningEffort.set(effort);
    saveReasoningEffort(*userDefaults_, *parsed, settings::kAssistantReasoningEffort);
  }
}

// Has an entry for each listed model with reasoning options, including models the user has not
// set, for which medium is the starting point. Models without such options are left out.
std::map<std::string, std::string> AIAssistantPanelState::storedReasoningEffortsByModel() const {
  std::map<std::string, std::string> out;
  for (const auto& id : availableModels.peek()) {
    if (id.empty() || !modelHasReasoningOptions(id)) continue;
    out[id] = std::string(rawValue(
        supportedReasoningEffort(id, reasoningEffortsByModel.peek(), ReasoningEffort::medium)));
  }
  return out;
}

// Runs as the follow-up of `webSearchMode`; the constructor reads the same key back and accepts
// the raw values off, auto and on.
void AIAssistantPanelState::persistWebSearchMode() {
  userDefaults_->set(kWebSearchModeKey, std::string(rawValue(webSearchMode.peek())));
}

void AIAssistantPanelState::setWebSearchBackend(AIWebSearchBackend backend) {
  auto provider = selectedProvider();
  if (!provider) return;
  auto backends = webSearchBackends.peek();
  // Compares with a stored choice, not with the default that `webSearchBackend` would give.
  // Choosing the default explicitly is therefore saved, and it stays in force if the default later
  // changes.
  if (auto it = backends.find(*provider); it != backends.end() && it->second == backend) return;
  backends[*provider] = backend;
  webSearchBackends.set(std::move(backends));
  saveAssistantWebSearchBackend(backend, *provider, *userDefaults_);
}

// A stored choice for the provider wins. Without one, the providers in the case list use the
// extension, and the rest use it when `defaultValue` is true, else their own search.
// `requestConfiguration` passes whether external search is configured.
AIWebSearchBackend AIAssistantPanelState::webSearchBackend(std::optional<AIProvider> provider,
                                                           bool defaultValue) const {
  if (!provider) return AIWebSearchBackend::ondrelExtension;
  const auto& backends = webSearchBackends.peek();
  if (auto it = backends.find(*provider); it != backends.end()) return it->second;
  switch (*provider) {
    case AIProvider::openAIAPI:
    case AIProvider::customOpenAI:
    case AIProvider::gemini:
    case AIProvider::cloudflareWorkersAI:
    case AIProvider::zaiCodingPlan:
    case AIProvider::opencode:
      return AIWebSearchBackend::ondrelExtension;
    default:
      return defaultValue ? AIWebSearchBackend::ondrelExtension
                          : AIWebSearchBackend::providerNative;
  }
}

// --- Submission and retry ---------------------------------------------------------------------

AIAssistantPanelState::RequestConfiguration AIAssistantPanelState::requestConfiguration(
    const std::optional<std::string>& model, const std::optional<std::string>& effort) const {
  RequestConfiguration configuration;
  // The two arguments fall back separately: a model given without an effort goes with the
  // currently selected effort.
  configuration.model = model.value_or(selectedModel.peek());
  configuration.reasoningEffort = effort.value_or(selectedReasoningEffort.peek());
  configuration.webSearchMode = webSearchMode.peek();
  configuration.webSearchBackend =
      webSearchBackend(providerForModelID(configuration.model),
                       isExternalWebSearchConfigured(*userDefaults_, *keychain_));
  // The custom instructions and the notes-query switch come from the standard store, even when
  // this state was created with another one.
  const auto& standard = *platform::UserDefaults::standard();
  configuration.customInstructions = loadCustomAIInstructions(standard);
  configuration.allowsLocalNotesQuery = loadNotesQueryExtensionEnabled(standard);
  return configuration;
}

// Follows the order of the selected ids, not that of the skill list, and skips ids without a
// matching skill.
std::vector<Skill> AIAssistantPanelState::selectedSkills() const {
  std::vector<Skill> out;
  const auto& skills = availableSkills.peek();
  for (const auto& id : selectedSkillIDs.peek()) {
    auto it = std::ranges::find(skills, id, &Skill::id);
    if (it != skills.end()) out.push_back(*it);
  }
  return out;
}

void AIAssistantPanelState::pruneSelectedSkills() {
  const auto& skills = availableSkills.peek();
  auto ids = selectedSkillIDs.peek();
  std::erase_if(ids, [&](const std::string& id) {
    return std::ranges::find(skills, id, &Skill::id) == skills.end();
  });
  selectedSkillIDs.set(std::move(ids));
}

// Freezes the input so that later edits in the panel do not reach a request under way. Throws when
// a temporary attachment cannot be copied.
AIAssistantPanelState::Submission AIAssistantPanelState::makeSubmission(
    std::optional<platform::Task<AINoteContextSnapshot>> fullSnapshot) {
  std::string trimmedQuestion = platform::trimmed(question.peek());
  // A preview of the notes is validated against the context first; if that throws, no file has
  // been copied and the call with `true` further down is not made.
  auto preview = noteMentions->submission(trimmedQuestion, false);
  AINoteContext context = noteContext.peek();
  preview.validate(context);

  Submission submission;
  submission.configuration = requestConfiguration();
  submission.question = std::move(trimmedQuestion);
  submission.questionRevision = questionRevision.peek();
  submission.skills = selectedSkills();
  submission.attachments = AttachmentSnapshot::make(pendingAttachments.peek());
  // Reads the question from the submission because `trimmedQuestion` was moved from above. Placed
  // after the attachment copies, which can throw.
  submission.notes = noteMentions->submission(submission.question, true);
  submission.context.snapshot = AINoteContextSnapshot{std::move(context), noteImages.peek()};
  submission.context.revision = noteContextRevision;
  if (fullSnapshot) {
    // The holder is shared, so copies of the submission wait for the same read, and it is
    // cancelled when the last of them goes away.
    submission.context.pendingSnapshot =
        std::make_shared<AssistantReadTask<AINoteContextSnapshot>>(std::move(*fullSnapshot));
  }
  return submission;
}

std::shared_ptr<const AIAssistantPanelState::AttachmentSnapshot>
AIAssistantPanelState::AttachmentSnapshot::make(std::vector<PendingChatAttachment> attachments) {
  std::shared_ptr<AttachmentSnapshot> snapshot(new AttachmentSnapshot());
  auto root = platform::Files::privateTemporaryRoot();
  if (!root)
    throw std::system_error(root.error().posixError, std::generic_category(), root.error().message);
  // Each submission gets a folder name of its own. The folder itself is created at the first
  // temporary attachment, so without one nothing is written to disk.
  snapshot->directory_ = *root / ("ondrel-submission-" + platform::uuidV4String());
  for (auto& attachment : attachments) {
    // Files that are not temporary keep their own path and are not copied.
    if (!attachment.isTemporary) continue;
    std::error_code error;
    fs::create_directories(snapshot->directory_, error);
    if (error) throw std::system_error(error);  // the destructor removes the folder
    fs::path source(attachment.url);
    // The id in front keeps equal file names apart: two files named a.png with ids x1 and y2
    // become X1-a.png and Y2-a.png. If a name is taken all the same, `copy_options::none` makes
    // the copy fail instead of overwriting.
    fs::path copy =
        snapshot->directory_ / (uppercased(attachment.id) + "-" + source.filename().string());
    fs::copy_file(source, copy, fs::copy_options::none, error);
    if (error) throw std::system_error(error);
    // From here the entry points at the copy, which belongs to the snapshot's folder. Its id stays
    // the same, because `removeSubmittedAttachments` matches by id.
    attachment.url = copy.string();
    attachment.isTemporary = false;
  }
  snapshot->attachments_ = std::move(attachments);
  return snapshot;
}

// The copies last as long as the snapshot, so it must be held until they have been read. The
// folder is still empty-named if `make` threw before choosing one, and errors on removal are
// ignored.
AIAssistantPanelState::AttachmentSnapshot::~AttachmentSnapshot() {
  if (directory_.empty()) return;
  std::error_code ignored;
  fs::remove_all(directory_, ignored);
}

namespace {

// A submitted id settles the matter alone. Without one, title, app name and bundle id must all
// agree, even if the full context does have an id.
bool isSameNote(const AINoteContext& submitted, const AINoteContext& full) {
  if (submitted.noteID) return full.noteID == submitted.noteID;
  return submitted.noteTitle == full.noteTitle && submitted.appName == full.appName &&
         submitted.sourceBundleID == full.sourceBundleID;
}

// Decides what to send when no full note text can be used: the submitted context if it has
// content, or an empty one if no note was involved.
AINoteContextSnapshot fallback(const AINoteContextSnapshot& submitted) {
  const auto& context = submitted.context;
  if (context.hasContent()) return submitted;
  // A title or id shows that a note was meant although none of its content is there. Failing is
  // better than answering as if there were no note.
  if ((context.noteTitle && !platform::isBlank(*context.noteTitle)) || context.noteID) {
    throw AssistantStateError(AssistantStateErrorCode::fileReadUnknown);
  }
  return submitted;
}

}  // namespace

platform::Task<AINoteContextSnapshot> AIAssistantPanelState::ContextSubmission::resolvedSnapshot()
    const {
  // Copied before the first suspension, so the members are not needed after it, and the local
  // pointer keeps the read from being cancelled while this waits.
  auto submitted = snapshot;
  auto pending = pendingSnapshot;
  co_await platform::checkCancellation();
  if (!pending) co_return fallback(submitted);
  AINoteContextSnapshot full = co_await pending->value();
  // Cancellation may arrive after the value, so it is checked again before the result is used.
  co_await platform::checkCancellation();
  // The read may return a blank note, or a different one if the user has moved on; in both cases
  // what was submitted is used instead.
  if (!platform::isBlank(full.context.noteText) && isSameNote(submitted.context, full.context)) {
    // The full text takes the place of the selection and the current line captured at submission.
    full.context.selectedText.clear();
    full.context.currentLine.clear();
    co_return full;
  }
  co_return fallback(submitted);
}

platform::Task<AIAssistantPanelState::Submission::PreparedContent>
AIAssistantPanelState::Submission::preparedContent() const {
  // Local copies, so the submission's members are not read again after a suspension.
  auto contextSubmission = context;
  auto notesSubmission = notes;
  co_await platform::checkCancellation();
  PreparedContent prepared;
  prepared.context = co_await contextSubmission.resolvedSnapshot();
  // Notes are resolved against the context as submitted, not against the full one just read into
  // `prepared.context`.
  prepared.notes = co_await notesSubmission.resolvedAttachments(contextSubmission.snapshot.context);
  co_await platform::checkCancellation();
  co_return prepared;
}

// Finds the last question and, if there is one, its answer, looking past context messages. The
// roles user, context, assistant give {0, 2}; a user message alone gives {0, none}; an assistant
// message alone gives nothing. A transient message in either place also gives nothing.
std::optional<AIAssistantPanelState::RetryableTurn> AIAssistantPanelState::retryableTurnIndices(
    const std::vector<ChatMessage>& messages) {
  using Role = ChatMessage::Role;
  auto lastNonContext = [&](std::size_t end) -> std::optional<std::size_t> {
    // `end` is exclusive, and counting down to 1 with `i - 1` as the index keeps the unsigned
    // value from wrapping below zero.
    for (std::size_t i = end; i > 0; --i) {
      if (messages[i - 1].role != Role::context) return i - 1;
    }
    return std::nullopt;
  };
  auto i = lastNonContext(messages.size());
  if (!i) return std::nullopt;
  const auto& last = messages[*i];
  if (last.role == Role::user) {
    if (last.isTransient) return std::nullopt;
    return RetryableTurn{*i, std::nullopt};
  }
  // An answer without displayable content cannot be retried, and one at index 0 has no question
  // before it.
  if (last.role != Role::assistant || last.isTransient || !last.hasDisplayableContent() ||
      *i == 0) {
    return std::nullopt;
  }
  auto j = lastNonContext(*i);
  if (!j || messages[*j].role != Role::user || messages[*j].isTransient) return std::nullopt;
  return RetryableTurn{*j, *i};
}

// --- Conversation queries and message upkeep ------------------------------------------------

void AIAssistantPanelState::observeAllButTranscript() const {
  // The values are thrown away; the point is to call `get()` on each field, where the rest of this
  // code uses `peek()`. A new field that observers should react to has to be added to this list.
  const auto read = [](const auto&... fields) { (fields.get(), ...); };
  read(webSearchBackends, questionRevision, question, noteContext, availableNoteContext, noteImages,
       availableNoteImages, pendingAttachments, mentionTrigger, isRunning, activeResponseMessageID,
       webSearchMode, isPinned, availableModels, selectedModel, selectedReasoningEffort,
       reasoningEffortsByModel, presentedError, sessionID, isHistoryPresented, currentSessionID,
       isTransientConversation, codexThreadID, chatTitle, availableSkills, isLoadingSkills,
       selectedSkillIDs, mentionSearchQuery, highlightedPickerItemID, composerSelectionLocation,
       settingsRevision);
  if (noteMentions) {
    read(noteMentions->attachments, noteMentions->results, noteMentions->isSearching,
         noteMentions->searchFailed, noteMentions->needsDatabaseAccess);
  }
}

// An attachment is enough without a question, but white space alone is not.
bool AIAssistantPanelState::hasSubmittableInput() const {
  return !platform::isBlank(question.peek()) || !pendingAttachments.peek().empty();
}

// A visible error counts as conversation, so `reloadAvailableModels` does not change the model
// beneath it.
bool AIAssistantPanelState::isConversationEmpty() const {
  return messages.peek().empty() && !presentedError.peek().has_value();
}

// True from the start of a run until the last message is an assistant message with text or
// attachments; an empty placeholder answer still counts as waiting.
bool AIAssistantPanelState::isAwaitingResponseContent() const {
  if (!isRunning.peek()) return false;
  const auto& all = messages.peek();
  if (all.empty() || all.back().role != ChatMessage::Role::assistant) return true;
  return !all.back().hasTextOrAttachments();
}

bool AIAssistantPanelState::hasActiveResponse() const {
  return isRunning.peek() && activeResponseMessageID.peek().has_value();
}

// The id must match as well as the run being active, since another preparation may have replaced
// this one in the meantime.
bool AIAssistantPanelState::isActivePreparation(const std::string& preparation,
                                                bool isCancelled) const {
  return !isCancelled && isRunning.peek() && preparationID == preparation;
}

std::optional<AIAssistantPanelState::RetryTarget> AIAssistantPanelState::RetryTarget::make(
    const std::vector<ChatMessage>& messages) {
  auto turn = retryableTurnIndices(messages);
  if (!turn) return std::nullopt;
  RetryTarget target;
  // Stops before the user message: for a turn at index 2, messages 0 and 1 are copied. Being
  // copies, they do not change with the list.
  target.priorMessages.assign(messages.begin(),
                              messages.begin() + static_cast<std::ptrdiff_t>(turn->userIndex));
  target.userMessage = messages[turn->userIndex];
  if (turn->assistantIndex) target.assistantMessage = messages[*turn->assistantIndex];
  return target;
}

// Names the same turn that `make` would pick from the same list, without copying any messages.
std::optional<AIAssistantPanelState::RetryTarget::MessageIDs>
AIAssistantPanelState::RetryTarget::messageIDs(const std::vector<ChatMessage>& messages) {
  auto turn = retryableTurnIndices(messages);
  if (!turn) return std::nullopt;
  MessageIDs ids{messages[turn->userIndex].id.str(), std::nullopt};
  if (turn->assistantIndex) ids.assistant = messages[*turn->assistantIndex].id;
  return ids;
}

namespace {

// Puts the new message in the old one's position; false means the id was not found and the list is
// untouched.
bool replaceFirst(ChatMessageList& all, const std::string& id, const ChatMessage& with) {
  auto it = std::ranges::find_if(all, [&](const ChatMessage& message) { return message.id == id; });
  if (it == all.end()) return false;
  all.replace(static_cast<std::size_t>(it - all.begin()), with);
  return true;
}

}  // namespace

// Puts the replacement where the retried answer stood. The transaction keeps the whole original,
// since the list no longer has it, and the replacement's id, by which the later steps find its
// place. Gives nothing when either message is not from the assistant or the retried one is gone.
std::optional<AIAssistantPanelState::RetryTransaction> AIAssistantPanelState::beginRetry(
    const ChatMessage& retried, const ChatMessage& replacement) {
  using Role = ChatMessage::Role;
  if (retried.role != Role::assistant || replacement.role != Role::assistant) return std::nullopt;
  bool replaced = false;
  messages.modify([&](ChatMessageList& all) {
    replaced = replaceFirst(all, retried.id.str(), replacement);
    return replaced;
  });
  if (!replaced) return std::nullopt;
  return RetryTransaction{retried, replacement.id.str()};
}

void AIAssistantPanelState::rollBackRetry(const RetryTransaction& transaction) {
  bool replaced = false;
  messages.modify([&](ChatMessageList& all) {
    replaced = replaceFirst(all, transaction.replacementAssistantID, transaction.originalAssistant);
    return replaced;
  });
  // If the replacement has left the list there is no place to restore the original to, and the
  // excerpts stay as they are as well.
  if (!replaced) return;
  auto excerpts = noteExcerptsByMessageID.peek();
  // The original's excerpts were not touched by `beginRetry`, so dropping the replacement's is
  // enough.
  excerpts.erase(transaction.replacementAssistantID);
  noteExcerptsByMessageID.set(std::move(excerpts));
}

// Keeps the new answer if it has something to show; otherwise rolls back and returns false, so an
// empty retry does not cost the user the old answer.
bool AIAssistantPanelState::commitRetry(const RetryTransaction& transaction) {
  const auto& all = messages.peek();
  auto it = std::ranges::find_if(all, [&](const ChatMessage& message) {
    return message.id == transaction.replacementAssistantID;
  });
  if (it != all.end() && it->hasDisplayableContent()) {
    auto excerpts = noteExcerptsByMessageID.peek();
    // The original's excerpts are kept until this point because a rollback would have needed them.
    excerpts.erase(transaction.originalAssistant.id.str());
    noteExcerptsByMessageID.set(std::move(excerpts));
    return true;
  }
  rollBackRetry(transaction);
  return false;
}

// Splits the pending list by id, as the snapshot's paths may point at copies. Attachments added
// since the submission stay pending, and the removed entries go back to the caller with their
// original paths.
std::vector<PendingChatAttachment> AIAssistantPanelState::removeSubmittedAttachments(
    const AttachmentSnapshot& snapshot) {
  std::set<std::string> ids;
  for (const auto& attachment : snapshot.attachments()) ids.insert(attachment.id);
  std::vector<PendingChatAttachment> removed;
  std::vector<PendingChatAttachment> kept;
  for (const auto& attachment : pendingAttachments.peek()) {
    (ids.contains(attachment.id) ? removed : kept).push_back(attachment);
  }
  pendingAttachments.set(std::move(kept));
  return removed;
}

void AIAssistantPanelState::clearNoteContext() {
  // A reference into the field, so the values to keep are copied out of it before `set` replaces
  // the context.
  const auto& current = noteContext.peek();
  AINoteContext cleared;
  cleared.appName = current.appName;
  cleared.isAppleNotesActive = current.isAppleNotesActive;
  cleared.sourceBundleID = current.sourceBundleID;
  cleared.capturedAt = platform::Runtime::clock().wallNow();
  noteContext.set(std::move(cleared));
  // Cleared along with the text, or images of the old note would be sent with the next submission.
  noteImages.set({});
}

}  // namespace ondrel
