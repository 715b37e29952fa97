#pragma once
// The web search of a chat turn, as a provider decorator. Before the answer is requested it
// decides: pass the request on with web search off; let the provider search natively; search
// app-side (plan queries, run them through the configured backend, read up to two pages in full,
// report tool calls and sources, and hand the results to the model as one untrusted reference
// block with a short answering paragraph); or, when nothing can search, fail (mode on) or prefix
// the answer with a notice (mode auto).
//
// The turn also hands it its page reader and whether the turn carries the person's own material
// beyond the question (`hasPrivateContext`, kept for the turn; the search itself does not change
// with it). A page chosen for deep reading that the fetch provider cannot read is read once more
// through the page reader, which reads only hosts that are public address literals; without a
// reader, such a page is simply left out.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/core/AIStreamProvider.h"
#include "ai/core/models/AIProvider.h"
#include "ai/core/tools/AIWebSearchBackend.h"
#include "platform/async/Clock.h"
#include "web/WebFetchProviding.h"
#include "web/WebPageContentFetcher.h"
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
                       std::string rawQuestion, bool hasPrivateContext,
                       std::shared_ptr<WebSearchProviding> searchProvider,
                       std::shared_ptr<WebPageContentFetching> pageContentFetcher,
                       std::shared_ptr<WebFetchProviding> webFetchProvider,
                       bool isExternalSearchConfigured, AIWebSearchBackend backend,
                       platform::WallTime date, std::string locale = "en_US");

  bool hasPrivateContext() const { return hasPrivateContext_; }
  const std::shared_ptr<WebPageContentFetching>& pageContentFetcher() const {
    return pageContentFetcher_;
  }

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
  bool hasPrivateContext_;
  std::shared_ptr<WebSearchProviding> searchProvider_;
  std::shared_ptr<WebPageContentFetching> pageContentFetcher_;
  std::shared_ptr<WebFetchProviding> webFetchProvider_;
  bool isExternalSearchConfigured_;
  AIWebSearchBackend backend_;
  platform::WallTime date_;
  std::string locale_;
};

// A page read through a page reader, as deep reading takes it: its title and its excerpt as the
// page's text. Fails when the reader gives no page or the page has no excerpt.
class PageReaderFetch final : public WebFetchProviding {
 public:
  explicit PageReaderFetch(std::shared_ptr<WebPageContentFetching> reader)
      : reader_(std::move(reader)) {}
  platform::Task<WebFetchedPage> fetch(std::string url) override;

 private:
  std::shared_ptr<WebPageContentFetching> reader_;
};

// The title of a fetched page as a source: its title, else the host of its final URL without a
// leading "www.", else the final URL.
std::string fetchedPageTitle(const WebFetchedPage& page);

}  // namespace ondrel
