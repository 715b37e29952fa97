#pragma once
// The Anthropic Messages wire format shared by its callers: the request body, one pass over a
// response (streamed events or one JSON message) that forwards text, thinking and usage to the
// caller's stream, and what a tool loop needs afterwards. Tool input arrives as JSON fragments
// that are only appended while streaming (at most 1 MiB per block, 64 blocks) and parsed once.
// The pass never yields `completed` and never finishes the caller's continuation.
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ai/core/AIStreamProvider.h"
#include "ai/core/tools/NotesQueryFunctionCall.h"
#include "ai/core/wire/ChatCompletionMessage.h"
#include "ai/core/wire/JSONValue.h"

namespace ondrel {

class AnthropicMessagesStreamError : public std::exception {
 public:
  enum class Code { failed, incomplete };
  static AnthropicMessagesStreamError failed(std::string message) {
    return AnthropicMessagesStreamError(Code::failed, std::move(message));
  }
  static AnthropicMessagesStreamError incomplete() {
    return AnthropicMessagesStreamError(Code::incomplete,
                                        "The response ended before the message was complete.");
  }
  const char* what() const noexcept override { return message.c_str(); }
  bool operator==(const AnthropicMessagesStreamError& other) const {
    return code == other.code && message == other.message;
  }

  Code code;
  std::string message;

 private:
  AnthropicMessagesStreamError(Code code, std::string message)
      : code(code), message(std::move(message)) {}
};

JSONValue::Object anthropicMessagesRequestBody(std::string model,
                                               const std::vector<ChatCompletionMessage>& messages,
                                               std::int64_t maxTokens, bool stream);
JSONValue::Array anthropicContentBlocks(const ChatCompletionMessage::Content& content);

struct AnthropicMessagesPass {
  std::map<int, JSONValue::Object> blocks;
  std::map<int, std::string> toolInputs;
  std::optional<std::string> responseID;
  JSONValue::Object usage;
  std::optional<std::string> stopReason;
  bool hasText = false;
  bool didStop = false;
  bool didReceiveEvent = false;

  static platform::Task<AnthropicMessagesPass> read(
      platform::AsyncThrowingStream<std::string> bytes, bool isJSONBody,
      AIEventContinuation continuation);

  std::vector<NotesQueryFunctionCall> requestedToolUses(AIProvider provider) const;
  std::vector<AIProviderResponseItem> toolUseItems(AIProvider provider) const;
  JSONValue::Object assistantContentBlocks() const;

  // One decoded event object; false when reading should stop.
  bool handle(const JSONValue::Object& object, const AIEventContinuation& continuation);
  void applyMessage(const JSONValue::Object& message, const AIEventContinuation& continuation);
};

}  // namespace ondrel
