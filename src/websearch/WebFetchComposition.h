#pragma once
// The page fetchers a chat turn can read links with: four caches built once for the process and
// shared by every turn (built-in reader, Jina Reader, DeepSeek then built-in, DeepSeek then Jina
// Reader), and the choice of one of them for a turn. The caches share one instance of each
// fetcher; a page stored by one cache is not seen by another.
#include <memory>
#include <optional>
#include <string>

#include "ai/core/AIStreamRequest.h"
#include "ai/core/credentials/CredentialStoring.h"
#include "ai/core/models/AIProvider.h"
#include "ai/core/tools/AIWebSearchBackend.h"
#include "platform/UserDefaults.h"
#include "web/WebFetchCache.h"
#include "websearch/WebFetchCoordinator.h"

namespace ondrel {

struct WebFetchCaches {
  std::shared_ptr<WebFetchCache> builtIn;
  std::shared_ptr<WebFetchCache> jinaReader;
  std::shared_ptr<WebFetchCache> deepSeekThenBuiltIn;
  std::shared_ptr<WebFetchCache> deepSeekThenJinaReader;

  // Four caches (ten minutes, 64 pages each) over these three fetchers.
  static WebFetchCaches over(std::shared_ptr<WebFetchProviding> builtInService,
                             std::shared_ptr<WebFetchProviding> jinaReader,
                             std::shared_ptr<WebFetchProviding> deepSeekFetch);
};

// The process's caches, built on the first call over `keychain` (the app's credential store) and
// the shared HTTP client; later calls return the same caches whatever they pass.
const WebFetchCaches& sharedWebFetchCaches(std::shared_ptr<const CredentialStoring> keychain);

// The stored fetch-backend setting; when it is absent or unknown, Jina Reader if a Jina Reader key
// is stored, the built-in reader otherwise.
ExternalWebFetchProvider resolvedExternalWebFetchProvider(const platform::UserDefaults& defaults,
                                                          const CredentialStoring& keychain);

// The turn's fetcher and analytics name: DeepSeek first (with the setting's reader behind it) for
// a DeepSeek turn whose web search is not off and runs on DeepSeek's own tools; else the setting's
// reader.
ExternalWebFetchAdapter externalWebFetchAdapter(const WebFetchCaches& caches,
                                                ExternalWebFetchProvider provider,
                                                AIProvider turnProvider,
                                                AIWebSearchMode webSearchMode,
                                                AIWebSearchBackend webSearchBackend);

}  // namespace ondrel
