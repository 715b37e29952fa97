#pragma once
// The web search of a chat turn, as a provider decorator. Before the answer is requested it
// decides: pass the request on with web search off; let the provider search natively; search
// app-side (plan queries, run them through the configured backend, read up to two pages in full,
// report tool calls and sources, and hand the results to the model as one untrusted reference
// block with a short answering paragraph); or, when nothing can search, fail (mode on) or prefix
// the answer with a notice (mode auto).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/core/AIStreamProvider.h"
#include "ai/core/models/AIProvider.h"
#include "ai/core/tools/AIWebSearchBackend.h"
#include "platform/async/Clock.h"
#include "web/WebFetchProviding.h"
#include "websearch/WebSearchQueryPlanner.h"
#include "websearch/WebSearchTypes.h"

namespace ondrel {

class WebSearchUnavailableError : public std::exception {
 public:
  WebSearchUnavailableError();
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

class WebSearchNoRequestsError : public std::exception {
 public:
  WebSearchNoRequestsError();
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

struct WebSearchOutcome {
  WebSearchResult result;
  bool searchFailed = false;
  std::vector<std::string> searchSourceURLs;
};

class WebSearchCoordinator : public AIStreamProvider,
                             public std::enable_shared_from_this<WebSearchCoordinator> {
 public:
  WebSearchCoordinator(AIProvider provider, std::shared_ptr<AIStreamProvider> baseProvider,
                       std::string rawQuestion, std::shared_ptr<WebSearchProviding> searchProvider,
                       std::shared_ptr<WebFetchProviding> webFetchProvider,
                       bool isExternalSearchConfigured, AIWebSearchBackend backend,
                       platform::WallTime date, std::string locale = "en_US");

  AIEventStream stream(AIStreamRequest request) override;

  static const std::string& unavailableNotice();
  static const std::string& answeringParagraph();

  // References and instructions.
  static AIModelInput referencedInput(const AIModelInput& input, const WebSearchOutcome& outcome);
  static std::string referenceContent(std::string_view query,
                                      const std::vector<WebSearchSnippet>& snippets);
  static std::string referenceEntry(std::size_t index, const WebSearchSnippet& snippet);

  // Search execution and merging.
  static WebSearchResult mergedSearchResult(const std::vector<WebSearchResult>& results,
                                            std::string query);
  static std::vector<std::size_t> excerptCandidateIndices(
      const std::vector<WebSearchSnippet>& snippets, std::size_t limit);
  static int sourceQualityRank(std::string_view url);

  // Deep reading.
  static std::vector<std::string> deepFetchURLs(const std::vector<WebSearchSnippet>& snippets,
                                                const std::vector<std::string>& urlsToRead,
                                                int limit);
  static WebSearchResult mergingFetchedPages(const std::vector<WebFetchedPage>& pages,
                                             const WebSearchResult& result);

 private:
  struct SearchAdjustedRequest {
    AIStreamRequest request;
    std::optional<std::string> assistantMessagePrefix;
  };
  platform::Task<void> run(AIStreamRequest request, AIEventContinuation continuation);
  platform::Task<SearchAdjustedRequest> searchAdjustedRequest(AIStreamRequest request,
                                                              AIEventContinuation continuation);
  platform::Task<std::optional<std::pair<std::vector<WebSearchRequest>, std::vector<std::string>>>>
  planSearch(AIWebSearchMode mode, std::string model, std::vector<WebSearchRequest> fallback);
  platform::Task<WebSearchOutcome> performSearch(std::vector<WebSearchRequest> requests,
                                                 std::vector<std::string> urlsToRead,
                                                 AIEventContinuation continuation);
  platform::Task<WebSearchResult> runSearchRequests(std::vector<WebSearchRequest> requests);
  platform::Task<WebSearchResult> readSelectedPages(WebSearchResult result,
                                                    std::vector<std::string> urlsToRead,
                                                    AIEventContinuation continuation);

  AIProvider provider_;
  std::shared_ptr<AIStreamProvider> baseProvider_;
  std::string rawQuestion_;
  std::shared_ptr<WebSearchProviding> searchProvider_;
  std::shared_ptr<WebFetchProviding> webFetchProvider_;
  bool isExternalSearchConfigured_;
  AIWebSearchBackend backend_;
  platform::WallTime date_;
  std::string locale_;
};

// The title of a fetched page as a source: its title, else the host of its final URL without a
// leading "www.", else the final URL.
std::string fetchedPageTitle(const WebFetchedPage& page);

}  // namespace ondrel
