/*
 * Holds the state behind the provider settings as observables: key copies, model lists, region and
 * switches. A load reads the credential store off the main executor into one snapshot and applies
 * it back on main, unless a newer load has started. Saves write the credential store first, then
 * the copies and defaults, so a failed write throws before anything else changes. Changes end by
 * normalising the default model selections, which reads the values just updated and therefore has
 * to come last; it does nothing until the load and the Antigravity check are finished.
 */
#include "settings/AIProviderSettingsModel.h"

#include <algorithm>

#include "ai/providers/openai/AIAccountConnection.h"
#include "ai/providers/openai/ChatGPTOAuthService.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/UserMessage.h"
#include "platform/Utf8.h"
#include "preferences/AppSettings.h"
#include "settings/AISetupDefaults.h"

namespace ondrel {

namespace {

// Gives the credential account for providers with one fixed key. The rest yield nullopt, which
// saveBuiltIn and deleteBuiltIn treat as nothing to do; custom servers have an account per
// configuration id instead.
std::optional<std::string_view> keychainAccount(AIProvider provider) {
  switch (provider) {
    case AIProvider::openAIAPI:
      return CredentialAccount::kOpenAIAPIKey;
    case AIProvider::googleAPI:
      return CredentialAccount::kGoogleAIAPIKey;
    case AIProvider::cloudflareWorkersAI:
      return CredentialAccount::kCloudflareWorkersAIAPIToken;
    case AIProvider::openRouter:
      return CredentialAccount::kOpenRouterAIAPIKey;
    case AIProvider::deepseek:
      return CredentialAccount::kDeepSeekAIAPIKey;
    case AIProvider::opencode:
      return CredentialAccount::kOpenCodeAPIKey;
    case AIProvider::zaiCodingPlan:
      return kZAICodingPlanAPIKeyRole;
    default:
      return std::nullopt;
  }
}

// The stored text of one account: "" when no item, the error's text when the read failed or the
// bytes are not text.
std::expected<std::string, std::string> readKey(const CredentialStoring& store,
                                                std::string_view account) {
  auto data = store.readData(account);
  if (!data) return std::unexpected(data.error().message());
  // Two layers are unwrapped: the outer one says whether the read worked, the inner one whether an
  // item exists. A missing item is therefore an empty key and not an error, while a stored byte
  // 0xFF, which is never valid UTF-8, ends in the error below.
  if (!*data) return std::string();
  if (!platform::isValidUTF8(**data))
    return std::unexpected(CredentialStoreError::invalidCredentialData().message());
  return **data;
}

std::string trimmedText(std::string_view text) { return platform::trimmed(text); }

}  // namespace

// Built-in errors come first, in the order of kAllAIProviders, so the same set of failures gives
// the same message; custom servers are consulted only when no built-in provider failed.
std::optional<std::string> firstCredentialErrorMessage(
    const AIProviderCredentialSnapshot& snapshot) {
  for (AIProvider provider : kAllAIProviders)
    if (auto error = snapshot.errors.find(provider); error != snapshot.errors.end())
      return error->second;
  if (!snapshot.customErrors.empty()) return snapshot.customErrors.begin()->second;
  return std::nullopt;
}

std::string failureMessage(const std::exception_ptr& failure) {
  return platform::userMessage(failure,
                               platform::localized("The operation couldn\u2019t be completed."));
}

// Failures are recorded per provider and the reading goes on, so one unreadable key does not hide
// the others. It works only from its arguments and touches no model state, which lets
// loadProviderCredentials run it in the background.
AIProviderCredentialSnapshot makeCredentialSnapshot(
    const CredentialStoring& store, const std::vector<CustomOpenAIProviderConfiguration>& custom,
    ZAICodingPlanRegion zaiRegion, ChatGPTOAuthService* chatGPT, XAIAccountAuthenticating* xai) {
  AIProviderCredentialSnapshot snapshot;
  for (AIProvider provider :
       {AIProvider::openAIAPI, AIProvider::googleAPI, AIProvider::cloudflareWorkersAI,
        AIProvider::openRouter, AIProvider::deepseek, AIProvider::opencode}) {
    // The dereference relies on this loop's providers all having a case in keychainAccount; adding
    // one without a case would dereference an empty optional.
    auto key = readKey(store, *keychainAccount(provider));
    if (key) {
      snapshot.credentials[provider] = *key;
    } else {
      snapshot.errors[provider] = key.error();
    }
  }
  for (const auto& configuration : custom) {
    auto key = readKey(store, CredentialAccount::customOpenAIAPIKey(configuration.id));
    if (key) {
      snapshot.customCredentials[configuration.id] = *key;
    } else {
      snapshot.customErrors[configuration.id] = key.error();
    }
  }
  // Read apart from the loop because this key has its own loader, which takes the region and
  // reports failure by throwing instead of returning an error.
  try {
    snapshot.credentials[AIProvider::zaiCodingPlan] =
        loadZAICodingPlanAPIKey(zaiRegion, store).value_or("");
  } catch (const CredentialStoreError& error) {
    snapshot.errors[AIProvider::zaiCodingPlan] = error.message();
  }
  // A null service is skipped, leaving the account's field at its default and recording no error.
  // Any exception becomes text here, so none of them escapes into the loading task.
  if (chatGPT) {
    try {
      snapshot.chatGPTAccountID = chatGPT->storedAccountID();
    } catch (...) {
      snapshot.errors[AIProvider::codex] = failureMessage(std::current_exception());
    }
  }
  if (xai) {
    try {
      snapshot.isXAISignedIn = xai->hasStoredCredential();
    } catch (...) {
      snapshot.errors[AIProvider::xaiAccount] = failureMessage(std::current_exception());
    }
  }
  return snapshot;
}

// Joins provider and custom id, with "new" standing in for a missing id. A custom server with id
// "a1" gives the provider's raw value followed by ":a1", so two servers of the same provider stay
// distinct.
std::string APISetupSelection::identity() const {
  return std::string(rawValue(provider)) + ":" + customProviderID.value_or("new");
}

// The order is significant: selectionToAdd offers the first entry not yet set up. Account-based
// and custom providers are absent, as their state is kept elsewhere.
const std::vector<AIProvider>& AIProviderSettingsModel::builtInProviders() {
  static const std::vector<AIProvider> providers{
      AIProvider::openAIAPI,          AIProvider::googleAPI, AIProvider::openRouter,
      AIProvider::zaiCodingPlan,      AIProvider::deepseek,  AIProvider::opencode,
      AIProvider::cloudflareWorkersAI};
  return providers;
}

AIProviderSettingsModel::AIProviderSettingsModel(std::shared_ptr<platform::UserDefaults> defaults,
                                                 std::shared_ptr<CredentialStoring> keychain)
    : defaults_(std::move(defaults)), keychain_(std::move(keychain)) {}

// Starts a fresh load and returns without waiting for it. Everything the background work needs is
// copied or shared beforehand, so that work never reaches into the model.
void AIProviderSettingsModel::loadProviderCredentials() {
  startAntigravityCheck();
  credentialLoadState.set(CredentialLoadState::loading);
  customProviders.set(loadCustomOpenAIProviders(*defaults_));
  // Numbers the loads so that only the latest is applied. If load 2 starts while load 1 is still
  // reading, load 1 comes back, finds 2 instead of 1 and drops its snapshot.
  const std::uint64_t loadID = ++providerLoadID_;
  std::weak_ptr<AIProviderSettingsModel> weak = weak_from_this();
  auto store = keychain_;
  auto custom = customProviders.peek();
  const ZAICodingPlanRegion region = defaultZAICodingPlanRegion(*defaults_, "");
  std::shared_ptr<ChatGPTOAuthService> chatGPT;
  std::shared_ptr<XAIAccountAuthenticating> xai;
  if (accountConnection) {
    chatGPT = accountConnection->chatGPTService();
    xai = accountConnection->xaiService();
  }
  auto task = platform::spawnOnMain(
      [weak, store, custom, region, loadID, chatGPT, xai]() -> platform::Task<void> {
        auto snapshot = co_await platform::onBackground([store, custom, region, chatGPT, xai] {
          return makeCredentialSnapshot(*store, custom, region, chatGPT.get(), xai.get());
        });
        // Back on main before the model is locked and changed, since its observables are used
        // there. The weak pointer also lets the model go away during a slow keychain read.
        co_await platform::onMain();
        auto self = weak.lock();
        if (!self || self->providerLoadID_ != loadID) co_return;
        self->applyCredentialSnapshot(snapshot);
      });
  runningLoad_ = task;
  task.detach();
}

// Returns at once when no load was started. The local copy keeps the awaited task even if another
// load replaces runningLoad_ meanwhile; that newer load is not waited for.
platform::Task<void> AIProviderSettingsModel::waitForLoad() {
  if (auto load = runningLoad_) co_await *load;
}

// Replaces the pane's copies with what was read, along with the model lists and region from the
// defaults.
void AIProviderSettingsModel::applyCredentialSnapshot(const AIProviderCredentialSnapshot& value) {
  snapshot.set(value);
  std::map<AIProvider, std::string> copies;
  for (AIProvider provider : builtInProviders()) {
    auto found = value.credentials.find(provider);
    // Providers without a credential get an empty entry, so a key from an earlier load cannot
    // survive in the copies.
    copies[provider] = found == value.credentials.end() ? "" : found->second;
  }
  keys.set(std::move(copies));
  customKeys.set(value.customCredentials);
  applyAccountsOf(value);
  openRouterModels.set(loadOpenRouterAIModels(*defaults_));
  cloudflareModels.set(loadCloudflareWorkersAIModels(*defaults_));
  zaiCodingPlanRegion.set(defaultZAICodingPlanRegion(*defaults_, ""));
  // Has to precede the normalisation below, which does nothing unless the state is already loaded.
  credentialLoadState.set(CredentialLoadState::loaded);
  // Skipped after any read error, because a provider whose key could not be read looks
  // unconfigured and its models would be judged on incomplete information.
  if (value.errors.empty() && value.customErrors.empty()) normaliseDefaultModelsIfReady();
}

std::string AIProviderSettingsModel::key(AIProvider provider) const {
  auto found = keys.get().find(provider);
  return found == keys.get().end() ? "" : found->second;
}

// A key made only of whitespace counts as missing. OpenRouter also needs at least one model, and
// Cloudflare needs an account ID, a token and a model. Providers without a case here, such as the
// account-based ones, are never configured in this sense.
bool AIProviderSettingsModel::isConfigured(AIProvider provider) const {
  switch (provider) {
    case AIProvider::openRouter:
      return !trimmedText(key(provider)).empty() && !openRouterModels.get().empty();
    case AIProvider::cloudflareWorkersAI:
      return !trimmedText(loadCloudflareWorkersAIAccountID(*defaults_)).empty() &&
             !trimmedText(key(provider)).empty() && !cloudflareModels.get().empty();
    case AIProvider::openAIAPI:
    case AIProvider::googleAPI:
    case AIProvider::zaiCodingPlan:
    case AIProvider::deepseek:
    case AIProvider::opencode:
      return !trimmedText(key(provider)).empty();
    default:
      return false;
  }
}

// The revision's value is discarded; reading it ties the caller to the counter that storeEnabled
// raises, since the switch itself lives in the defaults and not in an observable.
bool AIProviderSettingsModel::isEnabled(AIProvider provider) const {
  (void)settingsRevision.get();
  return isProviderEnabled(provider, *defaults_);
}

// The revision goes up even for a provider without an enabled key, in which case nothing is
// stored. peek() reads the old value without making the caller depend on it.
void AIProviderSettingsModel::storeEnabled(AIProvider provider, bool enabled) {
  if (auto key = providerEnabledKey(provider)) defaults_->set(std::string(*key), enabled);
  settingsRevision.set(settingsRevision.peek() + 1);
}

// The callback comes last, so its receiver finds the switch stored and the default models already
// normalised.
void AIProviderSettingsModel::setEnabledByUser(AIProvider provider, bool enabled) {
  storeEnabled(provider, enabled);
  normaliseDefaultModelsIfReady();
  if (onProviderToggled) onProviderToggled(provider, enabled);
}

// Custom servers keep the switch inside their configuration, so the whole list is published and
// saved, and the settings revision is not needed. An unknown id changes nothing.
void AIProviderSettingsModel::setCustomProviderEnabled(const std::string& id, bool enabled) {
  auto list = customProviders.peek();
  auto found = std::ranges::find(list, id, &CustomOpenAIProviderConfiguration::id);
  if (found == list.end()) return;
  found->isEnabled = enabled;
  customProviders.set(list);
  saveCustomOpenAIProviders(list, *defaults_);
  normaliseDefaultModelsIfReady();
}

// Offers the first built-in provider that is neither configured nor unreadable. With OpenAI
// configured and Google's key unreadable, it moves on to OpenRouter. Once none is left, it offers
// a new custom server, which can be added any number of times.
APISetupSelection AIProviderSettingsModel::selectionToAdd() const {
  for (AIProvider provider : builtInProviders()) {
    if (!snapshot.get().errors.contains(provider) && !isConfigured(provider))
      return {provider, std::nullopt};
  }
  return {AIProvider::customOpenAI, std::nullopt};
}

// Unreadable providers are included, because a key may well be stored for them. This is the same
// test selectionToAdd uses to skip a provider, so the two have to change together.
std::set<AIProvider> AIProviderSettingsModel::configuredProviders() const {
  std::set<AIProvider> configured;
  for (AIProvider provider : builtInProviders()) {
    if (snapshot.get().errors.contains(provider) || isConfigured(provider))
      configured.insert(provider);
  }
  return configured;
}

APIProviderSetupInitialValues AIProviderSettingsModel::initialValues(
    const APISetupSelection& selection) const {
  APIProviderSetupInitialValues values;
  const auto& list = customProviders.peek();
  // Points into the current list, so it holds only while customProviders is not replaced; nothing
  // in this method does that. It stays null for a new server or an id that no longer exists.
  const CustomOpenAIProviderConfiguration* edited = nullptr;
  if (selection.customProviderID) {
    for (const auto& configuration : list) {
      if (configuration.id == *selection.customProviderID) {
        edited = &configuration;
        break;
      }
    }
  }
  values.openAIAPIKey = key(AIProvider::openAIAPI);
  if (edited) {
    values.customOpenAIProviderID = edited->id;
    values.customOpenAIProviderName = edited->name;
    values.customOpenAIBaseURL = edited->baseURL;
    auto found = customKeys.peek().find(edited->id);
    if (found != customKeys.peek().end()) values.customOpenAIAPIKey = found->second;
    values.customOpenAIModels = edited->models;
  }
  // Collects the names of the other servers, leaving out the edited one so that its own name does
  // not count as taken. For a new server every existing name is listed.
  for (const auto& configuration : list) {
    if (!edited || configuration.id != edited->id)
      values.customOpenAIProviderNames.push_back(configuration.name);
  }
  values.googleAPIKey = key(AIProvider::googleAPI);
  values.openRouterAPIKey = key(AIProvider::openRouter);
  values.openRouterModels = openRouterModels.peek();
  values.cloudflareAccountID = loadCloudflareWorkersAIAccountID(*defaults_);
  values.cloudflareAPIToken = key(AIProvider::cloudflareWorkersAI);
  values.cloudflareModels = cloudflareModels.peek();
  values.zaiCodingPlanRegion = zaiCodingPlanRegion.peek();
  values.zaiCodingPlanAPIKey = key(AIProvider::zaiCodingPlan);
  values.deepseekAPIKey = key(AIProvider::deepseek);
  values.openCodePlan = loadOpenCodePlan(*defaults_);
  values.openCodeAPIKey = key(AIProvider::opencode);
  return values;
}

bool AIProviderSettingsModel::isEditing(const APISetupSelection& selection) const {
  // For a custom selection only the id decides: one that is no longer in the list counts as new,
  // whatever the state of the other providers.
  if (selection.customProviderID) {
    return std::ranges::any_of(customProviders.peek(), [&](const auto& configuration) {
      return configuration.id == *selection.customProviderID;
    });
  }
  // A provider whose key could not be read opens for editing too: the user sees what is stored
  // under it and may replace or delete it.
  return isConfigured(selection.provider) || snapshot.peek().errors.contains(selection.provider);
}

// Copies the edited configuration now, because the callbacks run later and the list may have been
// replaced by then. They hold the model strongly, so an action stays usable for as long as its
// owner keeps it.
APIProviderSetupActions AIProviderSettingsModel::actions(const APISetupSelection& selection) {
  std::optional<CustomOpenAIProviderConfiguration> edited;
  if (selection.customProviderID) {
    for (const auto& configuration : customProviders.peek())
      if (configuration.id == *selection.customProviderID) edited = configuration;
  }
  auto self = shared_from_this();
  APIProviderSetupActions actions;
  actions.saveBuiltIn = [self](AIProvider provider, std::string key,
                               std::vector<std::string> models) {
    return self->saveBuiltIn(provider, std::move(key), std::move(models));
  };
  actions.saveCloudflare = [self](std::string accountID, std::string token,
                                  std::vector<std::string> models) {
    return self->saveCloudflare(std::move(accountID), std::move(token), std::move(models));
  };
  actions.saveZAI = [self](ZAICodingPlanRegion region, std::string key) {
    return self->saveZAI(region, std::move(key));
  };
  actions.saveOpenCode = [self](OpenCodePlan plan, std::string key) {
    return self->saveOpenCode(plan, std::move(key));
  };
  // The Z.ai key goes its own way because up to three credential items have to be removed
  // together, where the general path deletes one.
  actions.deleteBuiltIn = [self](AIProvider provider) {
    return provider == AIProvider::zaiCodingPlan ? self->deleteZAI()
                                                 : self->deleteBuiltIn(provider);
  };
  actions.saveCustomOpenAI = [self, edited](std::string id, std::string name, std::string baseURL,
                                            std::string key, std::vector<std::string> models) {
    // An edited server keeps the switch position it had when these actions were built; a new one
    // starts switched on.
    CustomOpenAIProviderConfiguration configuration{std::move(id), std::move(name),
                                                    std::move(baseURL), std::move(models),
                                                    edited ? edited->isEnabled : true};
    return self->saveCustom(edited, std::move(configuration), std::move(key));
  };
  actions.deleteCustomOpenAI = [self, edited] { return self->deleteCustom(edited); };
  return actions;
}

platform::Task<void> AIProviderSettingsModel::saveBuiltIn(AIProvider provider, std::string key,
                                                          std::vector<std::string> models) {
  auto account = keychainAccount(provider);
  if (!account) co_return;
  // Awaited before anything else changes: if the credential store refuses the key, the exception
  // leaves the model list, the defaults and the switch as they were.
  co_await storeKey(provider, std::string(*account), key);
  if (provider == AIProvider::openRouter) {
    openRouterModels.set(models);
    platform::DefaultsArray stored(models.begin(), models.end());
    defaults_->set(settings::kOpenRouterAIModels, std::move(stored));
  }
  // A save switches the provider on without reporting a toggle: the user flipped no switch.
  storeEnabled(provider, true);
  normaliseDefaultModelsIfReady();
}

// The key written to the keychain, then the pane's copy; throws the keychain's error with nothing
// changed.
platform::Task<void> AIProviderSettingsModel::storeKey(AIProvider provider, std::string account,
                                                       std::string key) {
  auto store = keychain_;
  // The lambda holds its own copies of the key, account and store, so the background work does not
  // depend on the model.
  auto written = co_await platform::onBackground(
      [store, key, account] { return store->setString(key, account); });
  co_await platform::onMain();
  if (!written) throw written.error();
  auto copies = keys.peek();
  copies[provider] = key;
  keys.set(std::move(copies));
}

// The account ID, token and model list are all in place before the normalisation, since
// isConfigured requires the three of them and would otherwise still report Cloudflare as not set
// up.
platform::Task<void> AIProviderSettingsModel::saveCloudflare(std::string accountID,
                                                             std::string token,
                                                             std::vector<std::string> models) {
  co_await storeKey(AIProvider::cloudflareWorkersAI,
                    std::string(CredentialAccount::kCloudflareWorkersAIAPIToken), token);
  defaults_->set(settings::kCloudflareWorkersAIAccountID, accountID);
  cloudflareModels.set(models);
  defaults_->set(settings::kCloudflareWorkersAIModels,
                 platform::DefaultsArray(models.begin(), models.end()));
  storeEnabled(AIProvider::cloudflareWorkersAI, true);
  normaliseDefaultModelsIfReady();
}

// The region is both published and stored: the pane reads the observable, while the next load
// takes it from the defaults.
platform::Task<void> AIProviderSettingsModel::saveZAI(ZAICodingPlanRegion region, std::string key) {
  co_await storeKey(AIProvider::zaiCodingPlan, std::string(kZAICodingPlanAPIKeyRole), key);
  zaiCodingPlanRegion.set(region);
  defaults_->set(settings::kZAICodingPlanRegion, std::string(rawValue(region)));
  storeEnabled(AIProvider::zaiCodingPlan, true);
  normaliseDefaultModelsIfReady();
}

platform::Task<void> AIProviderSettingsModel::saveOpenCode(OpenCodePlan plan, std::string key) {
  co_await storeKey(AIProvider::opencode, std::string(CredentialAccount::kOpenCodeAPIKey), key);
  defaults_->set(settings::kOpenCodePlan, std::string(rawValue(plan)));
  storeEnabled(AIProvider::opencode, true);
  normaliseDefaultModelsIfReady();
}

// The current key and both older regional ones go together; when that fails the pane's copy is
// brought back in line with what the keychain still holds before the failure is reported.
platform::Task<void> AIProviderSettingsModel::deleteZAI() {
  auto store = keychain_;
  auto removed = co_await platform::onBackground([store] {
    return store->deleteAll({std::string(kZAICodingPlanAPIKeyRole),
                             std::string(kZAICodingPlanGlobalAPIKeyRole),
                             std::string(kZAICodingPlanChinaAPIKeyRole)});
  });
  co_await platform::onMain();
  // Full success: the copy is emptied and the provider switched off, with no need to read the
  // credential store again.
  if (removed) {
    auto copies = keys.peek();
    copies[AIProvider::zaiCodingPlan].clear();
    keys.set(std::move(copies));
    storeEnabled(AIProvider::zaiCodingPlan, false);
    normaliseDefaultModelsIfReady();
    co_return;
  }
  const ZAICodingPlanRegion region = zaiCodingPlanRegion.peek();
  // The loader's exception is turned into a returned error, so the two outcomes can be told apart
  // after the switch back to main.
  auto reread = co_await platform::onBackground(
      [store, region]() -> std::expected<std::string, CredentialStoreError> {
        try {
          return loadZAICodingPlanAPIKey(region, *store).value_or("");
        } catch (const CredentialStoreError& error) {
          return std::unexpected(error);
        }
      });
  co_await platform::onMain();
  // If the reread fails too, what remains is unknown, so the copy and the switch stay untouched
  // and the newer error is the one reported.
  if (!reread) throw reread.error();
  auto copies = keys.peek();
  copies[AIProvider::zaiCodingPlan] = *reread;
  keys.set(std::move(copies));
  // The switch follows what is left: a remaining key gives on, an empty result gives off. The
  // original deletion error is thrown either way, after the state has been updated.
  storeEnabled(AIProvider::zaiCodingPlan, !reread->empty());
  normaliseDefaultModelsIfReady();
  throw removed.error();
}

platform::Task<void> AIProviderSettingsModel::deleteBuiltIn(AIProvider provider) {
  auto account = keychainAccount(provider);
  if (!account) co_return;
  auto store = keychain_;
  const std::string name(*account);
  auto removed = co_await platform::onBackground([store, name] { return store->deleteItem(name); });
  co_await platform::onMain();
  // A refused deletion stops here, so the pane goes on showing a key that is still stored.
  if (!removed) throw removed.error();
  auto copies = keys.peek();
  copies[provider].clear();
  keys.set(std::move(copies));
  if (provider == AIProvider::openRouter) {
    // The list goes back to its single starting entry instead of becoming empty. The provider
    // still counts as unconfigured, because its key was cleared just above.
    openRouterModels.set({"openrouter:openrouter/auto"});
    defaults_->remove(settings::kOpenRouterAIModels);
    defaults_->remove(settings::kOpenRouterAIModel);
    defaults_->remove(settings::kOpenRouterAIToolCallingSupport);
    // The limits remembered for its models go with it: nothing of a deleted provider stays.
    defaults_->remove(settings::kOpenRouterAIModelMetadata);
  }
  if (provider == AIProvider::cloudflareWorkersAI) {
    defaults_->set(settings::kCloudflareWorkersAIAccountID, std::string());
    cloudflareModels.set({"cloudflare:google/gemini-3.7-flash"});
    defaults_->remove(settings::kCloudflareWorkersAIModels);
    defaults_->remove(settings::kCloudflareWorkersAIModel);
  }
  storeEnabled(provider, false);
  normaliseDefaultModelsIfReady();
}

platform::Task<void> AIProviderSettingsModel::saveCustom(
    std::optional<CustomOpenAIProviderConfiguration> edited,
    CustomOpenAIProviderConfiguration configuration, std::string key) {
  (void)edited;
  auto store = keychain_;
  const std::string account = CredentialAccount::customOpenAIAPIKey(configuration.id);
  // A server that needs no key, with none stored before, leaves the keyring alone: it works
  // where no keyring is available.
  const auto known = customKeys.peek().find(configuration.id);
  // Worked out before the first suspension, as the iterator could dangle once customKeys is
  // replaced. With an empty new key, a previously stored one still leads to a write, so clearing
  // the field reaches the credential store; with none stored, the write is skipped.
  const bool hadKey = known != customKeys.peek().end() && !known->second.empty();
  if (!key.empty() || hadKey) {
    auto written = co_await platform::onBackground(
        [store, key, account] { return store->setString(key, account); });
    co_await platform::onMain();
    if (!written) throw written.error();
  }
  // Read after the credential write, so changes made to the list during the wait are kept.
  auto list = customProviders.peek();
  // Removing by id before appending serves new and edited servers alike and keeps ids unique. The
  // saved server ends up last: saving b in a, b, c gives a, c, b.
  std::erase_if(list, [&](const auto& entry) { return entry.id == configuration.id; });
  list.push_back(configuration);
  auto keysCopy = customKeys.peek();
  keysCopy[configuration.id] = key;
  customProviders.set(list);
  customKeys.set(std::move(keysCopy));
  saveCustomOpenAIProviders(list, *defaults_);
  normaliseDefaultModelsIfReady();
}

platform::Task<void> AIProviderSettingsModel::deleteCustom(
    std::optional<CustomOpenAIProviderConfiguration> edited) {
  // A new server that was never saved has nothing to delete.
  if (!edited) co_return;
  auto store = keychain_;
  const std::string account = CredentialAccount::customOpenAIAPIKey(edited->id);
  auto removed =
      co_await platform::onBackground([store, account] { return store->deleteItem(account); });
  co_await platform::onMain();
  // The configuration is removed only after its key is gone. If the deletion fails the server
  // stays listed, so the user can try again and no key is left without an entry.
  if (!removed) throw removed.error();
  auto list = customProviders.peek();
  std::erase_if(list, [&](const auto& entry) { return entry.id == edited->id; });
  auto keysCopy = customKeys.peek();
  keysCopy.erase(edited->id);
  customProviders.set(list);
  customKeys.set(std::move(keysCopy));
  saveCustomOpenAIProviders(list, *defaults_);
  normaliseDefaultModelsIfReady();
}

// Describes to the model selection which providers can be used at present, from the in-memory
// copies and without another credential read.
AIProviderAvailability AIProviderSettingsModel::availability() const {
  AIProviderAvailability availability{defaults_, nullptr, keychain_};
  const auto& errors = snapshot.peek().errors;
  // A recorded read error overrules the copy, so a provider is not reported as ready while its
  // stored key is in doubt.
  auto ready = [&](AIProvider provider) {
    return isConfigured(provider) && !errors.contains(provider);
  };
  availability.openAIConfigured = ready(AIProvider::openAIAPI);
  availability.googleConfigured = ready(AIProvider::googleAPI);
  availability.cloudflareConfigured = ready(AIProvider::cloudflareWorkersAI);
  availability.openRouterConfigured = ready(AIProvider::openRouter);
  availability.zaiCodingPlanConfigured = ready(AIProvider::zaiCodingPlan);
  availability.deepseekConfigured = ready(AIProvider::deepseek);
  availability.openCodeConfigured = ready(AIProvider::opencode);
  availability.openRouterModels = openRouterModels.peek();
  availability.cloudflareModels = cloudflareModels.peek();
  availability.chatGPTSignedIn = isChatGPTSignedIn() && !errors.contains(AIProvider::codex);
  availability.xaiSignedIn = isXAISignedIn() && !errors.contains(AIProvider::xaiAccount);
  // An installed Antigravity agent is represented by the gemini provider, the same one its switch
  // uses; being signed in is passed on separately.
  availability.installedProviders = isAntigravityInstalled.peek()
                                        ? std::set<AIProvider>{AIProvider::gemini}
                                        : std::set<AIProvider>{};
  availability.antigravitySignedIn = isAntigravitySignedIn.peek();
  return availability;
}

// Both conditions are needed: before the load the keys look empty, and during the Antigravity
// check the agent may look absent. Normalising then could replace a valid default model.
bool AIProviderSettingsModel::isReadyToNormalise() const {
  return credentialLoadState.peek() == CredentialLoadState::loaded &&
         !isCheckingAntigravityInstallation.peek();
}

// Can be called after any change. When the state is not ready the call is dropped, not queued, so
// whatever completes the state has to call it again, as applyCredentialSnapshot does.
void AIProviderSettingsModel::normaliseDefaultModelsIfReady() {
  if (!isReadyToNormalise()) return;
  applyDefaultModelSelections(availability(), *defaults_);
}

}  // namespace ondrel
