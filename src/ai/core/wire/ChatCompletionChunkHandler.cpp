/*
 * Turns one chat-completions chunk into stream events while keeping per-turn state in the caller's
 * `ChatCompletionChunkState`. The text overload deals with the end marker and parsing, then hands
 * the object to the second overload, which does the work. There, `webSources` collects citations,
 * the state's key set removes repeats, and `classified` labels what remains. The caller must pass
 * the same state for the whole turn, since both the repeat check and the test at the end marker
 * depend on it.
 */
#include "ai/core/wire/ChatCompletionChunkHandler.h"

#include "ai/core/tools/NotesQueryFunctionCall.h"
#include "ai/core/wire/ChatCompletionMessage.h"
#include "platform/TextTrimming.h"
#include "web/WebURLKey.h"

namespace ondrel {

namespace {

using Source = ChatMessage::WebSearchSource;

// Reads one citation, or returns nothing when it has another type or no usable HTTP URL. The
// fields may sit in a nested `url_citation` object or directly on the annotation.
std::optional<Source> webSource(const JSONValue& annotation) {
  const JSONValue* type = annotation.member("type");
  if (!type || !type->asString() || *type->asString() != "url_citation") return std::nullopt;
  const JSONValue* nested = annotation.member("url_citation");
  const JSONValue& fields = nested && nested->isObject() ? *nested : annotation;
  const JSONValue* url = fields.member("url");
  if (!url || !url->asString()) return std::nullopt;
  Source source;
  source.url = platform::trimmed(*url->asString());
  if (source.url.empty() || !Source::isHTTPURL(source.url)) return std::nullopt;
  const JSONValue* title = fields.member("title");
  if (title && title->asString()) source.title = platform::trimmed(*title->asString());
  // A missing or blank title falls back to the host, which is why the URL has to be set first.
  if (source.title.empty()) source.title = source.displayHost();
  const JSONValue* content = fields.member("content");
  source.description = Source::cleanedDescription(
      content && content->asString() ? std::optional<std::string>(*content->asString())
                                     : std::nullopt);
  return source;
}

// Citations of the message, then of the delta.
std::vector<Source> webSources(const JSONValue::Object& chunk) {
  std::vector<Source> sources;
  // Either holder may be null. The order matters for repeats: when both cite the same page, the
  // message's title and description are the ones kept.
  for (const auto* holder : {ChatCompletionChunk::firstChoiceMessage(chunk),
                             ChatCompletionChunk::firstChoiceDelta(chunk)}) {
    const JSONValue* annotations = holder ? holder->find("annotations") : nullptr;
    if (!annotations || !annotations->asArray()) continue;
    for (const auto& annotation : *annotations->asArray()) {
      if (!annotation.isObject()) continue;
      if (auto source = webSource(annotation)) sources.push_back(std::move(*source));
    }
  }
  return sources;
}

// Pages the user asked the service to read are fetch sources, listed after the search sources.
std::vector<Source> classified(std::vector<Source> sources, AIWebSearchMode webSearchMode,
                               AIWebFetchMode webFetchMode,
                               const std::set<std::string>& nativeFetchKeys) {
  std::vector<Source> search;
  std::vector<Source> fetch;
  for (auto& source : sources) {
    source.description = Source::cleanedDescription(source.description);
    // With native fetching on and search off, every citation counts as a fetch. With both on, only
    // pages whose key is in `nativeFetchKeys` do: given a key for page A, citations of B and A
    // come out as B (search), then A (fetch). Without native fetching, all are search sources.
    bool isFetch = webFetchMode == AIWebFetchMode::providerNative &&
                   (webSearchMode == AIWebSearchMode::off ||
                    nativeFetchKeys.contains(normalizedWebURLKey(source.url)));
    source.kind = isFetch ? Source::Kind::fetch : Source::Kind::search;
    (isFetch ? fetch : search).push_back(std::move(source));
  }
  search.insert(search.end(), std::make_move_iterator(fetch.begin()),
                std::make_move_iterator(fetch.end()));
  return search;
}

}  // namespace

bool handleChatCompletionChunk(std::string_view data, const AIEventContinuation& continuation,
                               ChatCompletionChunkState& state, AIWebSearchMode webSearchMode,
                               AIWebFetchMode webFetchMode,
                               const std::set<std::string>& nativeFetchedURLs) {
  // Tested before parsing, because the marker is not JSON and would otherwise be ignored like any
  // unreadable chunk.
  if (data == "[DONE]") {
    if (!state.textEmitted) throw NotesQueryProviderError();
    continuation.yield(AIStreamEvent::completed());
    continuation.finish();
    return true;
  }
  auto chunk = parseJSONObject(data);
  if (!chunk) return false;
  handleChatCompletionChunk(*chunk, continuation, state, webSearchMode, webFetchMode,
                            nativeFetchedURLs);
  return false;
}

void handleChatCompletionChunk(const JSONValue::Object& chunk,
                               const AIEventContinuation& continuation,
                               ChatCompletionChunkState& state, AIWebSearchMode webSearchMode,
                               AIWebFetchMode webFetchMode,
                               const std::set<std::string>& nativeFetchedURLs) {
  // Handled apart from the choices, so a chunk that carries usage but no choice is still reported.
  if (auto usage = AIReportedUsage::fromChatCompletionChunk(chunk)) {
    continuation.yield(AIStreamEvent::usageReported(std::move(*usage)));
  }
  // Texts are not trimmed: blanks are text.
  const auto* delta = ChatCompletionChunk::firstChoiceDelta(chunk);
  auto deltaText = delta ? ChatCompletionChunk::contentText(delta->find("content")) : std::nullopt;
  // An empty delta does not count as text. It leaves `textEmitted` unset and lets the message
  // branch below run.
  if (deltaText && !deltaText->empty()) {
    continuation.yield(AIStreamEvent::assistantMessageDelta(std::move(*deltaText)));
    // From here on whole messages are skipped, since they would repeat the answer: after the
    // deltas "Hel" and "lo", a message "Hello" yields nothing.
    state.textEmitted = true;
  } else if (!state.textEmitted) {
    if (const auto* message = ChatCompletionChunk::firstChoiceMessage(chunk)) {
      auto text = ChatCompletionChunk::contentText(message->find("content"));
      if (text && !text->empty()) {
        continuation.yield(AIStreamEvent::assistantMessage(std::move(*text)));
        state.textEmitted = true;
      }
    }
  }
  std::vector<Source> fresh;
  for (auto& source : webSources(chunk)) {
    std::string key = normalizedWebURLKey(source.url);
    // The set holds normalized keys, not the URLs as cited, so two spellings with the same key
    // count as one page. A repeat is dropped whether it comes from this chunk or an earlier one.
    // An empty key is rejected before it can enter the set.
    if (key.empty() || !state.seenSourceURLs.insert(key).second) continue;
    fresh.push_back(std::move(source));
  }
  // A chunk with only known pages yields no event, rather than an empty source list.
  if (!fresh.empty()) {
    auto sources = classified(std::move(fresh), webSearchMode, webFetchMode, nativeFetchedURLs);
    continuation.yield(AIStreamEvent{AIStreamEvent::WebSourcesDiscovered{std::move(sources)}});
  }
}

}  // namespace ondrel
