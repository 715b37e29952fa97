/*
 * Turns the JSON objects of an agent's tool calls into web-search events. `handle` takes one
 * object, finds or opens its entry in `calls_`, merges the new status, query and sources with what
 * the entry holds, and reports the result. `searchResults` supplies the sources of a completed
 * call by scanning its output for Markdown links. `finish` closes entries that are still running
 * at the end. `handle` and `finish` share `calls_`, and the mutex is not recursive, so a caller
 * must release `lock` before it calls `finish`.
 */
#include "agents/AntigravityACPWebSearch.h"

#include <curl/curl.h>

#include <set>

#include "platform/TextTrimming.h"

namespace ondrel {

namespace {

using Status = ChatMessage::ToolCall::Status;
using Kind = ChatMessage::ToolCall::Kind;

// The two character limits count UTF-8 characters, not bytes, because they are applied through
// `prefixBytes`.
constexpr std::size_t kMaxOutputCharacters = 200'000;
constexpr int kMaxLinkMatches = 100;
constexpr int kMaxSourceURLs = 50;
constexpr std::size_t kMaxQueryCharacters = 500;

const std::string* searchStringMember(const JSONValue& value, std::string_view key) {
  const JSONValue* member = value[key];
  return member ? member->asString() : nullptr;
}

bool isFilledObject(const JSONValue& value) {
  return value.asObject() && !value.asObject()->empty();
}

// The byte length of the first `count` UTF-8 characters of `text`.
std::size_t prefixBytes(std::string_view text, std::size_t count) {
  // Each step takes one byte and then the continuation bytes (10xxxxxx) behind it, so a cut never
  // falls inside a character. For "aé", which is 3 bytes long, a count of 1 gives 1, and a count
  // of 2 or more gives 3.
  std::size_t bytes = 0;
  for (std::size_t seen = 0; bytes < text.size() && seen < count; ++seen) {
    ++bytes;
    while (bytes < text.size() && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) ++bytes;
  }
  return bytes;
}

// Trimming comes before the cut, so surrounding whitespace does not use up the 500 characters. A
// blank query becomes nullopt, the same as a missing one.
std::optional<std::string> cleanedQuery(const std::optional<std::string>& query) {
  if (!query) return std::nullopt;
  std::string text = platform::trimmed(*query);
  if (text.empty()) return std::nullopt;
  return text.substr(0, prefixBytes(text, kMaxQueryCharacters));
}

bool isPatternSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// One match of the link pattern \[([^\]\n]+)\]\((https?://[^\s<>]+?)\) starting at `start`:
// the link text, the URL and the end of the match.
struct LinkMatch {
  std::string title;
  std::string url;
  std::size_t end = 0;
};

std::optional<LinkMatch> matchLink(std::string_view text, std::size_t start) {
  if (text[start] != '[') return std::nullopt;
  std::size_t close = start + 1;
  while (close < text.size() && text[close] != ']' && text[close] != '\n') ++close;
  // Rejects an empty link text, and a bracket that meets a newline or the end of the text before
  // its "]".
  if (close == start + 1 || close >= text.size() || text[close] != ']') return std::nullopt;
  std::size_t url = close + 1;
  if (url >= text.size() || text[url] != '(') return std::nullopt;
  ++url;
  std::size_t body;
  if (text.substr(url).starts_with("https://")) {
    body = url + 8;
  } else if (text.substr(url).starts_with("http://")) {
    body = url + 7;
  } else {
    return std::nullopt;
  }
  // At least one character, then the shortest run that is followed by ")".
  std::size_t position = body;
  while (position < text.size()) {
    char c = text[position];
    if (isPatternSpace(c) || c == '<' || c == '>') return std::nullopt;
    // A ")" directly after the scheme does not end the match, since the URL needs at least one
    // character there. It is taken as that character instead.
    if (c == ')' && position > body) {
      return LinkMatch{std::string(text.substr(start + 1, close - start - 1)),
                       std::string(text.substr(url, position - url)), position + 1};
    }
    ++position;
  }
  return std::nullopt;
}

// curl reports a part that the URL lacks as an error, so CURLUE_OK for user or password means that
// the URL carries credentials. The parts are strings allocated by curl and must go back through
// `curl_free`, which accepts the null left by a failed lookup.
bool hasHostWithoutCredentials(const std::string& url) {
  CURLU* handle = curl_url();
  bool accepted = false;
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* host = nullptr;
    char* user = nullptr;
    char* password = nullptr;
    bool hasHost = curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
    bool hasUser = curl_url_get(handle, CURLUPART_USER, &user, 0) == CURLUE_OK;
    bool hasPassword = curl_url_get(handle, CURLUPART_PASSWORD, &password, 0) == CURLUE_OK;
    accepted = hasHost && !hasUser && !hasPassword;
    curl_free(host);
    curl_free(user);
    curl_free(password);
  }
  curl_url_cleanup(handle);
  return accepted;
}

// Both `handle` and `finish` build their updates here, so the query is cleaned and the URLs are
// limited in the same way each time. The equality test in `handle` relies on that.
AIToolCallUpdate makeUpdate(const std::string& id, Status status,
                            const std::optional<std::string>& query,
                            const std::vector<std::string>& sourceURLs) {
  return AIToolCallUpdate::make(id, Kind::webSearch, status, cleanedQuery(query), std::nullopt, {},
                                uniqueNormalizedURLs(sourceURLs, kMaxSourceURLs), {}, {});
}

}  // namespace

// The kind and one of two exact titles must match, and `rawInput` must hold a non-blank query.
// `handle` asks this only for an identifier it does not know yet, so later updates of a tracked
// call may omit these members.
bool AntigravityACPWebSearch::isWebSearchToolCall(const JSONValue& toolCall) {
  if (!isFilledObject(toolCall)) return false;
  const std::string* kind = searchStringMember(toolCall, "kind");
  if (!kind || *kind != "search") return false;
  const std::string* title = searchStringMember(toolCall, "title");
  if (!title || (*title != "Run search_web?" && *title != "Running search_web")) return false;
  const JSONValue* input = toolCall["rawInput"];
  const std::string* query = input ? searchStringMember(*input, "query") : nullptr;
  return query && !platform::isBlank(*query);
}

// A string `rawOutput` wins even when it is empty. Otherwise the text items nested in the
// `content` array are joined with newlines, which also keeps a link text from running across two
// items.
std::vector<ChatMessage::WebSearchSource> AntigravityACPWebSearch::searchResults(
    const JSONValue& toolCall) {
  std::string output;
  if (const std::string* raw = searchStringMember(toolCall, "rawOutput")) {
    output = *raw;
  } else if (const JSONValue* content = toolCall["content"]; content && content->isArray()) {
    std::vector<std::string> texts;
    for (const auto& item : *content->asArray()) {
      if (!isFilledObject(item)) continue;
      const std::string* type = searchStringMember(item, "type");
      const JSONValue* inner = item["content"];
      if (!type || *type != "content" || !inner || !isFilledObject(*inner)) continue;
      const std::string* innerType = searchStringMember(*inner, "type");
      const std::string* text = searchStringMember(*inner, "text");
      if (innerType && *innerType == "text" && text) texts.push_back(*text);
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i > 0) output += "\n";
      output += texts[i];
    }
  }
  std::string_view text(output);
  text = text.substr(0, prefixBytes(text, kMaxOutputCharacters));

  std::vector<ChatMessage::WebSearchSource> results;
  std::set<std::string> seenURLs;
  int matches = 0;
  for (std::size_t position = text.find('[');
       position != std::string_view::npos && matches < kMaxLinkMatches;) {
    auto match = matchLink(text, position);
    if (!match) {
      // Resumes one character after the failed bracket, so a link further on is still found. In
      // "[1] [a](...)" the bracket at 0 fails because no "(" follows its "]", and the search goes
      // on to the one at 4.
      position = text.find('[', position + 1);
      continue;
    }
    // Counted before the filter below, so rejected and repeated links also use up the limit of
    // 100.
    ++matches;
    position = text.find('[', match->end);
    // Repeats are recognised by the exact URL text, and the first occurrence keeps its title.
    if (!hasHostWithoutCredentials(match->url) || !seenURLs.insert(match->url).second) continue;
    results.push_back(
        {match->title, match->url, std::nullopt, ChatMessage::WebSearchSource::Kind::search});
  }
  return results;
}

std::vector<AIStreamEvent> AntigravityACPWebSearch::handle(const JSONValue& toolCall) {
  if (!isFilledObject(toolCall)) return {};
  const std::string* id = searchStringMember(toolCall, "toolCallId");
  if (!id || id->empty()) return {};
  auto known = calls_.find(*id);
  bool isKnown = known != calls_.end();
  if (!isKnown && !isWebSearchToolCall(toolCall)) return {};

  // A missing or unrecognised status text leaves the known status in place, or running for a new
  // call.
  Status status = isKnown ? known->second.status() : Status::running;
  if (const std::string* text = searchStringMember(toolCall, "status")) {
    if (*text == "pending" || *text == "in_progress") status = Status::running;
    if (*text == "completed") status = Status::completed;
    if (*text == "failed") status = Status::failed;
  }
  // Returns before `calls_` is touched, so a late running update cannot alter the query or sources
  // of a closed call.
  if (isKnown && known->second.status() != Status::running && status == Status::running) return {};

  std::vector<ChatMessage::WebSearchSource> results;
  if (status == Status::completed) results = searchResults(toolCall);
  std::vector<std::string> sourceURLs;
  // An update that brings no links keeps the sources stored earlier instead of clearing them.
  if (!results.empty()) {
    for (const auto& result : results) sourceURLs.push_back(result.url);
  } else if (isKnown) {
    sourceURLs = known->second.sourceURLs();
  }
  std::optional<std::string> query;
  const JSONValue* input = toolCall["rawInput"];
  if (const std::string* text = input ? searchStringMember(*input, "query") : nullptr) {
    query = *text;
  } else if (isKnown) {
    query = known->second.query();
  }

  AIToolCallUpdate update = makeUpdate(*id, status, query, sourceURLs);
  // The comparison must come before the assignment, which overwrites the entry that `known` points
  // to.
  bool unchanged = isKnown && known->second == update;
  calls_.insert_or_assign(*id, update);

  std::vector<AIStreamEvent> events;
  if (!results.empty()) events.push_back({AIStreamEvent::WebSourcesDiscovered{results}});
  if (!unchanged) events.push_back({AIStreamEvent::ToolCallUpdated{update}});
  return events;
}

// Closed entries stay in `calls_`, so `handle` still knows their identifiers and drops later
// running updates for them. The query and sources gathered so far are carried into the final
// update.
std::vector<AIStreamEvent> AntigravityACPWebSearch::finish(Status status) {
  std::lock_guard guard(lock);
  std::vector<AIStreamEvent> events;
  for (auto& [id, call] : calls_) {
    if (call.status() != Status::running) continue;
    call = makeUpdate(id, status, call.query(), call.sourceURLs());
    events.push_back({AIStreamEvent::ToolCallUpdated{call}});
  }
  return events;
}

}  // namespace ondrel
