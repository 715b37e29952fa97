#pragma once
// Plans the web search of a chat turn: asks the turn's own model whether a live search helps,
// which one or two queries to run and which one or two public pages to read in full; and the
// local heuristics used without a model (redaction of private data from queries, a fallback
// request with a guessed recency window, the live-search decision of automatic mode).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/core/AIModelInput.h"
#include "ai/core/AIStreamProvider.h"
#include "ai/core/AIStreamRequest.h"
#include "platform/async/Clock.h"
#include "websearch/WebSearchTypes.h"

namespace ondrel {

struct WebSearchQueryPlan {
  bool needsSearch = false;
  std::vector<WebSearchRequest> queries;  // at most 2
  std::vector<std::string> urlsToRead;    // at most 2
  bool operator==(const WebSearchQueryPlan&) const = default;
};

namespace WebSearchQueryPlanner {

// Never fails: any failure gives no plan.
platform::Task<std::optional<WebSearchQueryPlan>> plan(std::string rawQuestion, std::string model,
                                                       AIWebSearchMode mode,
                                                       std::shared_ptr<AIStreamProvider> provider,
                                                       platform::WallTime date, std::string locale);
AIModelInput planningInput(std::string_view question, AIWebSearchMode mode, platform::WallTime date,
                           std::string_view locale);
std::optional<WebSearchQueryPlan> parsePlan(std::string_view reply);
std::optional<WebSearchFreshness> parseFreshness(const std::optional<std::string>& text);
std::vector<std::string> validatedURLsToRead(const std::vector<std::string>& urls);

// Secrets, e-mail addresses, long tokens, URL queries and local paths redacted; filler removed;
// at most 50 words and 280 characters.
std::string sanitizedSearchText(std::string_view text);
std::string strippingFillerWords(std::string_view text);
std::string limitingWords(std::string_view text, std::size_t count);
std::vector<WebSearchRequest> fallbackRequests(std::string_view sanitized);
bool questionNeedsLiveSearch(std::string_view rawQuestion);
bool keywordMatches(std::string_view keyword, std::string_view foldedText);

}  // namespace WebSearchQueryPlanner

}  // namespace ondrel
