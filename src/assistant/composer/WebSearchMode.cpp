/*
 * Decides which external service the extension search uses, caches that choice and words the
 * web-search control. The setup object resolves the service and its key together at the first ask;
 * the configuration notification drops the cached choice and raises the revision, so the next ask
 * reads settings and credentials again. The text functions keep no state: they work from the mode
 * and a WebSearchAvailability that the caller has filled in.
 */
#include "assistant/composer/WebSearchMode.h"

#include "platform/Localization.h"
#include "platform/TextTrimming.h"

namespace ondrel {
namespace {

// Three things count as no key: a read that gives no result, a result without a value, and a value
// that is blank. The order matters, since each test allows the next dereference.
bool hasStoredKey(const CredentialStoring& credentials, std::string_view account) {
  auto stored = credentials.readString(account);
  return stored && stored->has_value() && !platform::isBlank(**stored);
}

std::string keyed(std::string_view key, std::string_view english) {
  return platform::localized(key, english);
}

}  // namespace

// A stored setting wins even when its service has no key. A value that names no known service
// falls through to the key test, which looks at the Brave key alone: with just a Jina key stored
// the answer is none.
ExternalWebSearchProvider resolvedExternalWebSearchProvider(const platform::UserDefaults& defaults,
                                                            const CredentialStoring& credentials) {
  if (auto stored = defaults.stringValue(settings::kExternalWebSearchProvider)) {
    if (auto provider = externalWebSearchProviderFromRawValue(*stored)) return *provider;
  }
  return hasStoredKey(credentials, CredentialAccount::kBraveSearchAPIKey)
             ? ExternalWebSearchProvider::brave
             : ExternalWebSearchProvider::none;
}

std::shared_ptr<ExternalWebSearchSetup> ExternalWebSearchSetup::create(
    std::shared_ptr<platform::UserDefaults> defaults,
    std::shared_ptr<const CredentialStoring> credentials) {
  // The constructor is private, out of reach for make_shared, hence the plain new.
  auto setup = std::shared_ptr<ExternalWebSearchSetup>(
      new ExternalWebSearchSetup(std::move(defaults), std::move(credentials)));
  // The observer's closure is held through observer_, inside the object itself, so it takes a weak
  // pointer and does not keep the object alive.
  std::weak_ptr<ExternalWebSearchSetup> weak = setup;
  setup->observer_ = platform::NotificationCenter::defaultCenter()->addObserver(
      notifications::kWebSearchConfigurationChanged, [weak](const auto&) {
        auto self = weak.lock();
        if (!self) return;
        // Cleared before the revision changes, so whoever reads again because of the new revision
        // does not get the old service.
        self->provider_.reset();  // read again at the next ask
        self->revision.set(self->revision.peek() + 1);
      });
  return setup;
}

ExternalWebSearchSetup::ExternalWebSearchSetup(std::shared_ptr<platform::UserDefaults> defaults,
                                               std::shared_ptr<const CredentialStoring> credentials)
    : defaults_(std::move(defaults)), credentials_(std::move(credentials)) {}

// Fills provider_ and isConfigured_ in one go, so the two always belong to the same reading. With
// the setting on Jina and no Jina key stored, the provider is jina and isConfigured_ is false.
void ExternalWebSearchSetup::resolve() {
  if (provider_) return;
  provider_ = resolvedExternalWebSearchProvider(*defaults_, *credentials_);
  switch (*provider_) {
    case ExternalWebSearchProvider::none:
      isConfigured_ = false;
      break;
    case ExternalWebSearchProvider::brave:
      isConfigured_ = hasStoredKey(*credentials_, CredentialAccount::kBraveSearchAPIKey);
      break;
    case ExternalWebSearchProvider::jina:
      isConfigured_ = hasStoredKey(*credentials_, CredentialAccount::kJinaSearchAPIKey);
      break;
  }
}

ExternalWebSearchProvider ExternalWebSearchSetup::provider() {
  // The value is not needed; reading the revision is what ties the asking view to later changes.
  revision.get();
  resolve();
  return *provider_;
}

bool ExternalWebSearchSetup::isConfigured() {
  revision.get();
  resolve();
  return isConfigured_;
}

// Native search chosen but unavailable counts like the extension being chosen, since the extension
// would then run. Native search that is available needs no setup, whatever the external service's
// state.
bool WebSearchAvailability::needsSetup(AIWebSearchMode mode) const {
  return hasProvider && mode != AIWebSearchMode::off && !isExternalWebSearchConfigured &&
         (!nativeSearchAvailable || backend == AIWebSearchBackend::ondrelExtension);
}

std::string webSearchModeTitle(AIWebSearchMode mode) {
  switch (mode) {
    case AIWebSearchMode::off:
      return keyed("assistant.web_search.mode.off", "Off");
    case AIWebSearchMode::autoMode:
      return keyed("assistant.web_search.mode.auto", "Auto");
    case AIWebSearchMode::on:
      return keyed("assistant.web_search.mode.search", "Search");
  }
  return {};
}

std::string webSearchBackendTitle(const WebSearchAvailability& availability) {
  return availability.usesNativeSearch()
             ? keyed("assistant.web_search.backend.native", "Native Search")
             : keyed("assistant.web_search.backend.extension", "Extension Search");
}

std::string webSearchHelpText(AIWebSearchMode mode, const WebSearchAvailability& availability) {
  if (availability.needsSetup(mode)) return platform::localized("Set up web search in Settings");
  // The sentence is put together first and passed as the English text of one key, for example "Web
  // search: Auto, using Native Search."
  std::string text = "Web search: " + webSearchModeTitle(mode) + ", using " +
                     webSearchBackendTitle(availability) + ".";
  if (availability.usesNativeSearch()) {
    return keyed("assistant.web_search.help.native_selection",
                 text + " Provider search may incur additional charges.");
  }
  return keyed("assistant.web_search.help.selection", text);
}

// An absent provider, and one without a case here such as openAIAPI, gets the general label "AI
// provider".
std::string nativeSearchDetail(std::optional<AIProvider> provider) {
  std::string label;
  switch (provider.value_or(AIProvider::openAIAPI)) {
    case AIProvider::codex:
      label = "Codex";
      break;
    case AIProvider::xaiAccount:
      label = "Grok";
      break;
    case AIProvider::gemini:
      label = "Antigravity";
      break;
    case AIProvider::googleAPI:
      label = "Gemini";
      break;
    case AIProvider::openRouter:
      label = "OpenRouter";
      break;
    case AIProvider::deepseek:
      label = "DeepSeek";
      break;
    default:
      label = platform::localized("AI provider");
      break;
  }
  if (!provider) label = platform::localized("AI provider");
  return keyed("assistant.web_search.backend.native_provider_detail",
               "Provided by " + label + " \u00B7 May incur charges");
}

// The fallback sentence does not name the service. It is also chosen when there is no provider at
// all, because usesNativeSearch is false then too.
std::string extensionSearchDetail(const WebSearchAvailability& availability,
                                  ExternalWebSearchProvider service) {
  if (availability.backend == AIWebSearchBackend::providerNative &&
      !availability.usesNativeSearch()) {
    return keyed("assistant.web_search.fallback.native_unavailable",
                 "This provider or model uses Extension Search because native search is "
                 "unavailable.");
  }
  return keyed("assistant.web_search.backend.extension_detail", "Provided by " + title(service));
}

}  // namespace ondrel
