#pragma once
// A raw output item of an AI provider, kept on an assistant message and sent back verbatim on a
// later turn — only to the provider that produced it.
#include <expected>
#include <string_view>

#include "ai/core/models/AIProvider.h"
#include "ai/core/wire/JSONValue.h"

namespace ondrel {

struct AIProviderResponseItem {
  using JSONValue = ondrel::JSONValue;

  AIProvider provider = AIProvider::codex;
  JSONValue payload;

  // Decodes one JSON document as the payload; the reader's error is passed on.
  static std::expected<AIProviderResponseItem, JSONParseError> make(AIProvider provider,
                                                                    std::string_view jsonData);

  // The stored form: {"provider": <stored name>, "payload": <value>}.
  JSONValue encoded() const;
  // Both keys are required; an unknown provider name fails.
  static std::optional<AIProviderResponseItem> decode(const JSONValue& value);

  bool operator==(const AIProviderResponseItem&) const = default;
};

// The items of `items` that belong to `provider`, in their order: what a request may replay.
std::vector<AIProviderResponseItem> itemsForProvider(
    const std::vector<AIProviderResponseItem>& items, AIProvider provider);

}  // namespace ondrel
