/*
 * Converts and tidies the plain values that pass through a web search: freshness codes, pasted API
 * keys, snippets and the sources shown for them. `makeWebSearchResult` ties the list helpers
 * together by cutting the snippets to the limit, dropping repeated URLs and deriving one source
 * from each survivor, so sources and snippets in a result line up by index. The functions keep no
 * state between calls.
 */
#include "websearch/WebSearchTypes.h"

#include <unordered_set>

#include "platform/TextTrimming.h"
#include "platform/Unicode.h"
#include "web/WebText.h"
#include "web/WebURLKey.h"

namespace ondrel {

std::string_view rawValue(WebSearchFreshness freshness) {
  switch (freshness) {
    case WebSearchFreshness::day:
      return "pd";
    case WebSearchFreshness::week:
      return "pw";
    case WebSearchFreshness::month:
      return "pm";
    case WebSearchFreshness::year:
      return "py";
  }
  // Reached just for a value outside the four enumerators, such as a bad cast; without it the
  // function would run off its end.
  return "pd";
}

std::optional<WebSearchFreshness> webSearchFreshnessFromRawValue(std::string_view text) {
  if (text == "pd") return WebSearchFreshness::day;
  if (text == "pw") return WebSearchFreshness::week;
  if (text == "pm") return WebSearchFreshness::month;
  if (text == "py") return WebSearchFreshness::year;
  return std::nullopt;
}

// Quotes come off before the prefix is looked for, so a quoted `Bearer abc` still yields `abc`.
// Lowercasing ASCII keeps every offset, which lets the position found in `lower` cut `text` with
// its original case.
std::string normalizedAPIKey(std::string_view key) {
  std::string text = platform::trimmed(key);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    text = text.substr(1, text.size() - 2);
  } else if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') {
    text = text.substr(1, text.size() - 2);
  }
  std::string lower = platform::lowercasedASCII(text);
  // Trimming has already removed the blank after a lone "Bearer", so the prefix test below would
  // miss it and the word itself would be returned as a key.
  if (lower == "bearer") return "";
  if (lower.starts_with("bearer ")) text = text.substr(7);
  return platform::trimmed(text);
}

std::vector<WebSearchSnippet> deduplicatedSnippets(const std::vector<WebSearchSnippet>& snippets) {
  std::unordered_set<std::string> seen;
  std::vector<WebSearchSnippet> kept;
  for (const auto& snippet : snippets) {
    // `insert` reports true just for a key not seen before, so the earliest snippet wins and keeps
    // its own URL spelling.
    if (seen.insert(normalizedWebURLKey(snippet.url)).second) kept.push_back(snippet);
  }
  return kept;
}

std::vector<ChatMessage::WebSearchSource> sourcesForSnippets(
    const std::vector<WebSearchSnippet>& snippets, bool excerptMeansFetch) {
  std::vector<ChatMessage::WebSearchSource> sources;
  for (const auto& snippet : snippets) {
    bool fetched = excerptMeansFetch && snippet.pageExcerpt.has_value();
    sources.push_back({snippet.title, snippet.url,
                       ChatMessage::WebSearchSource::cleanedDescription(snippet.snippet),
                       fetched ? ChatMessage::WebSearchSource::Kind::fetch
                               : ChatMessage::WebSearchSource::Kind::search});
  }
  return sources;
}

std::string displayHost(std::string_view url) {
  return ChatMessage::WebSearchSource{.url = std::string(url)}.displayHost();
}

WebSearchResult makeWebSearchResult(std::string query,
                                    const std::vector<WebSearchSnippet>& snippets, int limit) {
  // Raising the limit to 1 before the cast matters: a negative number would turn into a huge
  // unsigned count.
  std::size_t count = static_cast<std::size_t>(std::max(limit, 1));
  std::vector<WebSearchSnippet> first(snippets.begin(),
                                      snippets.begin() + std::min(count, snippets.size()));
  // Duplicates go after the cut and are not replaced: with limit 3, the URLs A, A, B, C give A and
  // B.
  auto kept = deduplicatedSnippets(first);
  auto sources = sourcesForSnippets(kept, true);
  return {std::move(query), std::move(sources), std::move(kept)};
}

}  // namespace ondrel
