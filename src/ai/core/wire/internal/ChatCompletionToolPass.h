#pragma once
// One streamed chat-completions reply of a function-tool loop: visible events go straight to the
// caller's stream while the pass assembles the assistant turn — text, reasoning under its wire
// keys, and tool calls sent as fragments over many chunks (at most 32 calls, 1 MiB of arguments
// each). Runs on the calling task; never finishes the caller's continuation.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ai/core/AIStreamProvider.h"
#include "ai/core/tools/NotesQueryFunctionCall.h"
#include "ai/core/wire/ChatCompletionChunkHandler.h"
#include "ai/core/wire/JSONValue.h"
#include "ai/core/wire/SSEParser.h"

namespace ondrel {

struct ChatCompletionToolPass {
  std::map<int, JSONValue::Object> toolCalls;
  std::string content;
  std::map<std::string, std::string> reasoning;
  std::vector<JSONValue::Object> reasoningDetails;
  std::optional<std::string> finishReason;

  // Reads a whole response: server-sent events up to "[DONE]", or one JSON body. Every protocol
  // violation throws NotesQueryProviderError; byte-stream errors pass through unchanged.
  static platform::Task<ChatCompletionToolPass> read(
      platform::AsyncThrowingStream<std::string> bytes, bool isJSONBody,
      AIEventContinuation continuation, AIWebSearchMode webSearchMode, AIWebFetchMode webFetchMode,
      std::set<std::string> nativeFetchedURLs);

  // The `query_notes` calls to run, in index order.
  std::vector<NotesQueryFunctionCall> requestedToolCalls(AIProvider provider) const;
  // The Responses-style items of the assembled calls (what `requestedToolCalls` parses).
  std::vector<AIProviderResponseItem> functionCallItems(AIProvider provider) const;
  // The assistant message for the next request's "messages".
  JSONValue::Object assistantMessage() const;

  // One chunk's bytes; the state is kept across the chunks of one read.
  void consumeChunk(std::string_view bytes, const AIEventContinuation& continuation,
                    ChatCompletionChunkState& state, AIWebSearchMode webSearchMode,
                    AIWebFetchMode webFetchMode, const std::set<std::string>& nativeFetchedURLs);
  // Folds one decoded chunk into the pass.
  void apply(const JSONValue::Object& chunk);

  bool operator==(const ChatCompletionToolPass&) const = default;
};

}  // namespace ondrel
