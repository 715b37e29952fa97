/*
 * Gathers one model reply that may ask for tool calls. read passes the whole JSON body, or each
 * server-sent event, to consumeChunk, which checks for an error, merges the chunk into the pass
 * through apply and then yields its events. Chunks must arrive in order, because text and
 * arguments are joined by appending. Once reading is over, functionCallItems checks the gathered
 * calls and requestedToolCalls builds on it, while assistantMessage rebuilds the reply from the
 * same gathered state.
 */
#include "ai/core/wire/internal/ChatCompletionToolPass.h"

#include <array>
#include <stdexcept>

#include "ai/core/wire/ChatCompletionMessage.h"
#include "platform/Utf8.h"

namespace ondrel {

namespace {
// Indices 0 to 31 are accepted, which bounds a reply to 32 calls.
constexpr int kMaximumToolCallIndex = 31;
// Applies to the joined arguments of one call, not to a single fragment.
constexpr std::size_t kMaximumArgumentBytes = 1'048'576;
constexpr std::array<std::string_view, 3> kReasoningKeys{"reasoning_content", "reasoning",
                                                         "reasoning_text"};
// String members of a reasoning detail that arrive in pieces and are joined; other members are
// overwritten by the newest value.
constexpr std::array<std::string_view, 4> kAppendedDetailKeys{"text", "summary", "data",
                                                              "signature"};

// Being noreturn, it lets the checks below dereference a value right after testing it.
[[noreturn]] void invalidToolPassChunk() { throw NotesQueryProviderError(); }

const std::string* toolPassStringMember(const JSONValue::Object& object, std::string_view key) {
  const JSONValue* value = object.find(key);
  return value ? value->asString() : nullptr;
}

// A missing or non-string member counts as empty text. The joined string is complete before set
// runs, so the old pointer into the object is not used after the change.
void appendToStringMember(JSONValue::Object& object, std::string_view key,
                          const std::string& piece) {
  const std::string* old = toolPassStringMember(object, key);
  object.set(std::string(key), JSONValue((old ? *old : std::string()) + piece));
}
}  // namespace

// The streams and the URL set are taken by value, so they live in the coroutine's frame across
// every suspension.
platform::Task<ChatCompletionToolPass> ChatCompletionToolPass::read(
    platform::AsyncThrowingStream<std::string> bytes, bool isJSONBody,
    AIEventContinuation continuation, AIWebSearchMode webSearchMode, AIWebFetchMode webFetchMode,
    std::set<std::string> nativeFetchedURLs) {
  ChatCompletionToolPass pass;
  // One state serves all chunks of the reply, so it is created outside the loop.
  ChatCompletionChunkState state;
  if (isJSONBody) {
    // A chunk of bytes may end anywhere inside the JSON, so nothing is parsed until the body is
    // whole.
    std::string body;
    while (auto chunk = co_await bytes.next()) body += *chunk;
    pass.consumeChunk(body, continuation, state, webSearchMode, webFetchMode, nativeFetchedURLs);
  } else {
    auto events = SSEParser::events(std::move(bytes));
    while (true) {
      auto event = co_await events.next();
      if (!event) break;
      // Checked between receiving an event and consuming it, so that a cancelled read does not go
      // on to change the pass or yield more.
      co_await platform::checkCancellation();
      if (event->data == "[DONE]") break;
      pass.consumeChunk(event->data, continuation, state, webSearchMode, webFetchMode,
                        nativeFetchedURLs);
    }
  }
  // Covers the JSON path, which has no check of its own, and a cancellation during the last event,
  // before the pass is handed out as finished.
  co_await platform::checkCancellation();
  co_return pass;
}

void ChatCompletionToolPass::consumeChunk(std::string_view bytes,
                                          const AIEventContinuation& continuation,
                                          ChatCompletionChunkState& state,
                                          AIWebSearchMode webSearchMode,
                                          AIWebFetchMode webFetchMode,
                                          const std::set<std::string>& nativeFetchedURLs) {
  auto chunk = parseJSONObject(bytes);
  // Stricter than the direct reader, which skips fields that are not JSON objects: here one such
  // field fails the whole pass.
  if (!chunk) invalidToolPassChunk();
  // Presence decides, not the value: {"error":null} also ends the pass, with the general error
  // because it has no message.
  if (const JSONValue* found = chunk->find("error")) {
    // The provider said what went wrong: that is the turn's error, not a garbled tool answer.
    const JSONValue::Object* error = found->asObject();
    const std::string* message = error ? toolPassStringMember(*error, "message") : nullptr;
    if (message && !message->empty()) throw std::runtime_error(*message);
    invalidToolPassChunk();
  }
  // Runs before any event is yielded, so a chunk with a malformed tool call throws without showing
  // part of itself.
  apply(*chunk);
  // The events are read from valid UTF-8, which the JSON reader's own check makes every chunk it
  // reads: the chunk is not read a second time from a decoded copy.
  if (platform::isValidUTF8(bytes)) {
    handleChatCompletionChunk(*chunk, continuation, state, webSearchMode, webFetchMode,
                              nativeFetchedURLs);
  } else {
    handleChatCompletionChunk(decodeUTF8Lossy(bytes), continuation, state, webSearchMode,
                              webFetchMode, nativeFetchedURLs);
  }
  // Yields the first non-empty key only, although apply keeps all of them. Reasoning inside a
  // whole message is stored by apply but not yielded here.
  if (const auto* delta = ChatCompletionChunk::firstChoiceDelta(*chunk)) {
    for (auto key : kReasoningKeys) {
      const std::string* text = toolPassStringMember(*delta, key);
      if (text && !text->empty()) {
        continuation.yield(AIStreamEvent::reasoningSummaryDelta(*text));
        break;
      }
    }
  }
}

void ChatCompletionToolPass::apply(const JSONValue::Object& chunk) {
  const JSONValue::Object* choice = ChatCompletionChunk::firstChoice(chunk);
  if (!choice) return;
  // A null or missing reason leaves the earlier one in place, so a later chunk without it does no
  // harm.
  if (const std::string* reason = toolPassStringMember(*choice, "finish_reason"))
    finishReason = *reason;
  // The presence of "delta" selects joining for everything below; without it each value replaces
  // what was gathered.
  const bool deltaMode = choice->contains("delta");
  const JSONValue* delta = choice->find("delta");
  const JSONValue* message = choice->find("message");
  const JSONValue::Object* working = nullptr;
  if (delta && delta->asObject()) {
    working = delta->asObject();
  } else if (message && message->asObject()) {
    working = message->asObject();
  }
  if (!working) return;

  if (auto text = ChatCompletionChunk::contentText(working->find("content"))) {
    if (deltaMode) {
      content += *text;
    } else {
      // A whole message holds the complete text, so appending it would double what earlier deltas
      // brought.
      content = *text;
    }
  }
  // Each key is kept apart, so that assistantMessage can return the text under the name the
  // provider used.
  for (auto key : kReasoningKeys) {
    const std::string* text = toolPassStringMember(*working, key);
    if (!text) continue;
    if (deltaMode) {
      reasoning[std::string(key)] += *text;
    } else {
      reasoning[std::string(key)] = *text;
    }
  }

  if (const JSONValue* details = working->find("reasoning_details")) {
    const auto* entries = details->asArray();
    // One entry that is not an object makes the whole list be ignored. A value that is not an
    // array starts as false, which also keeps the loops below from dereferencing null.
    bool allObjects = entries != nullptr;
    if (entries) {
      for (const auto& entry : *entries) allObjects = allObjects && entry.isObject();
    }
    if (allObjects && !deltaMode) {
      reasoningDetails.clear();
      for (const auto& entry : *entries) reasoningDetails.push_back(*entry.asObject());
    } else if (allObjects) {
      for (const auto& entryValue : *entries) {
        const JSONValue::Object& entry = *entryValue.asObject();
        const JSONValue* indexValue = entry.find("index");
        // An entry without an integer index can match nothing and is always added as a new detail.
        std::optional<std::int64_t> index = indexValue ? indexValue->integerValue() : std::nullopt;
        JSONValue::Object* target = nullptr;
        if (index) {
          for (auto& existing : reasoningDetails) {
            const JSONValue* existingIndex = existing.find("index");
            if (existingIndex && existingIndex->integerValue() == index) {
              target = &existing;
              break;
            }
          }
        }
        if (!target) {
          reasoningDetails.push_back(entry);
          continue;
        }
        // With {"index":0,"type":"a","text":"x"} stored, the entry
        // {"index":0,"type":"b","text":"y"} leaves text "xy" and type "b".
        for (const auto& [key, value] : entry) {
          bool appended = std::find(kAppendedDetailKeys.begin(), kAppendedDetailKeys.end(), key) !=
                          kAppendedDetailKeys.end();
          if (appended && value.asString()) {
            appendToStringMember(*target, key, *value.asString());
          } else {
            target->set(key, value);
          }
        }
      }
    }
  }

  const JSONValue* callsValue = working->find("tool_calls");
  if (!callsValue || !callsValue->asArray()) return;
  const auto& fragments = *callsValue->asArray();
  for (const auto& fragment : fragments) {
    if (!fragment.isObject()) return;  // not an array of objects: no calls in this chunk
  }
  for (std::size_t position = 0; position < fragments.size(); ++position) {
    const JSONValue::Object* fragment = fragments[position].asObject();
    const JSONValue* indexValue = fragment->find("index");
    std::optional<std::int64_t> index = indexValue ? indexValue->integerValue() : std::nullopt;
    // In a whole message the position numbers the calls. In a delta it says nothing about which
    // call a fragment continues, so the index is required there.
    if (!index) {
      if (deltaMode) invalidToolPassChunk();
      index = static_cast<std::int64_t>(position);
    }
    // Tested on the 64-bit value, before the casts to int below could change it.
    if (*index < 0 || *index > kMaximumToolCallIndex) invalidToolPassChunk();
    // Works on a copy that is stored only at the end, so a fragment that fails the size check
    // leaves the stored call as it was. Testing contains first avoids inserting an empty call.
    JSONValue::Object call = toolCalls.contains(static_cast<int>(*index))
                                 ? toolCalls[static_cast<int>(*index)]
                                 : JSONValue::Object();
    // These are replaced even in delta mode: an id repeated in each fragment must not grow into
    // "aa".
    for (std::string_view key : {std::string_view("id"), std::string_view("type")}) {
      if (const std::string* text = toolPassStringMember(*fragment, key))
        call.set(std::string(key), JSONValue(*text));
    }
    JSONValue::Object function;
    if (const JSONValue* existing = call.find("function"); existing && existing->asObject()) {
      function = *existing->asObject();
    }
    if (const JSONValue* piece = fragment->find("function"); piece && piece->asObject()) {
      // Name and arguments are joined in delta mode, so {"mo and de":1} become {"mode":1}.
      for (std::string_view key : {std::string_view("name"), std::string_view("arguments")}) {
        const std::string* text = toolPassStringMember(*piece->asObject(), key);
        if (!text) continue;
        if (deltaMode) {
          appendToStringMember(function, key, *text);
        } else {
          function.set(std::string(key), JSONValue(*text));
        }
      }
    }
    const std::string* arguments = toolPassStringMember(function, "arguments");
    // Measured after joining, so many small fragments cannot pass the limit together.
    if (arguments && arguments->size() > kMaximumArgumentBytes) invalidToolPassChunk();
    // Set even when the fragment had no function, so every stored call has a function object and a
    // missing name is found later by functionCallItems.
    call.set("function", JSONValue(std::move(function)));
    toolCalls[static_cast<int>(*index)] = std::move(call);
  }
}

// Call this only after the reply has been read: ids, types and names may be incomplete while
// fragments are still arriving. One bad call fails them all.
std::vector<AIProviderResponseItem> ChatCompletionToolPass::functionCallItems(
    AIProvider provider) const {
  std::vector<AIProviderResponseItem> items;
  // Comes before the finish reason is checked, so a plain text answer cut off by "length" gives an
  // empty list and no error.
  if (toolCalls.empty()) return items;
  // Any other reason, such as "length", may mean that the arguments were cut short.
  if (finishReason != "stop" && finishReason != "tool_calls") invalidToolPassChunk();
  std::set<std::string> seenIDs;
  for (const auto& [index, call] : toolCalls) {
    const std::string* id = toolPassStringMember(call, "id");
    // Ids must be unique because a tool result names its call by id alone.
    if (!id || id->empty() || !seenIDs.insert(*id).second) invalidToolPassChunk();
    const std::string* type = toolPassStringMember(call, "type");
    if (!type || *type != "function") invalidToolPassChunk();
    const JSONValue* function = call.find("function");
    if (!function || !function->asObject()) invalidToolPassChunk();
    const std::string* name = toolPassStringMember(*function->asObject(), "name");
    if (!name || *name != kNotesQueryToolName) invalidToolPassChunk();
    const std::string* arguments = toolPassStringMember(*function->asObject(), "arguments");
    // Flattens the nested call: id becomes call_id, and name and arguments move up from the
    // function object. Missing arguments become empty text here and are not an error.
    JSONValue item = JSONValue::object({{"type", "function_call"},
                                        {"call_id", JSONValue(*id)},
                                        {"name", JSONValue(kNotesQueryToolName)},
                                        {"arguments", JSONValue(arguments ? *arguments : "")}});
    auto decoded = AIProviderResponseItem::make(provider, item.serialized());
    if (!decoded) throw std::runtime_error(decoded.error().message);
    items.push_back(std::move(*decoded));
  }
  return items;
}

// Throws whatever functionCallItems throws, so its checks always come before the calls are read.
std::vector<NotesQueryFunctionCall> ChatCompletionToolPass::requestedToolCalls(
    AIProvider provider) const {
  return notesQueryFunctionCalls(functionCallItems(provider));
}

// Uses the gathered calls as they are, without the checks of functionCallItems. Content is written
// even when empty, while tool_calls and reasoning_details appear only when there are some.
JSONValue::Object ChatCompletionToolPass::assistantMessage() const {
  JSONValue::Object message{{"role", "assistant"}, {"content", JSONValue(content)}};
  if (!toolCalls.empty()) {
    JSONValue::Array calls;
    for (const auto& [index, call] : toolCalls) calls.push_back(JSONValue(call));
    message.set("tool_calls", JSONValue(std::move(calls)));
  }
  for (const auto& [key, text] : reasoning) message.set(key, JSONValue(text));
  if (!reasoningDetails.empty()) {
    JSONValue::Array details;
    for (const auto& entry : reasoningDetails) details.push_back(JSONValue(entry));
    message.set("reasoning_details", JSONValue(std::move(details)));
  }
  return message;
}

}  // namespace ondrel
