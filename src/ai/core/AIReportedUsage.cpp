/*
 * Reads the usage objects of three reply formats into one record and converts that record to and
 * from its stored JSON. The parsers share the helpers below: a member is found by key, read as a
 * count by tokenCount, and raised to zero if negative. The Responses and chat-completions parsers
 * give up without a readable total, while the Anthropic one adds the total up itself. encoded and
 * decode form a pair on the record's own key names, and decode rejects a malformed record instead
 * of keeping part of it.
 */
#include "ai/core/AIReportedUsage.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace ondrel {

namespace {
// Keeps absent apart from zero: nothing stays nothing, while -5 becomes 0.
std::optional<std::int64_t> clamped(std::optional<std::int64_t> value) {
  if (value && *value < 0) return 0;
  return value;
}

// The second key is read only when the first is absent from the object.
std::optional<std::int64_t> countOf(const JSONValue::Object& object, std::string_view first,
                                    std::string_view second = {}) {
  // A first key that is present decides even if its value is unreadable: {"input_tokens": "x",
  // "prompt_tokens": 7} gives nothing, not 7.
  if (const JSONValue* value = object.find(first)) return AIReportedUsage::tokenCount(value);
  if (!second.empty()) return AIReportedUsage::tokenCount(object.find(second));
  return std::nullopt;
}

// A missing key and a value that is not an object both come back as nullptr, so callers need one
// test.
const JSONValue::Object* objectMember(const JSONValue::Object& object, std::string_view key) {
  const JSONValue* value = object.find(key);
  return value ? value->asObject() : nullptr;
}

// An empty string counts as absent, so the parsers using this leave responseID unset for it.
std::optional<std::string> nonEmptyStringMember(const JSONValue::Object& object,
                                                std::string_view key) {
  const JSONValue* value = object.find(key);
  if (!value || !value->asString() || value->asString()->empty()) return std::nullopt;
  return *value->asString();
}

// The whole text must be digits after at most one sign: "+12" gives 12, while "", "-", "1.5" and
// "12 " give nothing.
std::optional<std::int64_t> parseSignedDigits(std::string_view text) {
  std::size_t start = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    start = 1;
  }
  if (start >= text.size()) return std::nullopt;
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  // std::from_chars takes a leading minus but no plus, so the sign is rebuilt and "+12" is passed
  // on as "12". Digits beyond the 64-bit range set an error code and give nothing.
  std::string digits(negative ? "-" : "");
  digits.append(text.substr(start));
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}
}  // namespace

std::optional<std::int64_t> AIReportedUsage::tokenCount(const JSONValue* value) {
  if (!value) return std::nullopt;
  switch (value->kind()) {
    case JSONValue::Kind::integer:
      return value->asSignedInteger();
    case JSONValue::Kind::unsignedInteger:
      return std::nullopt;  // beyond the signed range
    case JSONValue::Kind::number:
      return value->asDecimal()->truncatedValue();
    case JSONValue::Kind::boolean:
      return *value->asBool() ? 1 : 0;
    case JSONValue::Kind::string:
      return parseSignedDigits(*value->asString());
    default:
      return std::nullopt;
  }
}

// Picks the object to read first: "response", else "result", else the document itself. A wrapper
// key whose value is not an object is passed over. The id and the usage both come from the object
// picked.
std::optional<AIReportedUsage> AIReportedUsage::fromResponsesEvent(std::string_view jsonData) {
  auto top = parseJSONObject(jsonData);
  if (!top) return std::nullopt;
  const JSONValue::Object* root = &*top;
  if (const auto* response = objectMember(*top, "response")) {
    root = response;
  } else if (const auto* result = objectMember(*top, "result")) {
    root = result;
  }
  const JSONValue::Object* usage = objectMember(*root, "usage");
  if (!usage) return std::nullopt;
  auto total = countOf(*usage, "total_tokens", "totalTokenCount");
  // Only an unreadable total stops the parse. A negative one passes here and is stored as 0 at the
  // end.
  if (!total) return std::nullopt;
  const auto* inputDetails = objectMember(*usage, "input_tokens_details");
  const auto* outputDetails = objectMember(*usage, "output_tokens_details");

  AIReportedUsage record;
  record.responseID = nonEmptyStringMember(*root, "id");
  record.inputTokens = clamped(countOf(*usage, "input_tokens", "prompt_tokens"));
  // The key's presence decides, not its value: a null cached_tokens leaves the cached count absent
  // and does not fall back to prompt_cache_hit_tokens.
  if (inputDetails && inputDetails->contains("cached_tokens")) {
    record.cachedInputTokens = clamped(countOf(*inputDetails, "cached_tokens"));
  } else {
    record.cachedInputTokens = clamped(countOf(*usage, "prompt_cache_hit_tokens"));
  }
  record.outputTokens = clamped(countOf(*usage, "output_tokens", "completion_tokens"));
  if (outputDetails) record.reasoningTokens = clamped(countOf(*outputDetails, "reasoning_tokens"));
  record.totalTokens = *clamped(total);
  return record;
}

// Works like the Responses parser, but looks for no wrapper and knows one name per count; id and
// usage are read from the chunk itself.
std::optional<AIReportedUsage> AIReportedUsage::fromChatCompletionChunk(
    const JSONValue::Object& chunk) {
  const JSONValue::Object* usage = objectMember(chunk, "usage");
  if (!usage) return std::nullopt;
  auto total = countOf(*usage, "total_tokens");
  if (!total) return std::nullopt;
  const auto* promptDetails = objectMember(*usage, "prompt_tokens_details");
  const auto* completionDetails = objectMember(*usage, "completion_tokens_details");

  AIReportedUsage record;
  record.responseID = nonEmptyStringMember(chunk, "id");
  record.inputTokens = clamped(countOf(*usage, "prompt_tokens"));
  if (promptDetails && promptDetails->contains("cached_tokens")) {
    record.cachedInputTokens = clamped(countOf(*promptDetails, "cached_tokens"));
  } else {
    record.cachedInputTokens = clamped(countOf(*usage, "prompt_cache_hit_tokens"));
  }
  record.outputTokens = clamped(countOf(*usage, "completion_tokens"));
  if (completionDetails) {
    record.reasoningTokens = clamped(countOf(*completionDetails, "reasoning_tokens"));
  }
  record.totalTokens = *clamped(total);
  return record;
}

// No total is read here; it is summed from the parts. Input 10, cache read 200, cache creation 30
// and output 5 give inputTokens 240, cachedInputTokens 200 and totalTokens 245. One of input and
// output must be readable, as cache counts alone give no record. reasoningTokens stays absent.
std::optional<AIReportedUsage> AIReportedUsage::fromAnthropicUsage(
    const JSONValue::Object& usage, std::optional<std::string> responseID) {
  auto input = tokenCount(usage.find("input_tokens"));
  auto cacheRead = tokenCount(usage.find("cache_read_input_tokens"));
  auto cacheCreation = tokenCount(usage.find("cache_creation_input_tokens"));
  auto output = tokenCount(usage.find("output_tokens"));
  if (!input && !output) return std::nullopt;
  // Saturating sums: counts never come near the limit, but a hostile body might.
  auto add = [](std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // Overflow needs two operands of the same sign, so the sign of b alone tells which limit to
    // return.
    if (__builtin_add_overflow(a, b, &sum)) {
      return b > 0 ? std::numeric_limits<std::int64_t>::max()
                   : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
  };
  std::int64_t inputSum =
      add(add(input.value_or(0), cacheRead.value_or(0)), cacheCreation.value_or(0));
  std::int64_t total = add(inputSum, output.value_or(0));

  AIReportedUsage record;
  if (responseID && !responseID->empty()) record.responseID = std::move(responseID);
  record.inputTokens = std::max<std::int64_t>(inputSum, 0);
  record.cachedInputTokens = clamped(cacheRead);
  record.outputTokens = clamped(output);
  record.totalTokens = std::max<std::int64_t>(total, 0);
  return record;
}

JSONValue AIReportedUsage::encoded() const {
  JSONValue::Object object;
  if (responseID) object.set("responseID", JSONValue(*responseID));
  if (inputTokens) object.set("inputTokens", JSONValue(*inputTokens));
  if (cachedInputTokens) object.set("cachedInputTokens", JSONValue(*cachedInputTokens));
  if (outputTokens) object.set("outputTokens", JSONValue(*outputTokens));
  if (reasoningTokens) object.set("reasoningTokens", JSONValue(*reasoningTokens));
  // Written even when 0, because decode refuses an object without it.
  object.set("totalTokens", JSONValue(totalTokens));
  return JSONValue(std::move(object));
}

std::optional<AIReportedUsage> AIReportedUsage::decode(const JSONValue& value) {
  const JSONValue::Object* object = value.asObject();
  if (!object) return std::nullopt;
  AIReportedUsage record;
  bool ok = true;
  // A missing or null member leaves the count absent. One that is present but no integer clears
  // ok, which fails the whole record once the four counts have been read.
  auto optionalCount = [&](std::string_view key, std::optional<std::int64_t>& into) {
    const JSONValue* member = object->find(key);
    if (!member || member->isNull()) return;
    auto count = member->integerValue();
    if (!count) ok = false;
    into = count;
  };
  if (const JSONValue* id = object->find("responseID"); id && !id->isNull()) {
    if (!id->asString()) return std::nullopt;
    record.responseID = *id->asString();
  }
  optionalCount("inputTokens", record.inputTokens);
  optionalCount("cachedInputTokens", record.cachedInputTokens);
  optionalCount("outputTokens", record.outputTokens);
  optionalCount("reasoningTokens", record.reasoningTokens);
  const JSONValue* total = object->find("totalTokens");
  // integerValue is tested here so that the dereference on the next line holds a value.
  if (!ok || !total || !total->integerValue()) return std::nullopt;
  record.totalTokens = *total->integerValue();
  return record;
}

}  // namespace ondrel
