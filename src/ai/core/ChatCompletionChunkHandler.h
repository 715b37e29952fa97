#pragma once
// The shared handler of one chat-completions stream chunk: usage, answer text and URL citations
// become stream events. (The least form the tool pass needs; the OpenRouter provider owns it.)
#include <set>
#include <string>
#include <string_view>

#include "ai/core/AIStreamProvider.h"

namespace ondrel {

struct ChatCompletionChunkState {
  bool textEmitted = false;
  std::set<std::string> seenSourceURLs;
};

// Yields, in order: usage, the delta text (or, before any text, a whole message's text), then new
// URL citations. Text that is not a JSON object is ignored. Returns true when given "[DONE]" after
// text (the caller completes the stream); throws NotesQueryProviderError for "[DONE]" without text.
bool handleChatCompletionChunk(std::string_view data, const AIEventContinuation& continuation,
                               ChatCompletionChunkState& state, AIWebSearchMode webSearchMode,
                               AIWebFetchMode webFetchMode,
                               const std::set<std::string>& nativeFetchedURLs);

}  // namespace ondrel
