// Error texts, small event field readers, web sources and output-item capture.
#include <map>

#include "ai/providers/openai/ChatGPTResponsesAIService.h"
#include "platform/TextTrimming.h"
#include "platform/Utf8.h"
#include "web/WebURLKey.h"

namespace ondrel {

namespace {
using Service = ChatGPTResponsesAIService;
using Source = ChatMessage::WebSearchSource;
// Counted in bytes, and used both for the text shown and for how much of a streamed body is kept.
constexpr std::size_t kErrorBodyLimit = 16'384;

// The order of the keys decides, not the order in the object, and a key whose value is not a
// string is passed over. The pointer refers into the object and is valid only as long as that is.
const std::string* firstString(const JSONValue::Object& object,
                               std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    if (const auto* value = object.find(key); value && value->isString()) return value->asString();
  }
  return nullptr;
}
}  // namespace

// Looks in four places and takes the first string: "detail", "message", "message" inside "error",
// and the same inside "response". So {"error":{"message":"Bad key"}} gives "Bad key". An error
// without a string message falls through to the next place.
std::optional<std::string> Service::responsesErrorMessage(const JSONValue::Object& object) {
  if (const auto* detail = object.find("detail"); detail && detail->isString())
    return *detail->asString();
  if (const auto* message = object.find("message"); message && message->isString())
    return *message->asString();
  if (const auto* error = object.find("error"); error && error->isObject()) {
    if (const auto* message = error->member("message"); message && message->isString())
      return *message->asString();
  }
  if (const auto* response = object.find("response"); response && response->isObject()) {
    if (const auto* error = response->member("error"); error && error->isObject()) {
      if (const auto* message = error->member("message"); message && message->isString())
        return *message->asString();
    }
  }
  return std::nullopt;
}

std::string Service::errorMessage(std::string_view body) {
  // Whether the body was read whole or from a stream, the user sees at most the limit.
  if (auto object = parseJSONObject(body)) {
    if (auto message = responsesErrorMessage(*object)) {
      return std::string(platform::utf8Prefix(*message, kErrorBodyLimit));
    }
  }
  // A body that is not JSON, or has no message in a known place, is shown as it came, provided it
  // is valid text.
  if (isValidUTF8(body)) return std::string(platform::utf8Prefix(body, kErrorBodyLimit));
  return "Unknown error";
}

platform::Task<std::string> Service::errorMessageFromBytes(
    platform::AsyncThrowingStream<std::string> bytes) {
  std::string buffer;
  // Reading stops once the buffer is past the limit, so an endless or huge error body cannot fill
  // memory.
  while (buffer.size() <= kErrorBodyLimit) {
    auto chunk = co_await bytes.next();
    if (!chunk) break;
    buffer += *chunk;
  }
  // One byte more than the limit is kept, so errorMessage still sees a body that is too long and
  // does the cutting itself.
  if (buffer.size() > kErrorBodyLimit + 1) buffer.resize(kErrorBodyLimit + 1);
  co_return errorMessage(buffer);
}

std::optional<std::string> Service::eventType(std::string_view data) {
  return stringField("type", data);
}

// Parses the whole event on each call. Data that is no JSON object, a missing key and a value that
// is not a string all give no value.
std::optional<std::string> Service::stringField(std::string_view key, std::string_view data) {
  auto object = parseJSONObject(data);
  if (!object) return std::nullopt;
  if (const auto* value = object->find(key); value && value->isString()) return *value->asString();
  return std::nullopt;
}

// Joins a finished text with what the deltas built up, without doubling it. "Hel" followed by
// "Hello" becomes "Hello", "Hello" followed by "lo" stays, and "One." followed by "Two." becomes
// "One.Two.". An empty text changes nothing.
void Service::mergeCompletedText(const std::string& text, std::optional<std::string>& accumulated) {
  if (!accumulated || accumulated->empty()) {
    accumulated = text;
  } else if (*accumulated == text || accumulated->ends_with(text)) {
    return;
  } else if (text.starts_with(*accumulated)) {
    accumulated = text;
  } else {
    *accumulated += text;
  }
}

std::optional<std::string> Service::incompleteReason(const JSONValue::Object& object) {
  const auto* details = object.find("incomplete_details");
  if (!details || !details->isObject()) return std::nullopt;
  const auto* reason = details->member("reason");
  // An empty reason counts as none, so the message never ends in a bare colon.
  if (!reason || !reason->isString() || reason->asString()->empty()) return std::nullopt;
  return *reason->asString();
}

std::string Service::incompleteMessage(std::string_view data) {
  if (auto object = parseJSONObject(data)) {
    auto reason = incompleteReason(*object);
    // The event's own details come first, then those of the nested response. A nested reason of
    // "max_output_tokens" gives "Response incomplete: max_output_tokens".
    if (!reason) {
      if (const auto* response = object->find("response"); response && response->isObject())
        reason = incompleteReason(*response->asObject());
    }
    if (reason) return "Response incomplete: " + *reason;
  }
  return "Response incomplete.";
}

// Passes on the output items of a response as one event, all or none: a single element that is not
// an object or cannot be made into an item drops the whole list. Without a provider nothing is
// captured.
void Service::captureResponseOutputItems(std::string_view data, std::optional<AIProvider> provider,
                                         const AIEventContinuation& continuation) {
  if (!provider) return;
  auto object = parseJSONObject(data);
  if (!object) return;
  const auto* response = object->find("response");
  if (!response || !response->isObject()) return;
  const auto* output = response->member("output");
  if (!output || !output->isArray() || output->asArray()->empty()) return;
  std::vector<AIProviderResponseItem> items;
  for (const auto& element : *output->asArray()) {
    if (!element.isObject()) return;
    auto item = AIProviderResponseItem::make(*provider, element.serialized());
    if (!item) return;
    items.push_back(std::move(*item));
  }
  continuation.yield({AIStreamEvent::ProviderResponseItems{*provider, std::move(items)}});
}

// Needs an HTTP address and makes do without the rest: a missing or blank title is replaced by the
// host, and a blank description stays unset.
std::optional<Source> Service::webSource(const JSONValue::Object& object) {
  const std::string* urlText = firstString(object, {"url", "source_url", "uri"});
  if (!urlText) return std::nullopt;
  std::string url = platform::trimmed(*urlText);
  if (url.empty() || !Source::isHTTPURL(url)) return std::nullopt;
  Source source{"", url};
  const std::string* titleText = firstString(object, {"title", "name", "source"});
  std::string title = titleText ? platform::trimmed(*titleText) : "";
  source.title = title.empty() ? source.displayHost() : title;
  if (const std::string* description = firstString(object, {"description", "snippet", "summary"})) {
    std::string text = platform::trimmed(*description);
    if (!text.empty()) source.description = Source::cleanedDescription(text);
  }
  return source;
}

// Joins sources whose addresses have the same normalized key. The result keeps the order in which
// the keys first appeared.
std::vector<Source> Service::mergedWebSources(const std::vector<Source>& sources) {
  std::vector<Source> merged;
  std::map<std::string, std::size_t> indexByKey;
  for (const auto& source : sources) {
    std::string key = normalizedWebURLKey(source.url);
    if (auto found = indexByKey.find(key); found != indexByKey.end()) {
      merged[found->second] = merged[found->second].merged(source);
    } else {
      // The size before the push is the index of the new entry. Indexes stay valid when the vector
      // grows, which pointers to its elements would not.
      indexByKey.emplace(std::move(key), merged.size());
      merged.push_back(source);
    }
  }
  return merged;
}

// A status outside these three gives no value, which leaves the choice to the caller.
std::optional<ChatMessage::ToolCall::Status> Service::toolCallStatus(
    const std::optional<std::string>& text) {
  using Status = ChatMessage::ToolCall::Status;
  if (!text) return std::nullopt;
  if (*text == "in_progress") return Status::running;
  if (*text == "completed") return Status::completed;
  if (*text == "failed") return Status::failed;
  return std::nullopt;
}

}  // namespace ondrel
