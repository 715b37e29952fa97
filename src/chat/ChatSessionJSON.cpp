/*
 * Converts a chat session to JSON and back. Both encoders and the piecewise writer build the
 * session through one helper, so they share its member order and its handling of unset values;
 * they differ in where the messages come from. Decoding checks one member after another and
 * returns the first error, filling in defaults for most absent members. It also reads an older
 * form that holds a single question and response instead of a message list, and turns these into
 * messages.
 */
#include "chat/ChatSessionJSON.h"

#include <string>

#include "ai/core/models/AIModelIdentifier.h"
#include "platform/Crypto.h"

namespace ondrel {

namespace {

using Error = ChatMessageDecodingError;

JSONValue encodedDate(platform::WallTime time) { return JSONValue(iso8601String(time)); }

// A value that is not a text gives the same empty result as a text that cannot be parsed, so
// callers need a single check.
std::optional<platform::WallTime> decodedDate(const JSONValue& value) {
  const std::string* text = value.asString();
  if (text == nullptr) return std::nullopt;
  return parseISO8601(*text);
}

// The member, or nullptr when absent or null.
const JSONValue* present(const JSONValue::Object& object, std::string_view key) {
  const JSONValue* value = object.find(key);
  if (value == nullptr || value->isNull()) return nullptr;
  return value;
}

// There are three outcomes: an error for a value of another type, an empty optional for an absent
// or null member, and the text otherwise. Callers test the outer result first and then the inner
// one. An empty text stays distinct from an absent one until a caller merges them with
// `value_or("")`.
std::expected<std::optional<std::string>, Error> optionalText(const JSONValue::Object& object,
                                                              std::string_view key) {
  const JSONValue* value = present(object, key);
  if (value == nullptr) return std::optional<std::string>();
  const std::string* text = value->asString();
  if (text == nullptr) return std::unexpected(Error{"\"" + std::string(key) + "\" is not a text"});
  return std::optional<std::string>(*text);
}

// The index only serves the error text, as in "noteImages[2] is not an object". All three members
// are required, and a null one counts as lacking because it fails the type test.
std::expected<ChatSessionImage, Error> decodeImage(const JSONValue& value, std::size_t index) {
  const std::string where = "noteImages[" + std::to_string(index) + "]";
  const JSONValue::Object* object = value.asObject();
  if (object == nullptr) return std::unexpected(Error{where + " is not an object"});
  const JSONValue* subtype = object->find("mimeSubtype");
  const JSONValue* path = object->find("relativePath");
  const JSONValue* count = object->find("byteCount");
  if (subtype == nullptr || !subtype->isString() || path == nullptr || !path->isString() ||
      count == nullptr || !count->integerValue()) {
    return std::unexpected(Error{where + " lacks mimeSubtype, relativePath or byteCount"});
  }
  return ChatSessionImage{*subtype->asString(), *path->asString(), *count->integerValue()};
}

// The old form stored no message identifiers, so a new one is made on each decode: reading the
// same old session twice gives different ids. It also did not say how many note images went with a
// question, hence the unknown state for the user's message, while a reply is known to have 0.
ChatMessage legacyMessage(ChatMessage::Role role, std::string text, platform::WallTime createdAt) {
  ChatMessage message;
  message.role = role;
  message.text = std::move(text);
  message.id = platform::uuidV4String();
  message.createdAt = createdAt;
  message.noteImageAttachmentState = role == ChatMessage::Role::user
                                         ? ChatMessage::NoteImageAttachmentState::legacyUnknown()
                                         : ChatMessage::NoteImageAttachmentState::known(0);
  return message;
}

}  // namespace

namespace {

// "messages" has to be set directly after "id", because `writeChatSession` searches the serialized
// text for that member together with the comma before it. Moving it to the front, or putting
// another member with that text ahead of it, would break the search.
JSONValue encodedSession(const ChatSession& session, JSONValue::Array messages) {
  JSONValue::Object object;
  object.set("id", JSONValue(session.id));
  object.set("messages", JSONValue(std::move(messages)));
  object.set("noteContext", session.noteContext.encoded(encodedDate));
  object.set("provider", JSONValue(rawValue(session.provider)));
  object.set("model", JSONValue(session.model));
  object.set("reasoningEffort", JSONValue(session.reasoningEffort));
  // An unset optional is left out rather than written as null; the decoder treats both alike.
  if (session.generatedTitle) object.set("generatedTitle", JSONValue(*session.generatedTitle));
  object.set("createdAt", encodedDate(session.createdAt));
  if (session.codexThreadID) object.set("codexThreadID", JSONValue(*session.codexThreadID));
  JSONValue::Array images;
  for (const auto& image : session.noteImages) {
    images.push_back(JSONValue::object({{"mimeSubtype", JSONValue(image.mimeSubtype)},
                                        {"relativePath", JSONValue(image.relativePath)},
                                        {"byteCount", JSONValue(image.byteCount)}}));
  }
  object.set("noteImages", JSONValue(std::move(images)));
  return JSONValue(std::move(object));
}

}  // namespace

// Transient messages are left out, so the stored list can be shorter than `session.messages`.
JSONValue encodedChatSession(const ChatSession& session) {
  JSONValue::Array messages;
  messages.reserve(session.messages.size());
  for (const auto& message : session.messages) {
    if (!message.isTransient) messages.push_back(encodedChatMessage(message));
  }
  return encodedSession(session, std::move(messages));
}

// Here the caller's list replaces `session.messages`, which is ignored. Nothing is filtered, so a
// transient message in the list is written too.
JSONValue encodedChatSession(const ChatSession& session, std::vector<ChatMessage> messages) {
  JSONValue::Array encoded;
  encoded.reserve(messages.size());
  for (const auto& message : messages) encoded.push_back(encodedChatMessage(message));
  return encodedSession(session, std::move(encoded));
}

// Emits the session in pieces, so the messages need not be held as one JSON value. `text` receives
// the surrounding JSON and the commas, and `message` must itself write the message at the index it
// is given. The pieces have to be written in call order. Views of the frame passed to `text` are
// valid only during the call, since the frame is a local.
void writeChatSession(const ChatSession& session, const std::function<void(std::string_view)>& text,
                      const std::function<void(std::size_t index)>& message) {
  // The session without its messages; they go between the brackets of its "messages", which
  // follows the identifier (a UUID, so nothing before it can read like the key).
  const std::string frame = encodedSession(session, {}).serialized();
  constexpr std::string_view kMessages = ",\"messages\":[]";
  // The searched text has 14 characters, so a match at position 50 gives 50 + 14 - 1 = 63, the
  // "]". The first piece then ends with "[" and the last one starts with "]".
  const std::size_t at = frame.find(kMessages) + kMessages.size() - 1;  // the closing bracket
  text(std::string_view(frame).substr(0, at));
  bool first = true;
  for (std::size_t i = 0; i < session.messages.size(); ++i) {
    if (session.messages[i].isTransient) continue;
    // The comma depends on whether a message has been written, not on the index. With a transient
    // message at 0 of three, the calls are message(1), text(","), message(2), without a leading
    // comma.
    if (!first) text(",");
    first = false;
    message(i);
  }
  text(std::string_view(frame).substr(at));
}

std::expected<ChatSession, ChatMessageDecodingError> decodeChatSession(
    const JSONValue& value, const std::function<platform::WallTime()>& now) {
  const JSONValue::Object* object = value.asObject();
  if (object == nullptr) return std::unexpected(Error{"the session is not an object"});
  ChatSession session;

  const JSONValue* id = object->find("id");
  // The identifier is the one member without a fallback. The session takes its canonical form,
  // which may be spelled differently from the stored text.
  const std::optional<std::string> canonical =
      id != nullptr && id->isString() ? canonicalUUID(*id->asString()) : std::nullopt;
  if (!canonical) return std::unexpected(Error{"\"id\" is missing or not a UUID"});
  session.id = *canonical;

  // This is read even when a full note context exists, so a snapshot of the wrong type fails the
  // decode in either case.
  auto snapshot = optionalText(*object, "noteContextSnapshot");
  if (!snapshot) return std::unexpected(snapshot.error());

  // Read before the note context so that the old form's default context is captured "now".
  if (const JSONValue* context = present(*object, "noteContext")) {
    auto decoded = AINoteContext::decode(*context, decodedDate);
    if (!decoded) return std::unexpected(Error{"\"noteContext\" cannot be read"});
    session.noteContext = std::move(*decoded);
  } else {
    session.noteContext.appName = "Apple Notes";
    session.noteContext.isAppleNotesActive = true;
    session.noteContext.noteText = snapshot->value_or("");
    session.noteContext.capturedAt = now();
  }

  auto provider = optionalText(*object, "provider");
  if (!provider) return std::unexpected(provider.error());
  // An absent provider keeps the default of `ChatSession`, but an unknown name is an error rather
  // than a fallback.
  if (*provider) {
    auto parsed = aiProviderFromRawValue(**provider);
    if (!parsed) return std::unexpected(Error{"\"provider\" is not a known provider"});
    session.provider = *parsed;
  }

  auto model = optionalText(*object, "model");
  if (!model) return std::unexpected(model.error());
  // The stored name is kept beside the migrated one because the effort's migration below depends
  // on the model as it was saved, not on its replacement.
  const std::string storedModel = model->value_or("");
  session.model = migratedModelID(storedModel);

  auto effort = optionalText(*object, "reasoningEffort");
  if (!effort) return std::unexpected(effort.error());
  session.reasoningEffort = migratedReasoningEffort(effort->value_or(""), storedModel);

  auto title = optionalText(*object, "generatedTitle");
  if (!title) return std::unexpected(title.error());
  session.generatedTitle = ChatSession::normalizedTitle(*title);

  // This has to come before the messages, since those built from the old form take the session's
  // date as their own.
  if (const JSONValue* createdAt = present(*object, "createdAt")) {
    auto date = decodedDate(*createdAt);
    if (!date) return std::unexpected(Error{"\"createdAt\" is not an ISO 8601 date"});
    session.createdAt = *date;
  } else {
    session.createdAt = now();
  }

  auto thread = optionalText(*object, "codexThreadID");
  if (!thread) return std::unexpected(thread.error());
  session.codexThreadID = std::move(*thread);

  if (const JSONValue* images = present(*object, "noteImages")) {
    const JSONValue::Array* array = images->asArray();
    if (array == nullptr) return std::unexpected(Error{"\"noteImages\" is not an array"});
    for (std::size_t index = 0; index < array->size(); ++index) {
      auto image = decodeImage((*array)[index], index);
      // One unreadable image record fails the whole session instead of being skipped.
      if (!image) return std::unexpected(image.error());
      session.noteImages.push_back(std::move(*image));
    }
  }

  // A message array, even an empty one, settles the form: the function returns below and any
  // "question" or "response" is ignored. An absent or null member leads on to the old form.
  if (const JSONValue* messages = present(*object, "messages")) {
    const JSONValue::Array* array = messages->asArray();
    if (array == nullptr) return std::unexpected(Error{"\"messages\" is not an array"});
    session.messages.reserve(array->size());
    for (std::size_t index = 0; index < array->size(); ++index) {
      auto message = decodeChatMessage((*array)[index]);
      if (!message) {
        return std::unexpected(
            Error{"messages[" + std::to_string(index) + "]: " + message.error().message});
      }
      // Transient messages are dropped only after decoding, so a malformed one still fails the
      // session.
      if (!message->isTransient) session.messages.push_back(std::move(*message));
    }
    return session;
  }

  auto question = optionalText(*object, "question");
  if (!question) return std::unexpected(question.error());
  auto response = optionalText(*object, "response");
  if (!response) return std::unexpected(response.error());
  // Empty texts produce no message: question "Hi" with response "" gives one user message, and two
  // empty texts give a session without messages. The question is added first to keep the order of
  // the conversation.
  if (!question->value_or("").empty())
    session.messages.push_back(
        legacyMessage(ChatMessage::Role::user, **question, session.createdAt));
  if (!response->value_or("").empty())
    session.messages.push_back(
        legacyMessage(ChatMessage::Role::assistant, **response, session.createdAt));
  return session;
}

}  // namespace ondrel
