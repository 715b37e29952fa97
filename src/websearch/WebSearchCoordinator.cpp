/*
 * Wraps an answer provider so that a web search can run before the answer is requested. stream
 * starts run, which has searchAdjustedRequest settle the search and then relays the base
 * provider's events. On the app-side route, planSearch picks queries and pages, performSearch runs
 * them, and the outcome is written into the request's input as numbered references. Progress goes
 * out through the same continuation as the answer, so tool calls and sources reach the consumer
 * before the first answer event. The object's fields are set in the constructor and only read
 * afterwards; what changes during a turn is passed between the methods as values.
 */
#include "websearch/WebSearchCoordinator.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "ai/core/models/AIProviderCapabilities.h"
#include "ai/core/tools/AIToolCallUpdate.h"
#include "platform/Crypto.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/URL.h"
#include "platform/Unicode.h"
#include "platform/UserDefaults.h"
#include "web/ConcurrentPageFetch.h"
#include "web/HTMLContent.h"
#include "web/PublicAddressPolicy.h"
#include "web/WebText.h"
#include "web/WebURLKey.h"

namespace ondrel {

namespace {

using Kind = ChatMessage::ToolCall::Kind;
using Status = ChatMessage::ToolCall::Status;
using platform::CancellationError;
using platform::Task;

// Hosts of forums, question-and-answer sites and social networks, preferred last.
const std::unordered_set<std::string>& lowQualitySourceHosts() {
  // Hosts are compared whole, so a subdomain counts only if it has its own entry, which is why the
  // bare and the www forms are both listed.
  static const std::unordered_set<std::string> hosts{"reddit.com",
                                                     "www.reddit.com",
                                                     "old.reddit.com",
                                                     "quora.com",
                                                     "www.quora.com",
                                                     "stackexchange.com",
                                                     "www.stackexchange.com",
                                                     "support.google.com",
                                                     "x.com",
                                                     "twitter.com",
                                                     "www.twitter.com",
                                                     "facebook.com",
                                                     "www.facebook.com",
                                                     "pinterest.com",
                                                     "www.pinterest.com",
                                                     "threads.net"};
  return hosts;
}

// Builds one state of a tool call. The running state and the final state must carry the same id,
// since that is what ties them together. Search calls fill query and fetch calls fill urls;
// sourceURLs stays empty until there are results to name.
AIStreamEvent toolCall(const std::string& id, Kind kind, Status status,
                       std::optional<std::string> query, std::vector<std::string> urls,
                       std::vector<std::string> sourceURLs) {
  return {AIStreamEvent::ToolCallUpdated{AIToolCallUpdate::make(id, kind, status, std::move(query),
                                                                std::nullopt, std::move(urls),
                                                                std::move(sourceURLs), {}, {})}};
}

// Gives one label for several queries: "rust async" and "tokio" become "rust async | tokio". An
// empty list gives an empty string.
std::string joinedQueries(const std::vector<WebSearchRequest>& requests) {
  std::string summary;
  for (const auto& request : requests) {
    if (!summary.empty()) summary += " | ";
    summary += request.query;
  }
  return summary;
}

}  // namespace

std::string fetchedPageTitle(const WebFetchedPage& page) {
  if (page.title) return *page.title;
  return displayHost(page.finalURL);
}

WebSearchUnavailableError::WebSearchUnavailableError()
    : message_(platform::localized("Set up Web Search in Settings before searching the web.")) {}
// Thrown by runSearchRequests when it gets an empty list. performSearch skips that call when there
// are no requests, so this guards the method's own precondition.
WebSearchNoRequestsError::WebSearchNoRequestsError()
    : message_(platform::localized("Web search did not produce a query.")) {}

platform::Task<WebFetchedPage> PageReaderFetch::fetch(std::string url) {
  auto html = co_await reader_->fetchHTML(url);
  if (!html) throw std::runtime_error("The page could not be read.");
  auto excerpt = htmlPageExcerpt(*html);
  if (!excerpt) throw std::runtime_error("The page has no text.");
  // The reader returns only HTML, so the address asked for stands as both the requested and the
  // final URL. readSelectedPages finds pages by the requested one, so it has to be returned
  // unchanged.
  co_return WebFetchedPage{url, url, htmlPageTitle(*html), std::move(*excerpt)};
}

// pageContentFetcher may be null, which turns off the second reading attempt. baseProvider is
// dereferenced without a check. searchProvider is used only on the app-side route, so it has to be
// set whenever isExternalSearchConfigured is true.
WebSearchCoordinator::WebSearchCoordinator(
    AIProvider provider, std::shared_ptr<AIStreamProvider> baseProvider, std::string rawQuestion,
    bool hasPrivateContext, std::shared_ptr<WebSearchProviding> searchProvider,
    std::shared_ptr<WebPageContentFetching> pageContentFetcher,
    std::shared_ptr<WebFetchProviding> webFetchProvider, bool isExternalSearchConfigured,
    AIWebSearchBackend backend, platform::WallTime date, std::string locale)
    : provider_(provider),
      baseProvider_(std::move(baseProvider)),
      rawQuestion_(std::move(rawQuestion)),
      hasPrivateContext_(hasPrivateContext),
      searchProvider_(std::move(searchProvider)),
      pageContentFetcher_(std::move(pageContentFetcher)),
      webFetchProvider_(std::move(webFetchProvider)),
      isExternalSearchConfigured_(isExternalSearchConfigured),
      backend_(backend),
      date_(date),
      locale_(std::move(locale)) {}

// The text is localized once, on first use, and then kept for the life of the process. The blank
// line at its end separates the notice from the answer that follows it.
const std::string& WebSearchCoordinator::unavailableNotice() {
  static const std::string notice =
      platform::localized(
          "_Web search is unavailable, so I\u2019ll answer without current web "
          "results._") +
      "\n\n";
  return notice;
}

// This text is an instruction to the model, not something shown to the person, so it is not
// localized.
const std::string& WebSearchCoordinator::answeringParagraph() {
  static const std::string paragraph =
      "When answering from external web search references:\n"
      "- Say when the available sources are insufficient to support the answer.\n"
      "- If the results cover only a period earlier than the one requested, state that explicitly "
      "and do not present the older result as current or upcoming information.";
  return paragraph;
}

// The lambda holds a shared pointer to the coordinator, so the object lives as long as the
// stream's work does. This requires the coordinator to be owned by a shared_ptr already; otherwise
// shared_from_this throws. The request is moved out when the body runs, so the body can run only
// once.
AIEventStream WebSearchCoordinator::stream(AIStreamRequest request) {
  auto self = shared_from_this();
  return makeProviderStream(
      [self, request = std::move(request)](AIEventContinuation continuation) mutable -> Task<void> {
        return self->run(std::move(request), std::move(continuation));
      });
}

// Settles the search first and then relays the answer. Cancellation at either stage ends the
// stream normally; other exceptions, such as WebSearchUnavailableError, leave this coroutine.
Task<void> WebSearchCoordinator::run(AIStreamRequest request, AIEventContinuation continuation) {
  try {
    auto adjusted = co_await searchAdjustedRequest(std::move(request), continuation);
    auto base = baseProvider_->stream(std::move(adjusted.request));
    while (auto event = co_await base.next()) {
      // The notice has already gone out as a delta. A complete assistant message carries the full
      // text, so the notice is put in front of it here as well; without that, the complete text
      // would lack what was already streamed. Deltas from the base provider pass through
      // unchanged.
      if (auto message = event->as<AIStreamEvent::AssistantMessage>();
          message && adjusted.assistantMessagePrefix) {
        continuation.yield(
            AIStreamEvent::assistantMessage(*adjusted.assistantMessagePrefix + message->text));
      } else {
        continuation.yield(std::move(*event));
      }
    }
    continuation.finish();
  } catch (const CancellationError&) {
    continuation.finish();
  }
}

// Returns the request to send to the base provider, plus the text to put before a complete message
// if a notice was shown. Apart from the native route, what it returns has web search off, so the
// provider does not search a second time. It may throw when the mode is on, because a search that
// was demanded must not be dropped silently.
Task<WebSearchCoordinator::SearchAdjustedRequest> WebSearchCoordinator::searchAdjustedRequest(
    AIStreamRequest request, AIEventContinuation continuation) {
  const AIWebSearchMode mode = request.webSearchMode;
  auto withSearchOff = [](AIStreamRequest r) {
    r.webSearchMode = AIWebSearchMode::off;
    return r;
  };
  if (mode == AIWebSearchMode::off) co_return SearchAdjustedRequest{std::move(request), {}};
  std::string searchText = WebSearchQueryPlanner::sanitizedSearchText(rawQuestion_);
  // A question with nothing left after cleaning cannot be searched for, so the turn goes on
  // without a search, even when the mode is on.
  if (searchText.empty()) co_return SearchAdjustedRequest{withSearchOff(std::move(request)), {}};
  auto fallback = WebSearchQueryPlanner::fallbackRequests(searchText);

  enum class Route { native, appSide, unavailable };
  static constexpr AIProvider nativeProviders[] = {AIProvider::codex,      AIProvider::xaiAccount,
                                                   AIProvider::gemini,     AIProvider::googleAPI,
                                                   AIProvider::openRouter, AIProvider::deepseek};
  // The external backend decides the default route. The native route replaces it only if the
  // setting asks for it, the provider is in the list and the model supports it; otherwise the
  // default stands. Native search therefore works without an external backend, and a native
  // setting with an unsupported model falls back to the app-side search.
  Route route = isExternalSearchConfigured_ ? Route::appSide : Route::unavailable;
  if (backend_ == AIWebSearchBackend::providerNative &&
      std::ranges::find(nativeProviders, provider_) != std::end(nativeProviders) &&
      supportsNativeWebSearch(provider_, request.model, *platform::UserDefaults::standard()))
    route = Route::native;

  // The request keeps its search mode here, since that is how the provider learns that it should
  // search.
  if (route == Route::native) co_return SearchAdjustedRequest{std::move(request), {}};
  if (route == Route::unavailable) {
    if (mode == AIWebSearchMode::on) throw WebSearchUnavailableError();
    // Nothing can be searched on this route. The plan is made only to learn whether the question
    // needed a search, so that questions which do not need one get no notice; its queries are
    // discarded.
    auto plan = co_await planSearch(mode, request.model, fallback);
    if (!plan) co_return SearchAdjustedRequest{withSearchOff(std::move(request)), {}};
    continuation.yield(AIStreamEvent::assistantMessageDelta(unavailableNotice()));
    co_return SearchAdjustedRequest{withSearchOff(std::move(request)), unavailableNotice()};
  }

  auto plan = co_await planSearch(mode, request.model, fallback);
  if (!plan) co_return SearchAdjustedRequest{withSearchOff(std::move(request)), {}};
  auto& [queries, urlsToRead] = *plan;
  std::string summary = joinedQueries(queries);
  // Stays empty when the plan only names pages to read. No search call is reported then, and the
  // reading reports its own call.
  std::optional<std::string> callID;
  if (!queries.empty()) {
    callID = platform::uuidV4String();
    continuation.yield(toolCall(*callID, Kind::webSearch, Status::running, summary, {}, {}));
  }
  WebSearchOutcome outcome;
  try {
    // The search call stays in the running state until the chosen pages have been read as well,
    // because its final state is sent only after this returns.
    outcome = co_await performSearch(queries, urlsToRead, continuation);
  } catch (const CancellationError&) {
    // Cancellation has to pass through before the general handler, which would otherwise report a
    // failed search and go on to request an answer.
    throw;
  } catch (...) {
    // The running call is closed as failed first, so it is not left open whichever way the turn
    // continues. Mode on then fails the turn, while the other case shows the notice and answers
    // without results.
    if (callID)
      continuation.yield(toolCall(*callID, Kind::webSearch, Status::failed, summary, {}, {}));
    if (mode == AIWebSearchMode::on) throw;
    continuation.yield(AIStreamEvent::assistantMessageDelta(unavailableNotice()));
    co_return SearchAdjustedRequest{withSearchOff(std::move(request)), unavailableNotice()};
  }
  // These sources come from the merged result, so they cover the pages read in full too. The
  // search call below names only what the search itself found.
  continuation.yield({AIStreamEvent::WebSourcesDiscovered{outcome.result.sources}});
  if (callID)
    continuation.yield(toolCall(*callID, Kind::webSearch,
                                outcome.searchFailed ? Status::failed : Status::completed, summary,
                                {}, outcome.searchSourceURLs));
  request.input = referencedInput(request.input, outcome);
  co_return SearchAdjustedRequest{withSearchOff(std::move(request)), {}};
}

// Decides what to search for and which pages to read. An empty optional means no search is needed,
// which differs from a plan with no queries but with pages to read.
Task<std::optional<std::pair<std::vector<WebSearchRequest>, std::vector<std::string>>>>
WebSearchCoordinator::planSearch(AIWebSearchMode mode, std::string model,
                                 std::vector<WebSearchRequest> fallback) {
  using Plan = std::pair<std::vector<WebSearchRequest>, std::vector<std::string>>;
  // Used when the planner is skipped or gives no plan. It holds the fallback queries if the mode
  // is on, or if the mode is auto and the question itself looks like it needs live results;
  // otherwise it stays empty and no search is made.
  std::optional<Plan> fallbackPlan;
  if (mode == AIWebSearchMode::on || (mode == AIWebSearchMode::autoMode &&
                                      WebSearchQueryPlanner::questionNeedsLiveSearch(rawQuestion_)))
    fallbackPlan = Plan{fallback, {}};
  if (provider_ == AIProvider::gemini) co_return fallbackPlan;
  auto plan = co_await WebSearchQueryPlanner::plan(rawQuestion_, model, mode, baseProvider_, date_,
                                                   locale_);
  if (!plan) co_return fallbackPlan;
  // An actual plan outweighs the check on the question above: in auto mode, a planner that sees no
  // need and names no page ends the search even if fallbackPlan is filled.
  if (mode == AIWebSearchMode::autoMode && !plan->needsSearch && plan->urlsToRead.empty())
    co_return std::nullopt;
  std::vector<WebSearchRequest> queries;
  for (auto query : plan->queries) {
    // Planned queries go through the same cleaning as the person's question, and those left empty
    // are dropped.
    query.query = WebSearchQueryPlanner::sanitizedSearchText(query.query);
    if (!query.query.empty()) queries.push_back(std::move(query));
  }
  // Queries may stay empty if reading pages is enough. In mode on, a plan with one page, no
  // queries and needsSearch false just reads that page; with no page either, the fallback queries
  // are used. With needsSearch true, they are used whether or not there are pages.
  if (queries.empty() &&
      (plan->needsSearch || (mode == AIWebSearchMode::on && plan->urlsToRead.empty())))
    queries = fallback;
  co_return Plan{std::move(queries), plan->urlsToRead};
}

// Leaves the input as it was and returns an extended copy. The answering rules go in as app
// instructions and the results as a separate reference block, which keeps web text apart from the
// instructions.
AIModelInput WebSearchCoordinator::referencedInput(const AIModelInput& input,
                                                   const WebSearchOutcome& outcome) {
  AIModelInput result = input.appendingAppInstructions(answeringParagraph());
  ChatTurnInput::ReferenceBlock block;
  block.kind = ChatTurnInput::ReferenceBlock::Kind::webSearch;
  block.title = outcome.result.query;
  block.content = referenceContent(outcome.result.query, outcome.result.snippets);
  return result.appendingReferences(std::move(block));
}

std::string WebSearchCoordinator::referenceContent(std::string_view query,
                                                   const std::vector<WebSearchSnippet>& snippets) {
  std::string text = "Search query: " + std::string(query) + "\n\nResults:\n";
  // At most ten snippets reach the model, so order decides what is left out. mergingFetchedPages
  // puts pages that match no snippet first, which keeps them within this limit.
  for (std::size_t i = 0; i < snippets.size() && i < 10; ++i) {
    if (i > 0) text += "\n\n";
    text += referenceEntry(i, snippets[i]);
  }
  return text;
}

// The index counts from zero and the printed number from one, so index 0 becomes "[1]". An empty
// snippet gets a placeholder, while a missing page excerpt leaves its line out.
std::string WebSearchCoordinator::referenceEntry(std::size_t index,
                                                 const WebSearchSnippet& snippet) {
  std::string entry = "[" + std::to_string(index + 1) + "] " + snippet.title;
  entry += "\nURL: " + snippet.url;
  entry += "\nSnippet: " +
           (snippet.snippet.empty() ? std::string("No snippet returned.") : snippet.snippet);
  entry += "\n";
  if (snippet.pageExcerpt) entry += "Page excerpt: " + *snippet.pageExcerpt;
  return entry;
}

// Runs the queries, then reads pages in full. A failed search is held back while there are planned
// pages that may still give the model something, and is thrown at once if there are none.
Task<WebSearchOutcome> WebSearchCoordinator::performSearch(std::vector<WebSearchRequest> requests,
                                                           std::vector<std::string> urlsToRead,
                                                           AIEventContinuation continuation) {
  WebSearchOutcome outcome;
  std::exception_ptr searchError;
  if (!requests.empty()) {
    try {
      outcome.result = co_await runSearchRequests(requests);
      // Collected before any page is read, because readSelectedPages may replace the result with
      // one that also lists fetched pages.
      for (const auto& source : outcome.result.sources)
        outcome.searchSourceURLs.push_back(source.url);
    } catch (const CancellationError&) {
      throw;
    } catch (...) {
      if (urlsToRead.empty()) throw;
      searchError = std::current_exception();
      // An empty result that keeps the query text, so the reference block still has a title if
      // pages are read.
      outcome.result = WebSearchResult{joinedQueries(requests), {}, {}};
    }
  }
  outcome.result = co_await readSelectedPages(std::move(outcome.result), urlsToRead, continuation);
  // If the pages gave nothing either, the original search error is raised. Otherwise the turn
  // continues with the pages, and searchFailed makes the search call show as failed.
  if (searchError) {
    if (outcome.result.snippets.empty()) std::rethrow_exception(searchError);
    outcome.searchFailed = true;
  }
  co_return outcome;
}

// Runs the requests side by side and merges what came back. A single request skips the merge, so
// its result is returned as the backend gave it and its error goes straight to the caller.
Task<WebSearchResult> WebSearchCoordinator::runSearchRequests(
    std::vector<WebSearchRequest> requests) {
  if (requests.empty()) throw WebSearchNoRequestsError();
  if (requests.size() == 1) co_return co_await searchProvider_->search(requests.front());
  // Parallel queries; results are put back in query order before merging.
  std::vector<Task<WebSearchResult>> children;
  for (const auto& request : requests) {
    auto backend = searchProvider_;
    // The child captures copies of the backend pointer and the request, so it does not depend on
    // the loop variable, which is gone by the time the children are awaited.
    children.push_back(platform::spawn([backend, request]() -> Task<WebSearchResult> {
      co_return co_await backend->search(request);
    }));
  }
  std::vector<WebSearchResult> results;
  std::exception_ptr firstError;
  // Awaiting in the order of creation keeps the results in query order, whichever child finishes
  // first. One failing query does not fail the others: its error matters only if none succeeds,
  // and then the first in query order is thrown. Cancellation instead cancels all the children and
  // ends the search.
  for (auto& child : children) {
    try {
      results.push_back(co_await child);
    } catch (const CancellationError&) {
      for (auto& other : children) other.cancel();
      throw;
    } catch (...) {
      if (!firstError) firstError = std::current_exception();
    }
  }
  if (results.empty()) std::rethrow_exception(firstError);
  co_return mergedSearchResult(results, joinedQueries(requests));
}

// Takes the results in turns by rank, so that no query pushes the others below the snippet limit.
// With a1, a2, a3 from one query and b1, b2 from another, the order is a1, b1, a2, b2, a3.
// Snippets with the same URL key are kept once, at their first and therefore best place.
WebSearchResult WebSearchCoordinator::mergedSearchResult(
    const std::vector<WebSearchResult>& results, std::string query) {
  std::size_t longest = 0;
  for (const auto& result : results) longest = std::max(longest, result.snippets.size());
  std::vector<WebSearchSnippet> merged;
  std::unordered_set<std::string> seen;
  for (std::size_t rank = 0; rank < longest; ++rank) {
    for (const auto& result : results) {
      if (rank >= result.snippets.size()) continue;
      const auto& snippet = result.snippets[rank];
      if (seen.insert(normalizedWebURLKey(snippet.url)).second) merged.push_back(snippet);
    }
  }
  auto sources = sourcesForSnippets(merged, false);
  return {std::move(query), std::move(sources), std::move(merged)};
}

// Lower is better: 0 for Wikipedia and for .gov and .edu hosts, 2 for the listed hosts, 1 for
// everything else, including text that does not parse as a URL. The host is lowercased first
// because the comparisons are case-sensitive.
int WebSearchCoordinator::sourceQualityRank(std::string_view text) {
  auto url = platform::URL::parse(text);
  if (!url) return 1;
  std::string host = platform::lowercasedASCII(url->hostName());
  if (host.ends_with("wikipedia.org") || host.ends_with(".gov") || host.ends_with(".edu")) return 0;
  if (lowQualitySourceHosts().contains(host)) return 2;
  return 1;
}

std::vector<std::size_t> WebSearchCoordinator::excerptCandidateIndices(
    const std::vector<WebSearchSnippet>& snippets, std::size_t limit) {
  std::vector<std::size_t> positions(snippets.size());
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
  if (snippets.size() <= limit) return positions;
  // The stable sort picks the best ranks and keeps search order among equals; the second sort then
  // restores search order. With ranks 2, 1, 0, 1 and limit 2, the first sort gives positions 2, 1,
  // 3, 0, the cut leaves 2, 1, and the result is 1, 2.
  std::ranges::stable_sort(positions, {},
                           [&](std::size_t i) { return sourceQualityRank(snippets[i].url); });
  positions.resize(limit);
  std::ranges::sort(positions);
  return positions;
}

// Chooses pages to read in full, with the planner's choices ahead of search results. Pages whose
// snippet already has an excerpt are left out, even if the planner named them, since their text is
// already there. The list may be shorter than the limit, because a refused candidate is not
// replaced by a lower-ranked one.
std::vector<std::string> WebSearchCoordinator::deepFetchURLs(
    const std::vector<WebSearchSnippet>& snippets, const std::vector<std::string>& urlsToRead,
    int limit) {
  std::vector<std::string> selected;
  if (limit <= 0) return selected;
  std::unordered_set<std::string> excluded, taken;
  for (const auto& snippet : snippets) {
    if (snippet.pageExcerpt && !snippet.pageExcerpt->empty())
      excluded.insert(normalizedWebURLKey(snippet.url));
  }
  // Both kinds of candidate go through these checks, so a planner's URL must be a public web URL
  // just like a search result's. Comparing by normalized key stops two spellings of one address
  // from taking two places.
  auto consider = [&](const std::string& candidate) {
    if (static_cast<int>(selected.size()) >= limit) return;
    if (!isPublicWebURL(std::string_view(candidate))) return;
    std::string key = normalizedWebURLKey(candidate);
    if (excluded.contains(key) || !taken.insert(key).second) return;
    selected.push_back(candidate);
  };
  for (const auto& url : urlsToRead) consider(url);
  std::vector<WebSearchSnippet> withoutExcerpt;
  for (const auto& snippet : snippets) {
    if (!snippet.pageExcerpt || snippet.pageExcerpt->empty()) withoutExcerpt.push_back(snippet);
  }
  for (auto index : excerptCandidateIndices(withoutExcerpt, static_cast<std::size_t>(limit)))
    consider(withoutExcerpt[index].url);
  return selected;
}

// Joins fetched pages to the search results. A page that matches a snippet becomes its excerpt,
// replacing one that was there; the remaining pages become entries of their own, placed before the
// search results.
WebSearchResult WebSearchCoordinator::mergingFetchedPages(const std::vector<WebFetchedPage>& pages,
                                                          const WebSearchResult& result) {
  std::unordered_map<std::string, const WebFetchedPage*> byKey;
  for (const auto& page : pages) {
    // A page is listed under both addresses, because after a redirect the search result may hold
    // either one. The map points into pages, so that list must not change while the map is in use.
    byKey[normalizedWebURLKey(page.requestedURL)] = &page;
    byKey[normalizedWebURLKey(page.finalURL)] = &page;
  }
  std::unordered_set<std::string> used;
  std::vector<WebSearchSnippet> matched;
  for (auto snippet : result.snippets) {
    if (auto it = byKey.find(normalizedWebURLKey(snippet.url)); it != byKey.end()) {
      snippet.pageExcerpt = it->second->markdown;
      // Marks the page as placed, so that the loop below does not add it a second time as its own
      // entry.
      used.insert(normalizedWebURLKey(it->second->requestedURL));
      used.insert(normalizedWebURLKey(it->second->finalURL));
    }
    matched.push_back(std::move(snippet));
  }
  std::vector<WebSearchSnippet> merged;
  for (const auto& page : pages) {
    if (used.contains(normalizedWebURLKey(page.requestedURL))) continue;
    merged.push_back({fetchedPageTitle(page), page.finalURL,
                      "Fetched full page selected by the search planner.", page.markdown});
  }
  merged.insert(merged.end(), matched.begin(), matched.end());
  auto sources = sourcesForSnippets(merged, true);
  return {result.query, std::move(sources), std::move(merged)};
}

// Reads up to two pages and reports them as one fetch call. When there is nothing to read or no
// page can be read, the result comes back unchanged, so a failed reading does not cost the search
// results.
Task<WebSearchResult> WebSearchCoordinator::readSelectedPages(WebSearchResult result,
                                                              std::vector<std::string> urlsToRead,
                                                              AIEventContinuation continuation) {
  auto urls = deepFetchURLs(result.snippets, urlsToRead, 2);
  if (urls.empty()) co_return result;
  std::string callID = platform::uuidV4String();
  continuation.yield(toolCall(callID, Kind::webFetch, Status::running, std::nullopt, urls, {}));
  auto pages = co_await fetchPagesConcurrently(urls, webFetchProvider_);
  if (pageContentFetcher_ && pages.size() < urls.size()) {
    // What the fetch provider could not read, once more through the page reader; the pages stay
    // in the order of the URLs.
    std::vector<std::string> unread;
    for (const auto& url : urls) {
      // The comparison is on the exact string, so a fetch provider has to return requestedURL as
      // it was passed; otherwise the page counts as unread and is fetched again.
      if (std::ranges::none_of(pages, [&](const auto& page) { return page.requestedURL == url; }))
        unread.push_back(url);
    }
    auto read = co_await fetchPagesConcurrently(
        unread, std::make_shared<PageReaderFetch>(pageContentFetcher_));
    pages.insert(pages.end(), read.begin(), read.end());
    // Pages from the second attempt were added at the end. With URLs A and B where only B was read
    // at first, the list is B, A, and sorting by position in urls gives A, B.
    std::ranges::stable_sort(pages, {}, [&](const WebFetchedPage& page) {
      return std::ranges::find(urls, page.requestedURL) - urls.begin();
    });
  }
  std::vector<ChatMessage::WebSearchSource> sources;
  std::vector<std::string> sourceURLs;
  for (const auto& page : pages) {
    sources.push_back({fetchedPageTitle(page), page.finalURL, std::nullopt,
                       ChatMessage::WebSearchSource::Kind::fetch});
    sourceURLs.push_back(page.finalURL);
  }
  continuation.yield({AIStreamEvent::WebSourcesDiscovered{sources}});
  // One page read out of two still counts as completed. The call then lists both requested URLs,
  // but as sources only the final URLs of pages that were read.
  continuation.yield(toolCall(callID, Kind::webFetch,
                              pages.empty() ? Status::failed : Status::completed, std::nullopt,
                              urls, sourceURLs));
  if (pages.empty()) co_return result;
  co_return mergingFetchedPages(pages, result);
}

}  // namespace ondrel
