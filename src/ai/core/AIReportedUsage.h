#pragma once
// The token counts one AI reply reported, and the parsers of the providers' usage objects.
//
// A count the provider did not report is absent, never zero; `totalTokens` is always present (a
// usage object without a usable total gives no record). Parsers never produce negative counts,
// never throw and log nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ai/core/wire/JSONValue.h"

namespace ondrel {

struct AIReportedUsage {
  std::optional<std::string> responseID;
  std::optional<std::int64_t> inputTokens;
  std::optional<std::int64_t> cachedInputTokens;
  std::optional<std::int64_t> outputTokens;
  std::optional<std::int64_t> reasoningTokens;
  std::int64_t totalTokens = 0;

  bool operator==(const AIReportedUsage&) const = default;

  // One JSON document (an event's data or a whole body), Responses or chat-completions names,
  // optionally inside a "response" or "result" wrapper.
  static std::optional<AIReportedUsage> fromResponsesEvent(std::string_view jsonData);
  // One parsed chat-completions chunk.
  static std::optional<AIReportedUsage> fromChatCompletionChunk(const JSONValue::Object& chunk);
  // An Anthropic Messages usage object: input counts the cache reads and writes too.
  static std::optional<AIReportedUsage> fromAnthropicUsage(const JSONValue::Object& usage,
                                                           std::optional<std::string> responseID);
  // A member value as a count: numbers truncated toward zero (Booleans as 1 and 0), strings of
  // an optional sign and decimal digits; anything else or nullptr gives nothing.
  static std::optional<std::int64_t> tokenCount(const JSONValue* value);

  // {"responseID"?, "inputTokens"?, …, "totalTokens"}: absent counts are left out.
  JSONValue encoded() const;
  static std::optional<AIReportedUsage> decode(const JSONValue& value);
};

}  // namespace ondrel
