/*
 * Builds chat-completions messages from the app's input and history, and reads the replies' JSON.
 * A message's content is either one string or a list of text and image parts, and `encoded` writes
 * whichever it holds. For images, resolvers first turn attachments into file paths, then
 * `imageParts` encodes those into URL parts that go in front of the text. On the reading side, the
 * chunk helpers return pointers into the caller's object, valid only while it lives, and the error
 * helpers reduce a failed response to one message.
 */
#include "ai/core/wire/ChatCompletionMessage.h"

namespace ondrel {

JSONValue ChatCompletionMessage::encoded() const {
  JSONValue contentValue;
  if (const auto* text = content.text()) {
    contentValue = JSONValue(*text);
  } else {
    JSONValue::Array parts;
    // Content that is not text must hold parts, as the pointer is dereferenced unchecked.
    for (const auto& part : *content.parts()) {
      if (const auto* text = std::get_if<Content::Part::Text>(&part.kind)) {
        parts.push_back(JSONValue::object({{"type", "text"}, {"text", JSONValue(text->text)}}));
      } else {
        // Every part that is not text must be an image; a further kind of part would make
        // `std::get` throw until it gets its own branch.
        const auto& image = std::get<Content::Part::ImageURL>(part.kind);
        parts.push_back(
            JSONValue::object({{"type", "image_url"},
                               {"image_url", JSONValue::object({{"url", JSONValue(image.url)}})}}));
      }
    }
    contentValue = JSONValue(std::move(parts));
  }
  return JSONValue::object({{"role", JSONValue(role)}, {"content", std::move(contentValue)}});
}

std::vector<ChatCompletionMessage> ChatCompletionMessage::buildMessages(
    const AIModelInput& input, const std::vector<ChatMessage>& history) {
  std::vector<ChatCompletionMessage> messages;
  // The instructions come first, the history keeps its order, and the current question goes last.
  messages.push_back({"system", {input.renderedInstructions()}});
  for (const auto& message : history) {
    auto text = historyPromptText(message);
    // Messages without prompt text are left out, so the roles in the result need not alternate.
    if (!text) continue;
    messages.push_back(
        {message.role == ChatMessage::Role::assistant ? "assistant" : "user", {std::move(*text)}});
  }
  messages.push_back({"user", {input.renderedUserContent()}});
  return messages;
}

ChatCompletionMessage ChatCompletionMessage::userMessage(const AIModelInput& input,
                                                         const std::vector<std::string>& filePaths,
                                                         const ImageEncoder& encoder) {
  std::string text = input.renderedUserContent();
  auto parts = imageParts(filePaths, encoder);
  // When no image could be encoded, the content is a plain string instead of a list with one text
  // part. This holds even for empty text.
  if (parts.empty()) return {"user", {std::move(text)}};
  if (!text.empty()) parts.push_back({Content::Part::Text{std::move(text)}});
  return {"user", {std::move(parts)}};
}

// Returns nothing only when there are neither images nor prompt text. Images alone make a message,
// and an empty text beside them is dropped; without images, a text that is present but empty still
// gives a message.
std::optional<ChatCompletionMessage> ChatCompletionMessage::historyMessage(
    const ChatMessage& message, std::vector<Content::Part> images) {
  auto text = historyPromptText(message);
  std::string role = message.role == ChatMessage::Role::assistant ? "assistant" : "user";
  if (!images.empty()) {
    if (text && !text->empty()) images.push_back({Content::Part::Text{std::move(*text)}});
    return ChatCompletionMessage{std::move(role), {std::move(images)}};
  }
  if (!text) return std::nullopt;
  return ChatCompletionMessage{std::move(role), {std::move(*text)}};
}

std::vector<ChatCompletionMessage::Content::Part> ChatCompletionMessage::imageParts(
    const std::vector<std::string>& filePaths, const ImageEncoder& encoder) {
  std::vector<Content::Part> parts;
  for (const auto& path : filePaths) {
    // A file the encoder returns nothing for is skipped, so the result can be shorter than
    // `filePaths`, or empty.
    if (auto url = encoder(path)) parts.push_back({Content::Part::ImageURL{std::move(*url)}});
  }
  return parts;
}

// Returns the image parts of one message, not messages; `historyMessage` takes such a list as its
// `images`. The `imageAttachments` come first, then the general attachments of kind image, and
// those that do not resolve to a path are dropped.
std::vector<ChatCompletionMessage::Content::Part> ChatCompletionMessage::historyMessages(
    const ChatMessage& message,
    const std::function<std::optional<std::string>(const ChatMessage::ImageAttachment&)>&
        imageResolver,
    const std::function<std::optional<std::string>(const ChatMessage::Attachment&)>&
        attachmentResolver,
    const ImageEncoder& encoder) {
  std::vector<std::string> paths;
  for (const auto& image : message.imageAttachments) {
    if (auto path = imageResolver(image)) paths.push_back(std::move(*path));
  }
  for (const auto& attachment : message.attachments) {
    if (attachment.kind != ChatMessage::Attachment::Kind::image) continue;
    if (auto path = attachmentResolver(attachment)) paths.push_back(std::move(*path));
  }
  return imageParts(paths, encoder);
}

// Returns file paths, not parts. Unlike `historyMessages` it does not filter by kind, so the
// resolver decides which attachments count.
std::vector<std::string> ChatCompletionMessage::attachmentParts(
    const std::vector<ChatMessage::Attachment>& attachments,
    const std::function<std::optional<std::string>(const ChatMessage::Attachment&)>& resolver) {
  std::vector<std::string> paths;
  for (const auto& attachment : attachments) {
    if (auto path = resolver(attachment)) paths.push_back(std::move(*path));
  }
  return paths;
}

namespace ChatCompletionChunk {

const JSONValue::Object* firstChoice(const JSONValue::Object& object) {
  const JSONValue* choices = object.find("choices");
  // An empty `choices` array is checked here because `front()` on it would be undefined behaviour.
  if (!choices || !choices->asArray() || choices->asArray()->empty()) return nullptr;
  return choices->asArray()->front().asObject();
}

const JSONValue::Object* firstChoiceDelta(const JSONValue::Object& object) {
  const auto* choice = firstChoice(object);
  if (!choice) return nullptr;
  const JSONValue* delta = choice->find("delta");
  return delta ? delta->asObject() : nullptr;
}

const JSONValue::Object* firstChoiceMessage(const JSONValue::Object& object) {
  const auto* choice = firstChoice(object);
  if (!choice) return nullptr;
  const JSONValue* message = choice->find("message");
  return message ? message->asObject() : nullptr;
}

// Nothing means the content is missing or has an unexpected shape, while an empty string means it
// was readable but held no text, as for an empty array. Parts without a text, such as images, are
// passed over, and texts are joined with no separator: "a" and "b" give "ab".
std::optional<std::string> contentText(const JSONValue* content) {
  if (!content) return std::nullopt;
  if (const auto* text = content->asString()) return *text;
  const auto* parts = content->asArray();
  if (!parts) return std::nullopt;
  std::string joined;
  for (const auto& part : *parts) {
    if (!part.isObject()) return std::nullopt;  // an array of objects only
    const JSONValue* text = part.member("text");
    if (text && text->asString()) joined += *text->asString();
  }
  return joined;
}

}  // namespace ChatCompletionChunk

namespace ChatCompletionAPIErrorResponse {

// Prefers the text at `error.message`. A body without it is returned whole, so plain-text errors
// stay readable, unless its bytes are not valid UTF-8.
std::string message(std::string_view body) {
  if (auto object = parseJSONObject(body)) {
    const JSONValue* error = object->find("error");
    const JSONValue* text = error ? error->member("message") : nullptr;
    if (text && text->asString()) return *text->asString();
  }
  if (!isValidUTF8(body)) return "Unknown error";
  return std::string(body);
}

platform::Task<std::string> readMessage(platform::AsyncThrowingStream<std::string> bytes) {
  std::string buffer;
  while (buffer.size() <= kMaximumErrorBodyBytes) {
    auto chunk = co_await bytes.next();
    if (!chunk) break;
    // The loop condition keeps the buffer at or below the limit, so this unsigned subtraction
    // cannot wrap and `room` is at least 1. The buffer stops at one byte over the limit, which
    // ends the loop however large the chunk was.
    std::size_t room = kMaximumErrorBodyBytes + 1 - buffer.size();
    buffer.append(*chunk, 0, std::min(room, chunk->size()));
  }
  // A body cut at the limit may no longer parse as JSON, in which case its raw beginning is
  // returned, or "Unknown error" if the cut split a character.
  co_return message(buffer);
}

}  // namespace ChatCompletionAPIErrorResponse

}  // namespace ondrel
