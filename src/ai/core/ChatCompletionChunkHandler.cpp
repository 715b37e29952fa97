/*
 * Turns the data text of one chat-completions chunk into stream events, with the caller's state
 * carried from chunk to chunk. The textEmitted flag decides whether a whole message may still
 * supply the answer and whether "[DONE]" counts as success, while seenSourceURLs keeps a citation
 * from being announced twice. The caller must pass the same state for every chunk of a stream and
 * stop once true is returned, because the continuation is finished by then.
 */
#include "ai/core/ChatCompletionChunkHandler.h"

#include "ai/core/ChatCompletionMessage.h"
#include "ai/core/NotesQueryFunctionCall.h"
#include "web/WebURLKey.h"

namespace ondrel {

bool handleChatCompletionChunk(std::string_view data, const AIEventContinuation& continuation,
                               ChatCompletionChunkState& state, AIWebSearchMode, AIWebFetchMode,
                               const std::set<std::string>& nativeFetchedURLs) {
  if (data == "[DONE]") {
    if (!state.textEmitted) throw NotesQueryProviderError();
    continuation.yield(AIStreamEvent::completed());
    continuation.finish();
    return true;
  }
  auto chunk = parseJSONObject(data);
  if (!chunk) return false;
  // Usage is read before the choices, so a chunk that carries usage but no choice still reports
  // it.
  if (auto usage = AIReportedUsage::fromChatCompletionChunk(*chunk)) {
    continuation.yield(AIStreamEvent::usageReported(std::move(*usage)));
  }
  if (const auto* delta = ChatCompletionChunk::firstChoiceDelta(*chunk)) {
    auto text = ChatCompletionChunk::contentText(delta->find("content"));
    // Empty text does not set the flag, so a stream of nothing but empty deltas still throws at
    // "[DONE]".
    if (text && !text->empty()) {
      continuation.yield(AIStreamEvent::assistantMessageDelta(std::move(*text)));
      state.textEmitted = true;
    }
  } else if (!state.textEmitted) {
    // Used only while no text has been sent: after the deltas "Hel" and "lo", a full "Hello" would
    // send the answer a second time.
    if (const auto* message = ChatCompletionChunk::firstChoiceMessage(*chunk)) {
      auto text = ChatCompletionChunk::contentText(message->find("content"));
      if (text && !text->empty()) {
        continuation.yield(AIStreamEvent::assistantMessage(std::move(*text)));
        state.textEmitted = true;
      }
    }
  }
  // URL citations sit on the delta or message of the first choice.
  const JSONValue::Object* holder = ChatCompletionChunk::firstChoiceDelta(*chunk);
  if (!holder) holder = ChatCompletionChunk::firstChoiceMessage(*chunk);
  const JSONValue* annotations = holder ? holder->find("annotations") : nullptr;
  if (annotations && annotations->asArray()) {
    std::vector<ChatMessage::WebSearchSource> sources;
    for (const auto& annotation : *annotations->asArray()) {
      const JSONValue* type = annotation.member("type");
      const JSONValue* citation = annotation.member("url_citation");
      if (!type || !type->asString() || *type->asString() != "url_citation" || !citation) continue;
      const JSONValue* url = citation->member("url");
      if (!url || !url->asString()) continue;
      // Sources are compared by normalized key but passed on with the URL as received. The key
      // enters the set at once, so a repeat in this chunk or a later one is skipped, as is a URL
      // whose key is empty.
      std::string key = normalizedWebURLKey(*url->asString());
      if (key.empty() || !state.seenSourceURLs.insert(key).second) continue;
      ChatMessage::WebSearchSource source;
      source.url = *url->asString();
      const JSONValue* title = citation->member("title");
      source.title = title && title->asString() ? *title->asString() : source.url;
      const JSONValue* content = citation->member("content");
      if (content && content->asString() && !content->asString()->empty()) {
        source.description = *content->asString();
      }
      // The lookup uses the normalized key, so nativeFetchedURLs must hold keys in that form, not
      // raw URLs.
      source.kind = nativeFetchedURLs.contains(key) ? ChatMessage::WebSearchSource::Kind::fetch
                                                    : ChatMessage::WebSearchSource::Kind::search;
      sources.push_back(std::move(source));
    }
    if (!sources.empty()) {
      continuation.yield(AIStreamEvent{AIStreamEvent::WebSourcesDiscovered{std::move(sources)}});
    }
  }
  return false;
}

}  // namespace ondrel
