/*
 * Keeps a provider's JSON payload together with the provider it belongs to, converts the pair to
 * and from JSON, and picks out one provider's items.
 */
#include "ai/core/AIProviderResponseItem.h"

namespace ondrel {

std::expected<AIProviderResponseItem, JSONParseError> AIProviderResponseItem::make(
    AIProvider provider, std::string_view jsonData) {
  auto payload = parseJSON(jsonData);
  // A parse error goes back to the caller unchanged and no item is made.
  if (!payload) return std::unexpected(payload.error());
  return AIProviderResponseItem{provider, std::move(*payload)};
}

JSONValue AIProviderResponseItem::encoded() const {
  // decode reads these same two member names, so change them together.
  return JSONValue::object({{"provider", JSONValue(rawValue(provider))}, {"payload", payload}});
}

std::optional<AIProviderResponseItem> AIProviderResponseItem::decode(const JSONValue& value) {
  const JSONValue* provider = value.member("provider");
  const JSONValue* payload = value.member("payload");
  if (!provider || !payload || !provider->asString()) return std::nullopt;
  auto parsed = aiProviderFromRawValue(*provider->asString());
  // An unknown provider name rejects the whole item.
  if (!parsed) return std::nullopt;
  return AIProviderResponseItem{*parsed, *payload};
}

// Returns copies in their original order; no match gives an empty list.
std::vector<AIProviderResponseItem> itemsForProvider(
    const std::vector<AIProviderResponseItem>& items, AIProvider provider) {
  std::vector<AIProviderResponseItem> result;
  for (const auto& item : items) {
    if (item.provider == provider) result.push_back(item);
  }
  return result;
}

}  // namespace ondrel
