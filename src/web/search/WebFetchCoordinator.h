#pragma once
// Reads the pages linked in a chat question before the model answers, as the outermost provider
// decorator of a turn: at most three links; an OpenRouter model with native fetch and web search
// off reads them itself, otherwise the pages are read app-side through the turn's fetcher and
// handed to the model as a "Fetched Pages" reference block. The user sees one `webFetch` tool call;
// the pages read become web sources; when none could be read the answer starts with a notice.
#include <memory>
#include <optional>
#include <string>

#include "ai/core/AIProvider.h"
#include "ai/core/AIStreamProvider.h"
#include "app/settings/AppSettings.h"
#include "web/WebFetchProviding.h"

namespace ondrel {

struct ExternalWebFetchAdapter {
  ExternalWebFetchProvider provider = ExternalWebFetchProvider::builtIn;
  std::shared_ptr<WebFetchProviding> fetcher;
  std::string analyticsName = "none";
};

class WebFetchCoordinator : public AIStreamProvider,
                            public std::enable_shared_from_this<WebFetchCoordinator> {
 public:
  static constexpr int linkLimit = 3;

  WebFetchCoordinator(AIProvider provider, std::shared_ptr<AIStreamProvider> baseProvider,
                      std::string rawQuestion, ExternalWebFetchAdapter externalFetchAdapter,
                      std::optional<bool> nativeWebFetchAvailabilityOverride,
                      bool requiresAppSideFetch);

  AIEventStream stream(AIStreamRequest request) override;

  static const std::string& webFetchFailureNotice();
  static std::string fetchedPagesContent(const std::vector<WebFetchedPage>& pages);

 private:
  platform::Task<void> run(AIStreamRequest request, AIEventContinuation continuation);

  AIProvider provider_;
  std::shared_ptr<AIStreamProvider> baseProvider_;
  std::string rawQuestion_;
  ExternalWebFetchAdapter adapter_;
  std::optional<bool> nativeOverride_;
  bool requiresAppSideFetch_;
};

}  // namespace ondrel
