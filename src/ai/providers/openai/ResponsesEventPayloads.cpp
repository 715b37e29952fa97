// Fixed key rules that find texts, reasoning summaries and web-search activity in Responses events.
#include <algorithm>
#include <array>

#include "ai/providers/openai/ChatGPTResponsesAIService.h"

namespace ondrel {

namespace {

using Service = ChatGPTResponsesAIService;
using Source = ChatMessage::WebSearchSource;
// The order matters. firstNested stops at the first key that gives a result, while the collecting
// functions visit the keys in this order, so it also fixes the order of their lists.
constexpr std::array<std::string_view, 5> kNestedKeys{"item", "output_item", "response", "output",
                                                      "items"};

// Turns an empty string into "not found", so that callers can chain extractors with a plain if and
// never pass on an empty text.
std::optional<std::string> nonEmpty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// Null means either that the key is missing or that its value is not a string. Callers rely on
// this to treat a member such as "text": 3 as absent and try their next key.
const std::string* stringMember(const JSONValue& value, std::string_view key) {
  const JSONValue* member = value.member(key);
  return member ? member->asString() : nullptr;
}

bool typeIs(const JSONValue& value, std::string_view type) {
  const std::string* text = stringMember(value, "type");
  return text && *text == type;
}

// A key whose member is present but gives no result does not end the search; the next key is
// tried. This differs from the direct lookups in outputText, where the first fitting member
// decides.
template <typename F>
std::optional<std::string> firstNested(const JSONValue& value, F&& function) {
  for (auto key : kNestedKeys) {
    if (const JSONValue* member = value.member(key)) {
      if (auto result = function(*member)) return result;
    }
  }
  return std::nullopt;
}

// Parts are put together without a separator, and elements that give nothing are skipped: texts
// "A" and "B" become "AB". An empty array, or one without any text, gives nullopt rather than an
// empty string.
template <typename F>
std::optional<std::string> joined(const JSONValue::Array& array, F&& function) {
  std::string text;
  for (const auto& element : array) {
    if (auto part = function(element)) text += *part;
  }
  return nonEmpty(text);
}

// Arrays and bare scalars are rejected along with malformed JSON, so callers can look up members
// on the result without a further type check.
std::optional<JSONValue> parseEventObject(std::string_view data) {
  auto value = parseJSON(data);
  if (!value || !value->isObject()) return std::nullopt;
  return std::move(*value);
}

void append(std::vector<Source>& into, std::vector<Source> more) {
  into.insert(into.end(), std::make_move_iterator(more.begin()),
              std::make_move_iterator(more.end()));
}

// Skips elements that are not objects and objects that webSource turns down. Nothing is merged
// here; emitWebSearchActivity passes the collected lists through mergedWebSources.
std::vector<Source> sourcesFromArray(const JSONValue::Array& array) {
  std::vector<Source> sources;
  for (const auto& element : array) {
    if (const auto* object = element.asObject()) {
      if (auto source = Service::webSource(*object)) sources.push_back(std::move(*source));
    }
  }
  return sources;
}

}  // namespace

// Recurses through strings, arrays and objects. In an object a direct text key is preferred to a
// container, and the first one that fits decides alone, so different representations of the same
// text are not added together.
std::optional<std::string> Service::outputText(const JSONValue& value) {
  if (const auto* text = value.asString()) return nonEmpty(*text);
  if (const auto* array = value.asArray()) return joined(*array, outputText);
  if (value.isObject()) {
    for (auto key : {"text", "refusal", "output_text"}) {
      // Returns even when the string is empty: {"text":"","content":"x"} gives nullopt and
      // "content" is not consulted. Only a missing or non-string member lets the loop go on.
      if (const auto* text = stringMember(value, key)) return nonEmpty(*text);
    }
    for (auto key : {"content", "output", "parts"}) {
      if (const auto* member = value.member(key)) return outputText(*member);
    }
  }
  return std::nullopt;
}

// Tries the wrapper members first, and here a wrapper without text does let the next one have its
// turn. An event such as {"type":"response.output_text.done","text":"Full"} has no wrapper, so the
// final call on the event itself finds "Full".
std::optional<std::string> Service::doneEventText(std::string_view eventData) {
  auto event = parseEventObject(eventData);
  if (!event) return std::nullopt;
  for (auto key : {"item", "part", "response"}) {
    if (const auto* member = event->member(key)) {
      if (auto text = outputText(*member)) return text;
    }
  }
  return outputText(*event);
}

// A string "output_text" takes precedence over the item lists, even when it is empty. Otherwise
// the first list key that is present decides.
std::optional<std::string> Service::responseOutputText(const JSONValue& object) {
  if (const auto* text = stringMember(object, "output_text")) return nonEmpty(*text);
  for (auto key : {"output", "items", "messages"}) {
    if (const auto* member = object.member(key)) return outputText(*member);
  }
  return std::nullopt;
}

// The event may be the response object itself or may wrap it. The outer level is tried first, and
// "response" is opened only if that gives no text.
std::optional<std::string> Service::completedOutputText(std::string_view eventData) {
  auto event = parseEventObject(eventData);
  if (!event) return std::nullopt;
  if (auto text = responseOutputText(*event)) return text;
  if (const auto* response = event->member("response"); response && response->isObject())
    return responseOutputText(*response);
  return std::nullopt;
}

// Unlike outputText, this ignores bare strings: text counts only inside an object typed
// "summary_text". That keeps ordinary answer text from being shown as reasoning. A "summary" or
// "content" member, once present, decides the result, and the nested keys are tried only without
// them.
std::optional<std::string> Service::reasoningText(const JSONValue& value) {
  if (const auto* array = value.asArray()) return joined(*array, reasoningText);
  if (!value.isObject()) return std::nullopt;
  if (typeIs(value, "summary_text")) {
    if (const auto* text = stringMember(value, "text")) return nonEmpty(*text);
  }
  if (const auto* summary = value.member("summary")) return reasoningText(*summary);
  if (const auto* content = value.member("content")) return reasoningText(*content);
  return firstNested(value, reasoningText);
}

// Joins the summaries of all "reasoning" items in "output", in their order. Items of other types
// are passed over, so message content cannot leak in.
std::optional<std::string> Service::reasoningSummary(const JSONValue& response) {
  const auto* output = response.member("output");
  if (!output || !output->isArray()) return std::nullopt;
  std::string text;
  for (const auto& element : *output->asArray()) {
    if (!typeIs(element, "reasoning")) continue;
    if (const auto* summary = element.member("summary")) {
      if (auto part = reasoningText(*summary)) text += *part;
    }
  }
  return nonEmpty(text);
}

std::optional<std::string> Service::reasoningSummaryText(std::string_view eventData) {
  auto event = parseEventObject(eventData);
  if (!event) return std::nullopt;
  if (const auto* part = event->member("part")) {
    if (auto text = reasoningText(*part)) return text;
  }
  // Needed because the event's own type is not "summary_text", so reasoningText would not read
  // this member. A string here decides even when empty, and "response" is then not searched.
  if (const auto* text = stringMember(*event, "text")) return nonEmpty(*text);
  if (const auto* response = event->member("response"); response && response->isObject()) {
    if (auto text = reasoningSummary(*response)) return text;
  }
  if (auto text = firstNested(*event, reasoningText)) return text;
  return reasoningText(*event);
}

// Returns the first usable id, depth first. A search call with a missing or empty id ends its own
// branch with nullopt, but a surrounding array goes on to its next element.
std::optional<std::string> Service::webSearchCallID(const JSONValue& value) {
  if (const auto* array = value.asArray()) {
    for (const auto& element : *array) {
      if (auto id = webSearchCallID(element)) return id;
    }
    return std::nullopt;
  }
  if (!value.isObject()) return std::nullopt;
  if (typeIs(value, "web_search_call")) {
    const auto* id = stringMember(value, "id");
    return id ? nonEmpty(*id) : std::nullopt;
  }
  return firstNested(value, webSearchCallID);
}

// Events about a call's progress can name it by "item_id" without carrying the call object. An
// empty "item_id" falls back to searching for the call.
std::optional<std::string> Service::webSearchItemID(const JSONValue& value) {
  if (const auto* id = stringMember(value, "item_id"); id && !id->empty()) return *id;
  return webSearchCallID(value);
}

// Finds one query, looking at "query", "queries", "action" and then the nested keys. A string
// "query" ends the search even when empty, so {"query":"","action":{"query":"q"}} gives nullopt.
std::optional<std::string> Service::webSearchQuery(const JSONValue& value) {
  if (const auto* array = value.asArray()) {
    for (const auto& element : *array) {
      if (auto query = webSearchQuery(element)) return query;
    }
    return std::nullopt;
  }
  if (!value.isObject()) return std::nullopt;
  if (const auto* query = stringMember(value, "query")) return nonEmpty(*query);
  if (const auto* queries = value.member("queries")) {
    // Only a list made up wholly of strings is used, which also makes asString valid for each
    // element below. The first non-empty entry wins: ["","second"] gives "second". An empty list
    // passes all_of and ends the search, while a mixed list falls through to "action".
    if (const auto* array = queries->asArray();
        array && std::ranges::all_of(*array, [](const JSONValue& v) { return v.isString(); })) {
      for (const auto& element : *array) {
        if (!element.asString()->empty()) return *element.asString();
      }
      return std::nullopt;
    }
  }
  if (const auto* action = value.member("action")) {
    if (auto query = webSearchQuery(*action)) return query;
  }
  return firstNested(value, webSearchQuery);
}

// Collects every search call in the value, not just the first. The default status stands in where
// a call's own status is missing or not recognised; with no default either, that call gives no
// snapshot.
std::vector<Service::WebSearchCallSnapshot> Service::webSearchCallSnapshots(
    const JSONValue& value, std::optional<ChatMessage::ToolCall::Status> defaultStatus) {
  std::vector<WebSearchCallSnapshot> snapshots;
  if (const auto* array = value.asArray()) {
    for (const auto& element : *array) {
      auto more = webSearchCallSnapshots(element, defaultStatus);
      snapshots.insert(snapshots.end(), more.begin(), more.end());
    }
    return snapshots;
  }
  if (!value.isObject()) return snapshots;
  if (typeIs(value, "web_search_call")) {
    const auto* id = stringMember(value, "id");
    if (id && !id->empty()) {
      const auto* statusText = stringMember(value, "status");
      auto status = statusText ? toolCallStatus(*statusText) : std::nullopt;
      if (!status) status = defaultStatus;
      // A non-string status falls back to the default as well.
      if (status) {
        WebSearchCallSnapshot snapshot{*id, *status, webSearchQuery(value), {}};
        // The URLs come only from the sources under "action"; the entries under "results" are
        // reported separately and do not belong to the tool call.
        for (const auto& source : mergedWebSources(webSearchActionSources(value)))
          snapshot.sourceURLs.push_back(source.url);
        snapshots.push_back(std::move(snapshot));
        // A value that gave a snapshot is not searched further. One without a usable id or status
        // falls through to its nested members instead.
        return snapshots;
      }
    }
  }
  for (auto key : kNestedKeys) {
    if (const auto* member = value.member(key)) {
      auto more = webSearchCallSnapshots(*member, defaultStatus);
      snapshots.insert(snapshots.end(), more.begin(), more.end());
    }
  }
  return snapshots;
}

// Does not check the type, so the "sources" of any "action" object count. Nested members are
// searched as well, whether or not this level had sources.
std::vector<Source> Service::webSearchActionSources(const JSONValue& value) {
  std::vector<Source> sources;
  if (const auto* array = value.asArray()) {
    for (const auto& element : *array) append(sources, webSearchActionSources(element));
    return sources;
  }
  if (!value.isObject()) return sources;
  if (const auto* action = value.member("action"); action && action->isObject()) {
    if (const auto* list = action->member("sources"); list && list->isArray())
      append(sources, sourcesFromArray(*list->asArray()));
  }
  for (auto key : kNestedKeys) {
    if (const auto* member = value.member(key)) append(sources, webSearchActionSources(*member));
  }
  return sources;
}

std::vector<Source> Service::urlCitationSources(const JSONValue& value) {
  std::vector<Source> sources;
  if (const auto* array = value.asArray()) {
    for (const auto& element : *array) append(sources, urlCitationSources(element));
    return sources;
  }
  const auto* object = value.asObject();
  if (!object) return sources;
  if (typeIs(value, "url_citation")) {
    if (auto source = webSource(*object)) {
      sources.push_back(std::move(*source));
      return sources;
    }
  }
  // A wider list than kNestedKeys, because citations hang on message content, for example "item",
  // then "content", then "annotations". An object typed as a citation that webSource rejects is
  // also searched through these keys.
  for (auto key : {"annotations", "item", "output_item", "response", "output", "items", "message",
                   "content", "part"}) {
    if (const auto* member = value.member(key)) append(sources, urlCitationSources(*member));
  }
  return sources;
}

std::vector<Source> Service::webSearchResultSources(const JSONValue& value) {
  std::vector<Source> sources;
  if (const auto* array = value.asArray()) {
    for (const auto& element : *array) append(sources, webSearchResultSources(element));
    return sources;
  }
  if (!value.isObject()) return sources;
  // Only a search call's own "results" are read, so a member of that name on another kind of item
  // adds no sources. The walk goes on below in either case.
  if (typeIs(value, "web_search_call")) {
    if (const auto* results = value.member("results"); results && results->isArray())
      append(sources, sourcesFromArray(*results->asArray()));
  }
  for (auto key : kNestedKeys) {
    if (const auto* member = value.member(key)) append(sources, webSearchResultSources(*member));
  }
  return sources;
}

}  // namespace ondrel
