#pragma once
// The contracts of the web-search backends and the values that flow between them and the
// coordinators.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/core/chat/ChatMessage.h"
#include "platform/async/Task.h"

namespace ondrel {

struct WebSearchProviderCapabilities {
  bool includesPageContent = false;  // snippets carry page text in `pageExcerpt`
  bool operator==(const WebSearchProviderCapabilities&) const = default;
};

// The raw values are the wire codes of the search services ("pd", "pw", "pm", "py"); the
// planner reads the words "day", "week", "month", "year" with its own parser.
enum class WebSearchFreshness { day, week, month, year };
std::string_view rawValue(WebSearchFreshness freshness);
std::optional<WebSearchFreshness> webSearchFreshnessFromRawValue(std::string_view text);

struct WebSearchSnippet {
  std::string title;
  std::string url;
  std::string snippet;
  std::optional<std::string> pageExcerpt;
  bool operator==(const WebSearchSnippet&) const = default;
};

struct WebSearchResult {
  std::string query;
  std::vector<ChatMessage::WebSearchSource> sources;
  std::vector<WebSearchSnippet> snippets;
  bool operator==(const WebSearchResult&) const = default;
};

struct WebSearchRequest {
  std::string query;
  int limit = 10;
  std::optional<WebSearchFreshness> freshness;
  std::optional<std::string> language;
  bool operator==(const WebSearchRequest&) const = default;
};

class WebSearchProviding {
 public:
  virtual ~WebSearchProviding() = default;
  virtual WebSearchProviderCapabilities capabilities() const = 0;
  // Fails with the backend's own error type (or CancellationError).
  virtual platform::Task<WebSearchResult> search(WebSearchRequest request) = 0;
};

// A pasted API key without surrounding blanks, one pair of quotes and a "Bearer " prefix.
std::string normalizedAPIKey(std::string_view key);
// The URL's host without one leading "www.", or the URL text itself when it has no host.
std::string displayHost(std::string_view url);
// The first snippet of each URL key, in order.
std::vector<WebSearchSnippet> deduplicatedSnippets(const std::vector<WebSearchSnippet>& snippets);
// The first `limit` (at least 1) snippets, de-duplicated, with their sources.
WebSearchResult makeWebSearchResult(std::string query,
                                    const std::vector<WebSearchSnippet>& snippets, int limit);
// One source per snippet: cleaned description; `fetch` when the snippet has a page excerpt
// (`excerptMeansFetch`), `search` otherwise.
std::vector<ChatMessage::WebSearchSource> sourcesForSnippets(
    const std::vector<WebSearchSnippet>& snippets, bool excerptMeansFetch);

}  // namespace ondrel
