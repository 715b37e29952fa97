#pragma once
// Reads the pages linked in a chat question before the model answers, as the outermost provider
// decorator of a turn: at most three links; an OpenRouter model with native fetch and web search
// off reads them itself, otherwise the pages are read app-side through the turn's fetcher and
// handed to the model as a "Fetched Pages" reference block. The user sees one `webFetch` tool call;
// the pages read become web sources; when none could be read the answer starts with a notice.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ai/core/AIStreamProvider.h"
#include "ai/core/models/AIProvider.h"
#include "preferences/AppSettings.h"
#include "web/WebFetchProviding.h"

namespace ondrel {

struct ExternalWebFetchAdapter {
  ExternalWebFetchProvider provider = ExternalWebFetchProvider::builtIn;
  std::shared_ptr<WebFetchProviding> fetcher;
  std::string analyticsName = "none";
};

// Receives the parameters of each "Ondrel.webFetchCompleted" event ("count", "success",
// "fetchProvider"); the turn builder points it at the app's analytics service.
using WebFetchAnalytics = std::function<void(const std::map<std::string, std::string>& parameters)>;

class WebFetchCoordinator : public AIStreamProvider,
                            public std::enable_shared_from_this<WebFetchCoordinator> {
 public:
  static constexpr int linkLimit = 3;
  static constexpr std::size_t extractionLimit = 20000;

  WebFetchCoordinator(AIProvider provider, std::shared_ptr<AIStreamProvider> baseProvider,
                      std::string rawQuestion, ExternalWebFetchAdapter externalFetchAdapter,
                      std::optional<bool> nativeWebFetchAvailabilityOverride,
                      bool requiresAppSideFetch, WebFetchAnalytics analytics = {});

  AIEventStream stream(AIStreamRequest request) override;
  // The provider it wraps (the web-search coordinator, on a chat turn).
  const std::shared_ptr<AIStreamProvider>& baseProvider() const { return baseProvider_; }

  static const std::string& webFetchFailureNotice();
  static std::string fetchedPagesContent(const std::vector<WebFetchedPage>& pages);
  static std::string providerFetchedSourceText(const ChatMessage::WebSearchSource& source);
  // The extraction (trimmed; the sources' texts when it is blank) cut to 20,000 characters, or
  // nothing when the provider reported no page it read.
  static std::string providerFetchedContext(
      std::string_view extraction, const std::vector<ChatMessage::WebSearchSource>& sources);
  static std::string providerFetchedPagesContent(std::string_view context,
                                                 const std::vector<std::string>& urls);

 private:
  struct ProviderExtraction {
    std::string context;
    std::vector<ChatMessage::WebSearchSource> sources;
  };

  platform::Task<void> run(AIStreamRequest request, AIEventContinuation continuation);
  // One request in which the provider reads the links itself; none of its events reach the user.
  platform::Task<ProviderExtraction> runProviderFetchExtraction(
      const AIStreamRequest& turn, const std::vector<std::string>& urls) const;
  void trackWebFetch(std::size_t count, bool success, bool native) const;

  AIProvider provider_;
  std::shared_ptr<AIStreamProvider> baseProvider_;
  std::string rawQuestion_;
  ExternalWebFetchAdapter adapter_;
  std::optional<bool> nativeOverride_;
  bool requiresAppSideFetch_;
  WebFetchAnalytics analytics_;
};

}  // namespace ondrel
