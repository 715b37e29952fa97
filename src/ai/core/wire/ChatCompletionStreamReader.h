#pragma once
// The direct (tool-free) reading of a streamed chat-completions reply shared by the
// chat-completions providers: server-sent events up to "[DONE]" or the end of the body, each data
// field a chunk whose usage, answer text and reasoning become stream events. Fields that are not
// JSON objects (keep-alives, comments) are skipped. A chunk carrying "error" ends the reply with
// the provider's stream error, also after text has streamed, so a cut-off answer never completes.
//
// The reader never yields `completed` and never finishes the continuation: the caller decides
// between completion and its empty-reply error from the returned flag.
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ai/core/AIStreamProvider.h"
#include "ai/core/wire/JSONValue.h"

namespace ondrel {

struct ChatCompletionStreamReading {
  enum class Reasoning {
    // The reasoning of a chunk follows its text (or whole message).
    besideText,
    // A chunk yields its text, else its reasoning, else (before any text) its whole message.
    insteadOfText,
  };
  Reasoning reasoning = Reasoning::besideText;
  // The provider's error for an "error" chunk, given the chunk's error message.
  std::function<std::exception_ptr(std::string message)> streamFailed;
  // Sees every data field except "[DONE]": the chunk, or null for one that is not a JSON object.
  std::function<void(const JSONValue::Object* chunk)> observe;
};

// Reads to "[DONE]" or the end of the body; true when answer text was yielded. Errors of the byte
// stream pass through.
platform::Task<bool> readChatCompletionEvents(platform::AsyncThrowingStream<std::string> bytes,
                                              AIEventContinuation continuation,
                                              ChatCompletionStreamReading reading);

// One data field other than "[DONE]"; `answered` is set once answer text was yielded.
void handleChatCompletionData(std::string_view data, const AIEventContinuation& continuation,
                              const ChatCompletionStreamReading& reading, bool& answered);

// The first non-empty string among "reasoning_content", "reasoning" and "reasoning_text".
std::optional<std::string> chatCompletionReasoningText(const JSONValue::Object& deltaOrMessage);

}  // namespace ondrel
