// The setup sheet's state: its derived checks, Verify and Fetch Models, and Save / Delete through
// the pane's actions.
#include <unicode/unistr.h>

#include <algorithm>

#include "ai/core/models/AIModelIdentifier.h"
#include "ai/providers/cloudflare/CloudflareWorkersAIService.h"
#include "ai/providers/deepseek/DeepSeekAIService.h"
#include "ai/providers/google/GoogleAIService.h"
#include "ai/providers/openai/OpenAIAPIService.h"
#include "ai/providers/openai/OpenAIProviders.h"
#include "ai/providers/opencode/OpenCodeAIService.h"
#include "ai/providers/openrouter/OpenRouterAIService.h"
#include "platform/Crypto.h"
#include "platform/HttpClient.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "settings/APIProviderSetupSheet.h"

namespace ondrel {

namespace {

using platform::trimmed;

// Case folding through ICU makes comparisons ignore case beyond ASCII too: "Straße" and "STRASSE"
// both fold to "strasse". Fold both sides, since folded text matches only folded text.
icu::UnicodeString folded(std::string_view text) {
  auto value = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  value.foldCase();
  return value;
}

// The user information of a URL ("user:password@host"): a key or password there would be stored
// in the clear with the endpoint and sent to wherever the URL leads.
bool hasUserInformation(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return false;
  auto authority = url.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  return authority.find('@') != std::string_view::npos;
}

// These are the providers whose models the user picks. They are the ones that can fetch a list,
// and canSave asks them for at least one selected model.
bool usesModels(AIProvider provider) {
  return provider == AIProvider::customOpenAI || provider == AIProvider::openRouter ||
         provider == AIProvider::cloudflareWorkersAI;
}

// The override lives in a function-local static, so one value is shared by the whole process and
// is created on first use, whatever the order in which other globals are initialised.
std::optional<APIProviderServiceEndpoints>& overriddenEndpoints() {
  static std::optional<APIProviderServiceEndpoints> endpoints;
  return endpoints;
}

// Each entry trimmed and given the prefix unless it has it; blank ones and later repeats dropped.
std::vector<std::string> prefixedModelIDs(const std::vector<std::string>& entries,
                                          std::string_view prefix) {
  std::vector<std::string> ids;
  for (const auto& entry : entries) {
    std::string text = trimmed(entry);
    if (text.empty()) continue;
    // The prefix goes on before the check for repeats, so both spellings of one model meet. With
    // "openrouter:", the entries " a/b ", "openrouter:a/b" and "" give the single ID
    // "openrouter:a/b".
    if (!text.starts_with(prefix)) text = std::string(prefix) + text;
    if (std::ranges::find(ids, text) == ids.end()) ids.push_back(std::move(text));
  }
  return ids;
}

}  // namespace

// currentRequest copies this result into each request, so a changed override affects the next
// Verify or Fetch and leaves a running one on its old endpoints.
APIProviderServiceEndpoints APIProviderServiceEndpoints::current() {
  if (auto endpoints = overriddenEndpoints()) return *endpoints;
  return {std::string(kPublicOpenAIAPIBaseURL),
          GoogleAIService::defaultBaseURL(),
          OpenRouterEndpoints::build(),
          DeepSeekAIService::defaultBaseURL(),
          CloudflareWorkersAIService::defaultBaseURL(),
          ZAICodingPlanEndpoints::build(),
          OpenCodeAIService::defaultBaseURL()};
}

// Passing nullopt removes the override and brings back the built-in endpoints.
void APIProviderServiceEndpoints::override(std::optional<APIProviderServiceEndpoints> endpoints) {
  overriddenEndpoints() = std::move(endpoints);
}

// Keeps the models whose display name or API model name contains the query, ignoring case and
// leaving their order as it was. A blank query returns the whole list.
std::vector<APIProviderModelOption> visibleModelOptions(
    const std::vector<APIProviderModelOption>& models, std::string_view query) {
  const std::string text = trimmed(query);
  if (text.empty()) return models;
  const auto needle = folded(text);
  std::vector<APIProviderModelOption> visible;
  for (const auto& model : models) {
    if (folded(model.displayName).indexOf(needle) >= 0 ||
        folded(apiModelName(model.modelID)).indexOf(needle) >= 0)
      visible.push_back(model);
  }
  return visible;
}

// Members are initialised in the order the class declares them, and customProviderID_ reads
// initial_, so initial_ must stay declared before it. A new custom provider gets its UUID once
// here. Model IDs built later embed that value and save() passes the same one, so it must not
// change during the model's life.
APIProviderSetupModel::APIProviderSetupModel(AIProvider initialProvider,
                                             APIProviderSetupInitialValues initialValues,
                                             bool isEditing,
                                             std::set<AIProvider> configuredProviders,
                                             APIProviderSetupActions actions)
    : initialProvider_(initialProvider),
      initial_(std::move(initialValues)),
      isEditing_(isEditing),
      configuredProviders_(std::move(configuredProviders)),
      actions_(std::move(actions)),
      customProviderID_(initial_.customOpenAIProviderID.value_or(platform::uuidV4String())) {
  // When adding, the requested provider may already be configured and so not on offer; the first
  // offered one then takes its place. When editing, the offer is the initial provider itself, so
  // it stays.
  AIProvider provider = initialProvider_;
  const auto offered = offeredProviders();
  if (std::ranges::find(offered, provider) == offered.end() && !offered.empty())
    provider = offered.front();
  selectedProvider.set(provider);
  customName.set(initial_.customOpenAIProviderName);
  customBaseURL.set(initial_.customOpenAIBaseURL);
  customKey.set(initial_.customOpenAIAPIKey);
  accountID.set(initial_.cloudflareAccountID);
  apiToken.set(initial_.cloudflareAPIToken);
  zaiRegion.set(initial_.zaiCodingPlanRegion);
  openCodePlan.set(initial_.openCodePlan);
  // Key and models are loaded for the provider settled above, which may differ from
  // initialProvider_.
  apiKey.set(initialKey(provider));
  const auto ids = initialModelIDs(provider);
  selectedModels.set({ids.begin(), ids.end()});
  // Must come after the fields are filled: it compares them with the saved values, and blank
  // fields would make an untouched saved credential look changed.
  resetVerification();
}

// The running tasks hold just a weak pointer to the model, so they do not keep it alive. They are
// cancelled here so that they do not go on working for nobody.
APIProviderSetupModel::~APIProviderSetupModel() { close(); }

// A built-in provider can be set up once and leaves the list when configured. The custom kind is
// added without that check, so several can exist. The result therefore has at least one entry, and
// its first is the constructor's fallback.
std::vector<AIProvider> APIProviderSetupModel::offeredProviders() const {
  if (isEditing_) return {initialProvider_};
  std::vector<AIProvider> offered;
  for (AIProvider provider : {AIProvider::openAIAPI, AIProvider::googleAPI, AIProvider::openRouter,
                              AIProvider::zaiCodingPlan, AIProvider::deepseek, AIProvider::opencode,
                              AIProvider::cloudflareWorkersAI}) {
    if (!configuredProviders_.contains(provider)) offered.push_back(provider);
  }
  offered.push_back(AIProvider::customOpenAI);
  return offered;
}

// Custom and Cloudflare providers fall to the default because their credentials sit in fields of
// their own (customKey, apiToken), not in apiKey.
std::string APIProviderSetupModel::initialKey(AIProvider provider) const {
  switch (provider) {
    case AIProvider::openAIAPI:
      return initial_.openAIAPIKey;
    case AIProvider::googleAPI:
      return initial_.googleAPIKey;
    case AIProvider::openRouter:
      return initial_.openRouterAPIKey;
    case AIProvider::deepseek:
      return initial_.deepseekAPIKey;
    case AIProvider::zaiCodingPlan:
      return initial_.zaiCodingPlanAPIKey;
    case AIProvider::opencode:
      return initial_.openCodeAPIKey;
    default:
      return "";
  }
}

std::vector<std::string> APIProviderSetupModel::initialModelIDs(AIProvider provider) const {
  std::vector<std::string> ids;
  if (provider == AIProvider::openRouter) {
    ids = prefixedModelIDs(initial_.openRouterModels, "openrouter:");
  } else if (provider == AIProvider::cloudflareWorkersAI) {
    ids = prefixedModelIDs(initial_.cloudflareModels, "cloudflare:");
  } else if (provider == AIProvider::customOpenAI) {
    // An entry that already carries this provider's prefix is kept as it is. Any other is reduced
    // by customModelName and rebuilt with customProviderID_. Repeats are not dropped in this
    // branch; both callers put the result in a set, which does that.
    const std::string prefix = "custom-openai:" + customProviderID_ + ":";
    for (const auto& entry : initial_.customOpenAIModels) {
      const std::string text = trimmed(entry);
      if (text.empty()) continue;
      ids.push_back(text.starts_with(prefix)
                        ? text
                        : customOpenAIModelID(customModelName(text), customProviderID_));
    }
  }
  std::erase_if(ids, [](const std::string& id) { return trimmed(id).empty(); });
  return ids;
}

void APIProviderSetupModel::selectProvider(AIProvider provider) {
  // Choosing the current provider again must change nothing, or the key and models entered so far
  // would be replaced by the initial ones.
  if (provider == selectedProvider.peek()) return;
  selectedProvider.set(provider);
  // When adding, this gives idle whatever the fields hold, so it can run before they are refilled.
  // The custom and Cloudflare fields are left alone below, so text typed there survives a switch
  // to another provider and back; apiKey is shared between providers and has to be reloaded.
  resetVerification();
  cancelFetch();
  const auto ids = initialModelIDs(provider);
  selectedModels.set({ids.begin(), ids.end()});
  apiKey.set(initialKey(provider));
  if (provider == AIProvider::zaiCodingPlan) zaiRegion.set(initial_.zaiCodingPlanRegion);
  if (provider == AIProvider::opencode) openCodePlan.set(initial_.openCodePlan);
}

// In this and the following setters the value is stored first and the verification reset second,
// because the reset compares the field with the saved credential.
void APIProviderSetupModel::setAPIKey(std::string text) {
  apiKey.set(std::move(text));
  resetVerification();
}
void APIProviderSetupModel::setCustomName(std::string text) {
  customName.set(std::move(text));
  resetVerification();
}
void APIProviderSetupModel::setCustomBaseURL(std::string text) {
  customBaseURL.set(std::move(text));
  resetVerification();
  // A running fetch was started with the old address. Without the cancel, its models could arrive
  // and be offered for the new one. The same holds for the key in setCustomKey.
  cancelFetch();
}
void APIProviderSetupModel::setCustomKey(std::string text) {
  customKey.set(std::move(text));
  resetVerification();
  cancelFetch();
}
void APIProviderSetupModel::setAccountID(std::string text) {
  accountID.set(std::move(text));
  resetVerification();
}
void APIProviderSetupModel::setAPIToken(std::string text) {
  apiToken.set(std::move(text));
  resetVerification();
}
void APIProviderSetupModel::setZAIRegion(ZAICodingPlanRegion region) {
  // Picking the same region again returns early and so keeps a verification already earned.
  // setOpenCodePlan does likewise.
  if (region == zaiRegion.peek()) return;
  zaiRegion.set(region);
  resetVerification();
}
void APIProviderSetupModel::setOpenCodePlan(OpenCodePlan plan) {
  if (plan == openCodePlan.peek()) return;
  openCodePlan.set(plan);
  resetVerification();
}

std::optional<APIKeyAcquisitionSource> APIProviderSetupModel::keySource() const {
  switch (selectedProvider.get()) {
    case AIProvider::openAIAPI:
      return APIKeyAcquisitionSource::openAI;
    case AIProvider::googleAPI:
      return APIKeyAcquisitionSource::googleAIStudio;
    case AIProvider::openRouter:
      return APIKeyAcquisitionSource::openRouter;
    case AIProvider::cloudflareWorkersAI:
      return APIKeyAcquisitionSource::cloudflare;
    case AIProvider::zaiCodingPlan:
      // The region picks the key page as well as the endpoint, so the source has to follow
      // zaiRegion.
      return zaiRegion.get() == ZAICodingPlanRegion::china ? APIKeyAcquisitionSource::zaiChina
                                                           : APIKeyAcquisitionSource::zaiGlobal;
    case AIProvider::deepseek:
      return APIKeyAcquisitionSource::deepSeek;
    case AIProvider::opencode:
      return APIKeyAcquisitionSource::openCode;
    default:
      return std::nullopt;
  }
}

// No message means either a usable URL or an empty field, so that an untouched field shows no
// error. Callers that need a URL must therefore test for empty text themselves, as canVerify and
// canFetchModels do. User information is tested first so that it gets its own message.
std::optional<std::string> APIProviderSetupModel::baseURLMessage() const {
  const std::string url = trimmed(customBaseURL.get());
  if (url.empty()) return std::nullopt;
  if (hasUserInformation(url))
    return platform::localized("Enter the URL without a user name or password.");
  if (!CustomOpenAIService::isValidBaseURL(url))
    return platform::localized("Enter a valid HTTPS or local HTTP URL.");
  return std::nullopt;
}

bool APIProviderSetupModel::usesUnencryptedHTTP() const {
  const std::string url = trimmed(customBaseURL.get());
  if (baseURLMessage() || url.empty()) return false;
  return url.size() >= 5 && folded(url.substr(0, 5)) == folded("http:");
}

bool APIProviderSetupModel::isProviderNameTaken() const {
  const std::string name = trimmed(customName.get());
  if (name.empty()) return false;
  // Any match counts, so the list handed in must leave out the name of the provider being edited;
  // otherwise its own unchanged name would count as taken and block saving.
  return std::ranges::any_of(initial_.customOpenAIProviderNames, [&](const std::string& other) {
    return folded(trimmed(other)) == folded(name);
  });
}

// For a custom provider the address alone is enough, because its key is optional. Cloudflare needs
// both account and token.
bool APIProviderSetupModel::hasSavedCredential() const {
  const AIProvider provider = selectedProvider.get();
  if (provider == AIProvider::customOpenAI) return !trimmed(initial_.customOpenAIBaseURL).empty();
  if (provider == AIProvider::cloudflareWorkersAI)
    return !trimmed(initial_.cloudflareAccountID).empty() &&
           !trimmed(initial_.cloudflareAPIToken).empty();
  return !trimmed(initialKey(provider)).empty();
}

// Both sides are trimmed, as save() trims too, so a stray space around a saved key does not count
// as a change and costs no new verification.
bool APIProviderSetupModel::credentialsChanged() const {
  const AIProvider provider = selectedProvider.get();
  if (provider == AIProvider::customOpenAI) {
    return trimmed(customBaseURL.get()) != trimmed(initial_.customOpenAIBaseURL) ||
           trimmed(customKey.get()) != trimmed(initial_.customOpenAIAPIKey);
  }
  if (provider == AIProvider::cloudflareWorkersAI) {
    return trimmed(accountID.get()) != trimmed(initial_.cloudflareAccountID) ||
           trimmed(apiToken.get()) != trimmed(initial_.cloudflareAPIToken);
  }
  if (provider == AIProvider::opencode && openCodePlan.get() != initial_.openCodePlan) return true;
  // The regions are separate endpoints: a key trusted on one is not trusted on the other.
  if (provider == AIProvider::zaiCodingPlan && zaiRegion.get() != initial_.zaiCodingPlanRegion)
    return true;
  return trimmed(apiKey.get()) != trimmed(initialKey(provider));
}

// False while a check is running, which makes a second start a no-op. A custom provider needs a
// usable address but no key; an empty address has no message, hence the separate test for it.
bool APIProviderSetupModel::canVerify() const {
  if (verificationState.get().kind == VerificationState::Kind::verifying) return false;
  if (selectedProvider.get() == AIProvider::customOpenAI)
    return !baseURLMessage() && !trimmed(customBaseURL.get()).empty();
  if (selectedProvider.get() == AIProvider::cloudflareWorkersAI)
    return !trimmed(accountID.get()).empty() && !trimmed(apiToken.get()).empty();
  return !trimmed(apiKey.get()).empty();
}

bool APIProviderSetupModel::canFetchModels() const {
  const AIProvider provider = selectedProvider.get();
  if (!usesModels(provider) || modelFetchState.get().kind == ModelFetchState::Kind::fetching)
    return false;
  if (provider == AIProvider::openRouter) return !trimmed(apiKey.get()).empty();
  if (provider == AIProvider::cloudflareWorkersAI)
    return !trimmed(accountID.get()).empty() && !trimmed(apiToken.get()).empty();
  // Only the custom provider gets this far: usesModels has turned away the others, and OpenRouter
  // and Cloudflare have returned above.
  return !baseURLMessage() && !trimmed(customBaseURL.get()).empty();
}

bool APIProviderSetupModel::canSave() const {
  if (isBusy.get()) return false;
  const AIProvider provider = selectedProvider.get();
  if (provider == AIProvider::customOpenAI) {
    // A custom provider does not need a verified result here. canVerify stands in for the address
    // checks, and it also holds back saving while a verification is running.
    return canVerify() && !trimmed(customName.get()).empty() && !isProviderNameTaken() &&
           !selectedModels.get().empty();
  }
  // When editing, an unchanged saved credential is trusted even if a new check of it has just
  // failed. Model changes can thus still be saved, for instance while the network is down.
  const bool trusted = verificationState.get().kind == VerificationState::Kind::verified ||
                       (isEditing_ && hasSavedCredential() && !credentialsChanged());
  if (!trusted) return false;
  if (provider == AIProvider::openRouter || provider == AIProvider::cloudflareWorkersAI)
    return !selectedModels.get().empty();
  // Reached by the providers whose one credential is apiKey; Cloudflare, which leaves apiKey
  // empty, has returned above.
  return !trimmed(apiKey.get()).empty();
}

std::vector<std::string> APIProviderSetupModel::displayedSelectedModels() const {
  const auto& selected = selectedModels.get();
  // The provider's known models come first in their own order, then the whole selection, and the
  // loop drops what is unselected or already shown. With known b, a, c and selected {a, b, x}, the
  // joined list b, a, c, a, b, x gives b, a, x. save() passes on this same order.
  std::vector<std::string> ordered = modelIDs(selectedProvider.get());
  ordered.insert(ordered.end(), selected.begin(), selected.end());  // a set: already sorted
  std::vector<std::string> shown;
  for (const auto& id : ordered) {
    if (trimmed(id).empty() || !selected.contains(id)) continue;
    if (std::ranges::find(shown, id) == shown.end()) shown.push_back(id);
  }
  return shown;
}

std::string APIProviderSetupModel::selectedModelTitle(const std::string& modelID) const {
  // A name that came with the fetched list wins. The names below are worked out from the ID, for
  // models that were typed in or stored earlier and are not in that list.
  for (const auto& option : fetchedModelOptions.get())
    if (option.modelID == modelID) return option.displayName;
  if (selectedProvider.get() == AIProvider::openRouter)
    return modelDisplayName(openRouterModelName(modelID));
  if (selectedProvider.get() == AIProvider::cloudflareWorkersAI)
    return CloudflareWorkersAIService::displayName(modelID);
  return modelDisplayName(modelID);
}

// Blank input gives an empty string, which addCustomModel takes as nothing to add. A custom ID
// includes customProviderID_, so the same model name under two custom providers gives two
// different IDs.
std::string APIProviderSetupModel::modelIDForInput(std::string_view text) const {
  const std::string value = trimmed(text);
  if (value.empty()) return "";
  switch (selectedProvider.peek()) {
    case AIProvider::openRouter:
      return openRouterModelName(value);
    case AIProvider::cloudflareWorkersAI:
      return cloudflareModelName(value);
    case AIProvider::customOpenAI:
      return customOpenAIModelID(value, customProviderID_);
    default:
      return value;
  }
}

void APIProviderSetupModel::resetVerification() {
  if (verificationTask_) verificationTask_->cancel();
  verificationTask_.reset();
  // Returns to verified without a request when the saved credential is back in place. Editing a
  // provider saved with "k1", typing "k2" gives idle, and restoring "k1" gives verified again.
  // When adding there is no saved credential to trust, so the result is idle.
  const bool trusted = isEditing_ && hasSavedCredential() && !credentialsChanged();
  verificationState.set(
      {trusted ? VerificationState::Kind::verified : VerificationState::Kind::idle, ""});
}

// Drops the running fetch and its status. fetchedModelOptions is kept, so titles taken from an
// earlier list still show.
void APIProviderSetupModel::cancelFetch() {
  if (modelFetchTask_) modelFetchTask_->cancel();
  modelFetchTask_.reset();
  modelFetchState.set({});
}

APIProviderSetupModel::Request APIProviderSetupModel::currentRequest() const {
  // The texts exactly as Save would store them.
  const AIProvider provider = selectedProvider.peek();
  // The values are matched to Request by position, and several neighbours are strings, so a
  // swapped pair would still compile. Keep this order in step with the struct. Everything is
  // copied, so later typing does not alter a request under way.
  return {provider,
          trimmed(provider == AIProvider::customOpenAI ? customKey.peek() : apiKey.peek()),
          trimmed(customBaseURL.peek()),
          customProviderID_,
          trimmed(accountID.peek()),
          trimmed(apiToken.peek()),
          zaiRegion.peek(),
          openCodePlan.peek(),
          APIProviderServiceEndpoints::current()};
}

void APIProviderSetupModel::startVerification() {
  if (!canVerify()) return;
  if (verificationTask_) verificationTask_->cancel();
  verificationTask_.reset();
  verificationState.set({VerificationState::Kind::verifying, ""});
  // The task must not own the model, or a slow request would keep a closed sheet's state alive.
  // This needs the model to be held by a shared_ptr: otherwise weak_from_this gives an empty
  // pointer, lock() fails and the result is dropped.
  std::weak_ptr<APIProviderSetupModel> weak = weak_from_this();
  // The captures live in the lambda object and not in the coroutine's frame, so that object has to
  // last until the task ends. The body uses the copied request instead of live fields.
  auto task = platform::spawnOnMain([weak, request = currentRequest()]() -> platform::Task<void> {
    std::exception_ptr failure;
    try {
      auto session = platform::HttpClient::shared();
      const auto& at = request.endpoints;
      const std::string& key = request.key;
      // Success means that the call returns without throwing. The custom provider is checked by
      // fetching its model list, whose content is ignored here, and a blank key is passed as no
      // key at all.
      switch (request.provider) {
        case AIProvider::customOpenAI:
          co_await CustomOpenAIService::fetchModels(
              request.baseURL, key.empty() ? std::nullopt : std::optional(key), request.id);
          break;
        case AIProvider::openAIAPI:
          co_await OpenAIAPIService::verifyAPIKey(key, session, at.openAI);
          break;
        case AIProvider::googleAPI:
          co_await GoogleAIService::verifyAPIKey(key, session, at.google);
          break;
        case AIProvider::deepseek:
          co_await DeepSeekAIService::verifyAPIKey(key, session, at.deepseek);
          break;
        case AIProvider::openRouter:
          co_await OpenRouterAIService::verifyAPIKey(key, session, at.openRouter);
          break;
        case AIProvider::cloudflareWorkersAI:
          co_await CloudflareWorkersAIService::verifyAPIToken(request.accountID, request.token,
                                                              session, at.cloudflare);
          break;
        case AIProvider::zaiCodingPlan:
          co_await ZAICodingPlanAIService::verifyAPIKey(key, request.region, session, at.zai);
          break;
        case AIProvider::opencode:
          co_await OpenCodeAIService::verifyAPIKey(key, request.plan, session, at.openCode);
          break;
        default:
          break;
      }
    } catch (...) {
      // The error is kept for later because co_await is not allowed inside a catch block, and the
      // cancellation check below has to await.
      failure = std::current_exception();
    }
    // Whoever cancelled this run has already set the state or started a newer run, so a late
    // result must not overwrite it. The model is locked after this last suspension, so it stays
    // alive through the updates.
    if (co_await platform::isCancelled()) co_return;
    auto self = weak.lock();
    if (!self) co_return;
    if (failure && platform::isCancellation(failure)) co_return;
    self->verificationState.set(
        failure ? VerificationState{VerificationState::Kind::failed, failureMessage(failure)}
                : VerificationState{VerificationState::Kind::verified, ""});
    self->verificationTask_.reset();
  });
  verificationTask_ = task;
}

// OpenRouter's list also tells which models call tools and their limits; the assistant reads
// those from the settings.
platform::Task<std::vector<APIProviderModelOption>> APIProviderSetupModel::fetchOptions(
    Request request, std::shared_ptr<platform::UserDefaults> defaults) {
  // Works on its own copies of the arguments and touches no member of the model, so it can go on
  // after the sheet is gone.
  std::vector<APIProviderModelOption> options;
  auto session = platform::HttpClient::shared();
  if (request.provider == AIProvider::customOpenAI) {
    co_return co_await CustomOpenAIService::fetchModels(
        request.baseURL, request.key.empty() ? std::nullopt : std::optional(request.key),
        request.id);
  }
  if (request.provider == AIProvider::cloudflareWorkersAI) {
    auto fetched = co_await CloudflareWorkersAIService::fetchModels(
        request.accountID, request.token, session, request.endpoints.cloudflare);
    for (const auto& option : fetched) options.push_back({option.modelID, option.displayName});
    co_return options;
  }
  auto fetched = co_await OpenRouterAIService::fetchModels(request.key, session,
                                                           request.endpoints.openRouter.apiBaseURL);
  // Checked before the settings are written, so a cancelled fetch saves nothing. The empty list
  // returned is not shown, because startModelFetch checks for cancellation as well.
  if (co_await platform::isCancelled()) co_return options;
  if (defaults) {
    std::vector<std::pair<std::string, bool>> flags;
    std::vector<std::pair<std::string, AIModelCatalogMetadata>> limits;
    for (const auto& option : fetched) {
      // A model with unknown tool support gets no flag, which keeps "unknown" apart from "no".
      // Three models with yes, no and unknown give two flags but three limits.
      if (option.supportsToolCalling)
        flags.emplace_back(option.modelID, *option.supportsToolCalling);
      limits.emplace_back(option.modelID, option.metadata);
    }
    // The settings are written on the main thread, and the coroutine may have resumed elsewhere
    // after the network call.
    co_await platform::onMain();
    saveOpenRouterToolCallingSupport(flags, *defaults);
    saveOpenRouterModelMetadata(limits, *defaults);
  }
  for (const auto& option : fetched) options.push_back({option.modelID, option.displayName});
  co_return options;
}

void APIProviderSetupModel::startModelFetch() {
  // Also turns away a second start while a fetch is running, since canFetchModels is false in that
  // state.
  if (!canFetchModels()) return;
  if (modelFetchTask_) modelFetchTask_->cancel();
  modelFetchTask_.reset();
  modelFetchState.set({ModelFetchState::Kind::fetching, 0, ""});
  std::weak_ptr<APIProviderSetupModel> weak = weak_from_this();
  auto task = platform::spawnOnMain(
      [weak, request = currentRequest(), defaults = catalogueDefaults]() -> platform::Task<void> {
        std::exception_ptr failure;
        std::vector<APIProviderModelOption> options;
        try {
          options = co_await fetchOptions(request, defaults);
        } catch (...) {
          failure = std::current_exception();
        }
        if (co_await platform::isCancelled()) co_return;
        // As in startVerification, the cancellation check comes first and the lock after the last
        // suspension, so a dropped fetch neither changes the state nor opens the picker.
        auto self = weak.lock();
        if (!self) co_return;
        if (failure && platform::isCancellation(failure)) co_return;
        self->modelFetchTask_.reset();
        if (failure) {
          self->modelFetchState.set({ModelFetchState::Kind::failed, 0, failureMessage(failure)});
          co_return;
        }
        // Counted before the move on the next line, which leaves options without its content.
        const auto count = static_cast<long long>(options.size());
        self->fetchedModelOptions.set(std::move(options));
        self->modelFetchState.set({ModelFetchState::Kind::fetched, count, ""});
        // The picker is opened last, when the list and the count it may show are already in place.
        self->isFetchedModelPickerPresented.set(true);
        if (self->onPresentPicker) self->onPresentPicker();
      });
  modelFetchTask_ = task;
}

void APIProviderSetupModel::addCustomModel() {
  const std::string id = modelIDForInput(customModel.peek());
  if (id.empty()) return;
  // The set is copied, changed and stored whole, so that the change passes through set(). Adding a
  // model that is already selected leaves the selection as it was.
  auto selected = selectedModels.peek();
  selected.insert(id);
  selectedModels.set(std::move(selected));
  customModel.set("");
  modelFetchState.set({});
}

void APIProviderSetupModel::removeModel(const std::string& modelID) {
  auto selected = selectedModels.peek();
  selected.erase(modelID);
  selectedModels.set(std::move(selected));
}

void APIProviderSetupModel::addFromPicker(const std::vector<std::string>& modelIDs) {
  auto selected = selectedModels.peek();
  selected.insert(modelIDs.begin(), modelIDs.end());
  selectedModels.set(std::move(selected));
  // The count is that of the models picked, not of those newly added: picking three of which one
  // was already selected reports 3, though the selection grows by two.
  modelFetchState.set(
      {ModelFetchState::Kind::fetched, static_cast<long long>(modelIDs.size()), ""});
}

// Runs one save or delete and turns its outcome into a bool plus an error message. action is taken
// by value so that it lives in this coroutine's frame until it finishes. Members are written after
// the await, so the caller must keep the model alive until then.
platform::Task<bool> APIProviderSetupModel::perform(std::function<platform::Task<void>()> action) {
  isBusy.set(true);
  std::exception_ptr failure;
  try {
    co_await action();
  } catch (...) {
    failure = std::current_exception();
  }
  // Cleared on success and failure alike; left set, it would make canSave refuse every later
  // attempt.
  isBusy.set(false);
  if (failure) {
    persistenceErrorMessage.set(failureMessage(failure));
    co_return false;
  }
  persistenceErrorMessage.set(std::nullopt);
  co_return true;
}

platform::Task<bool> APIProviderSetupModel::save() {
  // Checked again here, so a call that arrives while another action is busy or the fields are
  // incomplete does nothing and returns false.
  if (!canSave()) co_return false;
  const AIProvider provider = selectedProvider.peek();
  auto models = displayedSelectedModels();
  // The lambdas below capture copies of the actions and of the trimmed texts, so edits made while
  // the save is running do not reach it.
  auto actions = actions_;
  if (provider == AIProvider::customOpenAI) {
    co_return co_await perform(
        [actions, id = customProviderID_, name = trimmed(customName.peek()),
         url = trimmed(customBaseURL.peek()), key = trimmed(customKey.peek()),
         models] { return actions.saveCustomOpenAI(id, name, url, key, models); });
  }
  const std::string key = trimmed(apiKey.peek());
  // Each case passes just what its provider needs: Cloudflare has a token in place of the key, and
  // the Z.AI and OpenCode actions take a region or plan but no model list.
  switch (provider) {
    case AIProvider::cloudflareWorkersAI:
      co_return co_await perform(
          [actions, account = trimmed(accountID.peek()), token = trimmed(apiToken.peek()), models] {
            return actions.saveCloudflare(account, token, models);
          });
    case AIProvider::zaiCodingPlan:
      co_return co_await perform(
          [actions, region = zaiRegion.peek(), key] { return actions.saveZAI(region, key); });
    case AIProvider::opencode:
      co_return co_await perform(
          [actions, plan = openCodePlan.peek(), key] { return actions.saveOpenCode(plan, key); });
    default:
      co_return co_await perform(
          [actions, provider, key, models] { return actions.saveBuiltIn(provider, key, models); });
  }
}

platform::Task<bool> APIProviderSetupModel::remove() {
  const AIProvider provider = selectedProvider.peek();
  auto actions = actions_;
  // The custom action receives no ID, so the callback itself must know which provider it deletes.
  if (provider == AIProvider::customOpenAI)
    co_return co_await perform([actions] { return actions.deleteCustomOpenAI(); });
  co_return co_await perform([actions, provider] { return actions.deleteBuiltIn(provider); });
}

// May be called more than once, as the destructor calls it too: the handles are empty after the
// first time. A save or delete in progress is not tracked here and runs on.
void APIProviderSetupModel::close() {
  if (verificationTask_) verificationTask_->cancel();
  if (modelFetchTask_) modelFetchTask_->cancel();
  verificationTask_.reset();
  modelFetchTask_.reset();
}

}  // namespace ondrel
