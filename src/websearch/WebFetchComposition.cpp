/*
 * Builds the page fetchers and their caches once, then picks one cache for each turn. The first
 * call of sharedWebFetchCaches creates the fetchers and hands them to WebFetchCaches::over.
 * resolvedExternalWebFetchProvider turns settings and credentials into a reader, and
 * externalWebFetchAdapter combines that reader with the turn's provider and search mode.
 */
#include "websearch/WebFetchComposition.h"

#include "platform/HttpClient.h"
#include "web/OndrelWebFetchService.h"
#include "websearch/DeepSeekWebTools.h"
#include "websearch/JinaReaderService.h"

namespace ondrel {

WebFetchCaches WebFetchCaches::over(std::shared_ptr<WebFetchProviding> builtInService,
                                    std::shared_ptr<WebFetchProviding> jinaReader,
                                    std::shared_ptr<WebFetchProviding> deepSeekFetch) {
  // The values fill the struct's fields in declaration order; all four have the same type, so a
  // swapped pair would still compile. Each cache sits outside its fallback pair, so a page Jina
  // Reader supplies after a DeepSeek failure is stored under the pair.
  return {std::make_shared<WebFetchCache>(builtInService),
          std::make_shared<WebFetchCache>(jinaReader),
          std::make_shared<WebFetchCache>(
              std::make_shared<FallbackWebFetcher>(deepSeekFetch, builtInService)),
          std::make_shared<WebFetchCache>(
              std::make_shared<FallbackWebFetcher>(deepSeekFetch, jinaReader))};
}

const WebFetchCaches& sharedWebFetchCaches(std::shared_ptr<const CredentialStoring> keychain) {
  // A static local is initialised once, even when threads race for the first call.
  static const WebFetchCaches caches = [&] {
    auto http = platform::HttpClient::shared();
    auto builtIn =
        OndrelWebFetchService::withClient(std::make_shared<const PinnedPublicHTTPClient>());
    auto jina = std::make_shared<JinaReaderService>(keychain, http);
    auto deepSeek = std::make_shared<DeepSeekFetchService>(DeepSeekWebToolsClient(keychain, http));
    return WebFetchCaches::over(builtIn, jina, deepSeek);
  }();
  return caches;
}

ExternalWebFetchProvider resolvedExternalWebFetchProvider(const platform::UserDefaults& defaults,
                                                          const CredentialStoring& keychain) {
  if (auto stored = defaults.stringValue(settings::kExternalWebFetchProvider)) {
    // An unrecognised stored value falls through to the key check.
    if (auto provider = externalWebFetchProviderFromRawValue(*stored)) return *provider;
  }
  // An empty outer result and an empty inner value both count as no key.
  auto key = keychain.readString(CredentialAccount::kJinaReaderAPIKey);
  return key && key->has_value() ? ExternalWebFetchProvider::jina
                                 : ExternalWebFetchProvider::builtIn;
}

ExternalWebFetchAdapter externalWebFetchAdapter(const WebFetchCaches& caches,
                                                ExternalWebFetchProvider provider,
                                                AIProvider turnProvider,
                                                AIWebSearchMode webSearchMode,
                                                AIWebSearchBackend webSearchBackend) {
  bool jina = provider == ExternalWebFetchProvider::jina;
  // The provider field keeps the setting even here, because WebFetchCoordinator routes PDF links
  // by it: with jina set, the result is jina, deepSeekThenJinaReader and "deepseek".
  if (turnProvider == AIProvider::deepseek && webSearchMode != AIWebSearchMode::off &&
      webSearchBackend == AIWebSearchBackend::providerNative) {
    return {provider, jina ? caches.deepSeekThenJinaReader : caches.deepSeekThenBuiltIn,
            "deepseek"};
  }
  if (jina) return {provider, caches.jinaReader, "jina"};
  return {provider, caches.builtIn, "none"};
}

}  // namespace ondrel
