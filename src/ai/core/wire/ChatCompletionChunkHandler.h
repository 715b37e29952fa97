#pragma once
// The shared handler of one chat-completions stream chunk: usage, answer text and URL citations
// become stream events. The OpenRouter provider reads its direct stream with it and the tool pass
// every round of every provider. A cited page is reported once per turn; with the service's own
// page reading on, pages the user asked to read are fetch sources, the others search sources.
#include <set>
#include <string>
#include <string_view>

#include "ai/core/AIStreamProvider.h"
#include "ai/core/wire/JSONValue.h"

namespace ondrel {

struct ChatCompletionChunkState {
  bool textEmitted = false;
  std::set<std::string> seenSourceURLs;
};

// Yields, in order: usage, the delta text (or, before any text, a whole message's text), then new
// URL citations. Text that is not a JSON object is ignored. Returns true when given "[DONE]" after
// text (the stream is completed and finished); throws NotesQueryProviderError for "[DONE]" without
// text. `nativeFetchedURLs` holds the comparison keys of the pages the user asked to read.
bool handleChatCompletionChunk(std::string_view data, const AIEventContinuation& continuation,
                               ChatCompletionChunkState& state, AIWebSearchMode webSearchMode,
                               AIWebFetchMode webFetchMode,
                               const std::set<std::string>& nativeFetchedURLs);
// The same for a chunk its reader has read as a JSON object already (any text but "[DONE]"),
// so that it is not read twice.
void handleChatCompletionChunk(const JSONValue::Object& chunk,
                               const AIEventContinuation& continuation,
                               ChatCompletionChunkState& state, AIWebSearchMode webSearchMode,
                               AIWebFetchMode webFetchMode,
                               const std::set<std::string>& nativeFetchedURLs);

}  // namespace ondrel
