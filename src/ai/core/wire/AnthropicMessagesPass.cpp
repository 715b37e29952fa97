#include "ai/core/wire/AnthropicMessagesPass.h"

#include <set>

#include "ai/core/wire/SSEParser.h"

namespace ondrel {

namespace {
constexpr std::int64_t kMaximumBlockIndex = 63;
constexpr std::size_t kMaximumToolInputBytes = 1'048'576;

[[noreturn]] void invalid() { throw NotesQueryProviderError(); }

std::string stringOrEmpty(const JSONValue::Object& object, std::string_view key) {
  const JSONValue* value = object.find(key);
  return value && value->asString() ? *value->asString() : std::string();
}

const std::string* stringMember(const JSONValue::Object& object, std::string_view key) {
  const JSONValue* value = object.find(key);
  return value ? value->asString() : nullptr;
}

JSONValue textBlock(std::string text) {
  return JSONValue::object({{"type", "text"}, {"text", JSONValue(std::move(text))}});
}
}  // namespace

JSONValue::Array anthropicContentBlocks(const ChatCompletionMessage::Content& content) {
  JSONValue::Array blocks;
  if (const auto* text = content.text()) {
    if (!text->empty()) blocks.push_back(textBlock(*text));
    return blocks;
  }
  for (const auto& part : *content.parts()) {
    if (const auto* text = std::get_if<ChatCompletionMessage::Content::Part::Text>(&part.kind)) {
      if (!text->text.empty()) blocks.push_back(textBlock(text->text));
      continue;
    }
    const std::string& url =
        std::get<ChatCompletionMessage::Content::Part::ImageURL>(part.kind).url;
    if (!url.starts_with("data:")) continue;
    auto marker = url.find(";base64,");
    if (marker == std::string::npos) continue;
    std::string mediaType = url.substr(5, marker - 5);
    std::string data = url.substr(marker + 8);
    if (!mediaType.starts_with("image/") || data.empty()) continue;
    blocks.push_back(
        JSONValue::object({{"type", "image"},
                           {"source", JSONValue::object({{"type", "base64"},
                                                         {"media_type", JSONValue(mediaType)},
                                                         {"data", JSONValue(data)}})}}));
  }
  return blocks;
}

JSONValue::Object anthropicMessagesRequestBody(std::string model,
                                               const std::vector<ChatCompletionMessage>& messages,
                                               std::int64_t maxTokens, bool stream) {
  std::vector<std::string> systemTexts;
  JSONValue::Array output;
  for (const auto& message : messages) {
    if (message.role == "system") {
      if (const auto* text = message.content.text(); text && !text->empty()) {
        systemTexts.push_back(*text);
      }
      continue;
    }
    auto blocks = anthropicContentBlocks(message.content);
    if (blocks.empty()) continue;
    if (!output.empty()) {
      JSONValue::Object& last = *output.back().asObject();
      const std::string* role = stringMember(last, "role");
      if (role && *role == message.role) {
        auto* content = last.find("content")->asArray();
        for (auto& block : blocks) content->push_back(std::move(block));
        continue;
      }
    }
    output.push_back(JSONValue::object(
        {{"role", JSONValue(message.role)}, {"content", JSONValue(std::move(blocks))}}));
  }
  JSONValue::Object body{{"model", JSONValue(std::move(model))},
                         {"messages", JSONValue(std::move(output))},
                         {"max_tokens", JSONValue(std::max<std::int64_t>(maxTokens, 1))},
                         {"stream", JSONValue(stream)}};
  if (!systemTexts.empty()) {
    std::string system;
    for (std::size_t i = 0; i < systemTexts.size(); ++i) {
      if (i > 0) system += "\n\n";
      system += systemTexts[i];
    }
    body.set("system", JSONValue(std::move(system)));
  }
  return body;
}

platform::Task<AnthropicMessagesPass> AnthropicMessagesPass::read(
    platform::AsyncThrowingStream<std::string> bytes, bool isJSONBody,
    AIEventContinuation continuation) {
  AnthropicMessagesPass pass;
  if (isJSONBody) {
    std::string body;
    while (auto chunk = co_await bytes.next()) body += *chunk;
    auto object = parseJSONObject(body);
    if (!object) invalid();
    pass.handle(*object, continuation);
  } else {
    auto events = SSEParser::events(std::move(bytes));
    while (auto event = co_await events.next()) {
      co_await platform::checkCancellation();
      auto object = parseJSONObject(event->data);
      if (!object) continue;
      if (!pass.handle(*object, continuation)) break;
    }
  }
  if (!pass.didStop && pass.didReceiveEvent) throw AnthropicMessagesStreamError::incomplete();
  co_await platform::checkCancellation();
  co_return pass;
}

bool AnthropicMessagesPass::handle(const JSONValue::Object& object,
                                   const AIEventContinuation& continuation) {
  didReceiveEvent = true;
  const std::string* type = stringMember(object, "type");
  if (!type) return true;
  if (*type == "message_start") {
    const JSONValue* messageValue = object.find("message");
    JSONValue::Object message =
        messageValue && messageValue->asObject() ? *messageValue->asObject() : JSONValue::Object();
    const std::string* id = stringMember(message, "id");
    responseID = id ? std::optional<std::string>(*id) : std::nullopt;
    const JSONValue* usageValue = message.find("usage");
    usage = usageValue && usageValue->asObject() ? *usageValue->asObject() : JSONValue::Object();
    return true;
  }
  if (*type == "content_block_start") {
    const JSONValue* indexValue = object.find("index");
    auto index = indexValue ? indexValue->integerValue() : std::nullopt;
    if (!index || *index < 0 || *index > kMaximumBlockIndex) invalid();
    const JSONValue* blockValue = object.find("content_block");
    if (!blockValue || !blockValue->asObject()) invalid();
    JSONValue::Object block = *blockValue->asObject();
    const std::string* blockType = stringMember(block, "type");
    int i = static_cast<int>(*index);
    if (blockType && *blockType == "tool_use") {
      toolInputs[i] = "";
      block.erase("input");
    }
    std::string text = stringOrEmpty(block, "text");
    bool isText = blockType && *blockType == "text";
    blocks[i] = std::move(block);
    if (isText && !text.empty()) {
      hasText = true;
      continuation.yield(AIStreamEvent::assistantMessageDelta(std::move(text)));
    }
    return true;
  }
  if (*type == "content_block_delta") {
    const JSONValue* indexValue = object.find("index");
    auto index = indexValue ? indexValue->integerValue() : std::nullopt;
    if (!index || *index < 0 || *index > kMaximumBlockIndex ||
        !blocks.contains(static_cast<int>(*index))) {
      invalid();
    }
    int i = static_cast<int>(*index);
    const JSONValue* deltaValue = object.find("delta");
    if (!deltaValue || !deltaValue->asObject()) invalid();
    const JSONValue::Object& delta = *deltaValue->asObject();
    const std::string* deltaType = stringMember(delta, "type");
    if (!deltaType) return true;
    JSONValue::Object& block = blocks[i];
    if (*deltaType == "text_delta") {
      std::string piece = stringOrEmpty(delta, "text");
      block.set("text", JSONValue(stringOrEmpty(block, "text") + piece));
      if (!piece.empty()) {
        hasText = true;
        continuation.yield(AIStreamEvent::assistantMessageDelta(std::move(piece)));
      }
    } else if (*deltaType == "thinking_delta") {
      std::string piece = stringOrEmpty(delta, "thinking");
      block.set("thinking", JSONValue(stringOrEmpty(block, "thinking") + piece));
      if (!piece.empty())
        continuation.yield(AIStreamEvent::reasoningSummaryDelta(std::move(piece)));
    } else if (*deltaType == "signature_delta") {
      block.set("signature",
                JSONValue(stringOrEmpty(block, "signature") + stringOrEmpty(delta, "signature")));
    } else if (*deltaType == "input_json_delta") {
      std::string input = toolInputs[i] + stringOrEmpty(delta, "partial_json");
      if (input.size() > kMaximumToolInputBytes) invalid();
      toolInputs[i] = std::move(input);
    }
    return true;
  }
  if (*type == "message_delta") {
    if (const JSONValue* delta = object.find("delta"); delta && delta->asObject()) {
      if (const std::string* reason = stringMember(*delta->asObject(), "stop_reason")) {
        stopReason = *reason;
      }
    }
    if (const JSONValue* more = object.find("usage"); more && more->asObject()) {
      for (const auto& [key, value] : *more->asObject()) usage.set(key, value);
    }
    return true;
  }
  if (*type == "message_stop") {
    didStop = true;
    if (auto reported = AIReportedUsage::fromAnthropicUsage(usage, responseID)) {
      continuation.yield(AIStreamEvent::usageReported(std::move(*reported)));
    }
    return false;
  }
  if (*type == "error") {
    const JSONValue* error = object.find("error");
    const JSONValue* message = error ? error->member("message") : nullptr;
    if (message && message->asString()) {
      throw AnthropicMessagesStreamError::failed(*message->asString());
    }
    throw AnthropicMessagesStreamError::failed("Unknown error");
  }
  if (*type == "message") {
    applyMessage(object, continuation);
    return false;
  }
  return true;
}

void AnthropicMessagesPass::applyMessage(const JSONValue::Object& message,
                                         const AIEventContinuation& continuation) {
  const std::string* id = stringMember(message, "id");
  responseID = id ? std::optional<std::string>(*id) : std::nullopt;
  const std::string* reason = stringMember(message, "stop_reason");
  stopReason = reason ? std::optional<std::string>(*reason) : std::nullopt;
  didStop = true;
  std::string visible;
  std::string thinking;
  const JSONValue* contentValue = message.find("content");
  const JSONValue::Array* content = contentValue ? contentValue->asArray() : nullptr;
  bool allObjects = content != nullptr;
  if (content) {
    for (const auto& block : *content) allObjects = allObjects && block.isObject();
  }
  if (allObjects) {
    int i = 0;
    for (const auto& blockValue : *content) {
      JSONValue::Object block = *blockValue.asObject();
      const std::string* type = stringMember(block, "type");
      if (type && *type == "text") visible += stringOrEmpty(block, "text");
      if (type && *type == "thinking") thinking += stringOrEmpty(block, "thinking");
      if (type && *type == "tool_use") {
        const JSONValue* input = block.find("input");
        if (!input) {
          toolInputs[i] = "{}";
        } else if (input->isObject() || input->isArray()) {
          toolInputs[i] = input->serialized();
        } else {
          toolInputs[i] = "";
        }
        block.erase("input");
      }
      blocks[i] = std::move(block);
      ++i;
    }
  }
  if (!thinking.empty()) continuation.yield(AIStreamEvent::reasoningSummary(std::move(thinking)));
  if (!visible.empty()) {
    hasText = true;
    continuation.yield(AIStreamEvent::assistantMessage(std::move(visible)));
  }
  if (const JSONValue* usageValue = message.find("usage"); usageValue && usageValue->asObject()) {
    if (auto reported = AIReportedUsage::fromAnthropicUsage(*usageValue->asObject(), responseID)) {
      continuation.yield(AIStreamEvent::usageReported(std::move(*reported)));
    }
  }
}

std::vector<AIProviderResponseItem> AnthropicMessagesPass::toolUseItems(AIProvider provider) const {
  std::vector<AIProviderResponseItem> items;
  if (toolInputs.empty()) return items;
  if (stopReason != "tool_use" && stopReason != "end_turn") invalid();
  std::set<std::string> seen;
  for (const auto& [index, input] : toolInputs) {
    auto found = blocks.find(index);
    if (found == blocks.end() || found->second.empty()) invalid();
    const std::string* id = stringMember(found->second, "id");
    if (!id || id->empty() || !seen.insert(*id).second) invalid();
    const std::string* name = stringMember(found->second, "name");
    if (!name || *name != kNotesQueryToolName) invalid();
    JSONValue item = JSONValue::object({{"type", "function_call"},
                                        {"call_id", JSONValue(*id)},
                                        {"name", JSONValue(kNotesQueryToolName)},
                                        {"arguments", JSONValue(input)}});
    auto decoded = AIProviderResponseItem::make(provider, item.serialized());
    if (!decoded) throw std::runtime_error(decoded.error().message);
    items.push_back(std::move(*decoded));
  }
  return items;
}

std::vector<NotesQueryFunctionCall> AnthropicMessagesPass::requestedToolUses(
    AIProvider provider) const {
  return notesQueryFunctionCalls(toolUseItems(provider));
}

JSONValue::Object AnthropicMessagesPass::assistantContentBlocks() const {
  JSONValue::Array content;
  for (const auto& [index, block] : blocks) {
    const std::string* type = stringMember(block, "type");
    if (block.empty() || !type) {
      content.push_back(JSONValue(block));
    } else if (*type == "text") {
      const std::string* text = stringMember(block, "text");
      if (text && !text->empty()) content.push_back(JSONValue(block));
    } else if (*type == "tool_use") {
      JSONValue::Object withInput = block;
      JSONValue input = JSONValue(JSONValue::Object());
      if (auto found = toolInputs.find(index);
          found != toolInputs.end() && !found->second.empty()) {
        auto parsed = parseJSON(found->second);
        if (parsed && parsed->isObject()) input = std::move(*parsed);
      }
      withInput.set("input", std::move(input));
      content.push_back(JSONValue(std::move(withInput)));
    } else {
      content.push_back(JSONValue(block));
    }
  }
  return JSONValue::Object{{"role", "assistant"}, {"content", JSONValue(std::move(content))}};
}

}  // namespace ondrel
