/*
 * Converts chat messages and turn inputs to and from JSON values, with the date and UUID text
 * forms they use. Encoding builds each object key by key, leaving out most unset optional values.
 * Decoding runs through small readers that throw a private failure as soon as a value doesn't fit;
 * the two public decode functions catch it and return it as an error, so a caller gets a whole
 * message or none. Apart from the role, enumerations are written and read through the same name
 * tables, which keeps the two directions in step.
 */
#include "ai/core/chat/ChatMessageJSON.h"

#include <cctype>
#include <ctime>

namespace ondrel {

namespace {

using Object = JSONValue::Object;
using Error = ChatMessageDecodingError;

// Private to this file: it carries the error text from the deepest reader up to
// decodeChatTurnInput or decodeChatMessage. It doesn't derive from std::exception, so a handler
// for that type would not catch it.
struct DecodeFailure {
  std::string message;
};

// Marked noreturn so that readers can dereference a pointer or optional right after their check,
// and so that enumValue can end without a return statement.
[[noreturn]] void fail(std::string message) { throw DecodeFailure{std::move(message)}; }

// The argument "what" only serves the error text. The reference is borrowed from the value, which
// must stay alive while the fields are read.
const Object& objectOf(const JSONValue& value, std::string_view what) {
  const Object* object = value.asObject();
  if (!object) fail(std::string(what) + " is not an object");
  return *object;
}

// Null counts as absent for every key.
const JSONValue* present(const Object& object, std::string_view key) {
  const JSONValue* value = object.find(key);
  return value && !value->isNull() ? value : nullptr;
}

// Built on present(), so a key holding null is reported as missing rather than as having the wrong
// type.
const JSONValue& required(const Object& object, std::string_view key) {
  const JSONValue* value = present(object, key);
  if (!value) fail("missing \"" + std::string(key) + "\"");
  return *value;
}

// The key is used only in the error text. A bad element of "urls" is therefore reported as "urls"
// is not a string, without its index.
std::string stringValue(const JSONValue& value, std::string_view key) {
  const std::string* text = value.asString();
  if (!text) fail("\"" + std::string(key) + "\" is not a string");
  return *text;
}

std::string requiredString(const Object& object, std::string_view key) {
  return stringValue(required(object, key), key);
}

// Optional means the key may be absent or null, not that its type is free: "query": 5 still fails
// the decoding instead of giving nullopt.
std::optional<std::string> optionalString(const Object& object, std::string_view key) {
  const JSONValue* value = present(object, key);
  if (!value) return std::nullopt;
  return stringValue(*value, key);
}

// Accepts any integer, negative ones included, and does no range check. A caller that needs a
// range applies it itself, as decodeMessage does for the image count.
std::int64_t integerValue(const JSONValue& value, std::string_view key) {
  auto number = value.integerValue();
  if (!number) fail("\"" + std::string(key) + "\" is not an integer");
  return *number;
}

// A null pointer means the key is absent, while an empty array gives a valid pointer.
// decodeTurnInput relies on this difference to demand its lists and to keep an empty mention list
// apart from none.
const JSONValue::Array* optionalArray(const Object& object, std::string_view key) {
  const JSONValue* value = present(object, key);
  if (!value) return nullptr;
  const JSONValue::Array* array = value->asArray();
  if (!array) fail("\"" + std::string(key) + "\" is not an array");
  return array;
}

// Returns the upper-case form, so an id stored in lower case compares equal to the same id in
// upper case once it is read.
std::string requiredUUID(const Object& object, std::string_view key) {
  auto uuid = canonicalUUID(requiredString(object, key));
  if (!uuid) fail("\"" + std::string(key) + "\" is not a UUID");
  return *uuid;
}

platform::WallTime dateValue(const JSONValue& value, std::string_view key) {
  auto date = parseISO8601(stringValue(value, key));
  if (!date) fail("\"" + std::string(key) + "\" is not an ISO 8601 date");
  return *date;
}

// Matches the name exactly, case included. The key must be present, so a caller with a default has
// to test for the key first, as decodeWebSource does. An unknown name is never mapped to a
// default.
template <typename Enum, std::size_t N>
Enum enumValue(const Object& object, std::string_view key,
               const std::array<std::pair<std::string_view, Enum>, N>& names) {
  std::string text = requiredString(object, key);
  for (const auto& [name, value] : names) {
    if (name == text) return value;
  }
  fail("unknown \"" + std::string(key) + "\" value");
}

using Role = ChatMessage::Role;
using ToolKind = ChatMessage::ToolCall::Kind;
using ToolStatus = ChatMessage::ToolCall::Status;
using SourceKind = ChatMessage::WebSearchSource::Kind;
using AttachmentKind = ChatMessage::Attachment::Kind;
using CardSource = ChatMessage::ContextCard::Source;
using ReferenceKind = ChatTurnInput::ReferenceBlock::Kind;

// The strings in these tables are the stored format: renaming one makes existing history
// unreadable. The array size must equal the number of rows, because missing rows would be filled
// with an empty name that matches an empty string. This table is used for reading only, since the
// role is written by rawValue.
constexpr std::array<std::pair<std::string_view, Role>, 3> kRoles{
    {{"context", Role::context}, {"user", Role::user}, {"assistant", Role::assistant}}};
constexpr std::array<std::pair<std::string_view, ToolKind>, 5> kToolKinds{
    {{"webSearch", ToolKind::webSearch},
     {"webFetch", ToolKind::webFetch},
     {"imageGeneration", ToolKind::imageGeneration},
     {"noteSearch", ToolKind::noteSearch},
     {"noteCount", ToolKind::noteCount}}};
constexpr std::array<std::pair<std::string_view, ToolStatus>, 4> kToolStatuses{
    {{"running", ToolStatus::running},
     {"completed", ToolStatus::completed},
     {"failed", ToolStatus::failed},
     {"cancelled", ToolStatus::cancelled}}};
constexpr std::array<std::pair<std::string_view, SourceKind>, 2> kSourceKinds{
    {{"search", SourceKind::search}, {"fetch", SourceKind::fetch}}};
constexpr std::array<std::pair<std::string_view, AttachmentKind>, 2> kAttachmentKinds{
    {{"image", AttachmentKind::image}, {"file", AttachmentKind::file}}};
constexpr std::array<std::pair<std::string_view, CardSource>, 2> kCardSources{
    {{"appleNotes", CardSource::appleNotes}, {"externalApp", CardSource::externalApp}}};
constexpr std::array<std::pair<std::string_view, ReferenceKind>, 7> kReferenceKinds{
    {{"note", ReferenceKind::note},
     {"selection", ReferenceKind::selection},
     {"attachment", ReferenceKind::attachment},
     {"webSearch", ReferenceKind::webSearch},
     {"webFetch", ReferenceKind::webFetch},
     {"transcript", ReferenceKind::transcript},
     {"skillDefinition", ReferenceKind::skillDefinition}}};

// Each enumerator needs a row in its table, because a value that isn't found is written under the
// first row's name: a tool kind without a row would be stored as "webSearch". The returned view
// points at a string literal, so it doesn't depend on the arguments.
template <typename Enum, std::size_t N>
std::string_view nameOf(Enum value, const std::array<std::pair<std::string_view, Enum>, N>& names) {
  for (const auto& [name, candidate] : names) {
    if (candidate == value) return name;
  }
  return names[0].first;
}

// An empty vector becomes an empty array, not null, so the list's key is still written.
JSONValue stringArray(const std::vector<std::string>& values) {
  JSONValue::Array array;
  for (const auto& value : values) array.emplace_back(value);
  return JSONValue(std::move(array));
}

// An absent list reads as an empty one. The elements don't go through present(), so a null inside
// the array isn't skipped as an absent value would be: each element has to be a string.
std::vector<std::string> readStringArray(const Object& object, std::string_view key) {
  std::vector<std::string> values;
  if (const auto* array = optionalArray(object, key)) {
    for (const auto& element : *array) values.push_back(stringValue(element, key));
  }
  return values;
}

// The two dates are written only when they are set, and lose their fraction of a second in
// iso8601String.
JSONValue encodedNoteSource(const NoteSource& source) {
  Object object{{"id", source.id}, {"title", source.title}, {"folderPath", source.folderPath}};
  if (source.createdAt) object.set("createdAt", iso8601String(*source.createdAt));
  if (source.modifiedAt) object.set("modifiedAt", iso8601String(*source.modifiedAt));
  object.set("openURL", source.openURL);
  return JSONValue(std::move(object));
}

// Checks only the shape of the source, not what kind of link openURL is. decodeToolCall filters on
// the link afterwards; mentions and reference blocks keep the source as it was read.
NoteSource decodeNoteSource(const JSONValue& value) {
  const Object& object = objectOf(value, "note source");
  NoteSource source;
  source.id = requiredString(object, "id");
  source.title = requiredString(object, "title");
  source.folderPath = requiredString(object, "folderPath");
  if (const auto* date = present(object, "createdAt"))
    source.createdAt = dateValue(*date, "createdAt");
  if (const auto* date = present(object, "modifiedAt"))
    source.modifiedAt = dateValue(*date, "modifiedAt");
  source.openURL = requiredString(object, "openURL");
  return source;
}

// The query and the failure reason are left out when unset, while the three lists are written even
// when empty. The key names must match those in decodeToolCall.
JSONValue encodedToolCall(const ChatMessage::ToolCall& call) {
  Object object{{"id", call.id},
                {"kind", nameOf(call.kind, kToolKinds)},
                {"status", nameOf(call.status, kToolStatuses)}};
  if (call.query) object.set("query", *call.query);
  if (call.failureReason) object.set("failureReason", *call.failureReason);
  object.set("urls", stringArray(call.urls));
  object.set("sourceURLs", stringArray(call.sourceURLs));
  JSONValue::Array notes;
  for (const auto& source : call.noteSources) notes.push_back(encodedNoteSource(source));
  object.set("noteSources", JSONValue(std::move(notes)));
  return JSONValue(std::move(object));
}

ChatMessage::ToolCall decodeToolCall(const JSONValue& value) {
  const Object& object = objectOf(value, "tool call");
  ChatMessage::ToolCall call;
  call.id = requiredString(object, "id");
  call.kind = enumValue(object, "kind", kToolKinds);
  call.status = enumValue(object, "status", kToolStatuses);
  call.query = optionalString(object, "query");
  call.failureReason = optionalString(object, "failureReason");
  call.urls = readStringArray(object, "urls");
  call.sourceURLs = readStringArray(object, "sourceURLs");
  if (const auto* array = optionalArray(object, "noteSources")) {
    for (const auto& element : *array) {
      // Each element is decoded before it is filtered, so a malformed source fails the message
      // even if its link or the limit would have dropped it. The limit counts kept sources only:
      // of 25 elements with 4 unsuitable links, 21 qualify, the first 20 are kept and the last is
      // dropped without an error.
      NoteSource source = decodeNoteSource(element);
      if (source.hasAppleNotesOpenURL() && call.noteSources.size() < 20)
        call.noteSources.push_back(std::move(source));
    }
  }
  return call;
}

JSONValue encodedWebSource(const ChatMessage::WebSearchSource& source) {
  Object object{{"title", source.title}, {"url", source.url}};
  if (source.description) object.set("description", *source.description);
  object.set("kind", nameOf(source.kind, kSourceKinds));
  return JSONValue(std::move(object));
}

// Doesn't judge the address. decodeMessage drops the source afterwards if its URL is not a web
// address.
ChatMessage::WebSearchSource decodeWebSource(const JSONValue& value) {
  const Object& object = objectOf(value, "web source");
  ChatMessage::WebSearchSource source;
  source.title = requiredString(object, "title");
  source.url = requiredString(object, "url");
  source.description = optionalString(object, "description");
  // Only an absent or null kind falls back to search. A kind that is present but unknown, such as
  // "crawl", still fails in enumValue.
  source.kind =
      present(object, "kind") ? enumValue(object, "kind", kSourceKinds) : SourceKind::search;
  return source;
}

JSONValue encodedAttachment(const ChatMessage::Attachment& attachment) {
  Object object{{"id", attachment.id},
                {"kind", nameOf(attachment.kind, kAttachmentKinds)},
                {"filename", attachment.filename}};
  if (attachment.contentType) object.set("contentType", *attachment.contentType);
  object.set("relativePath", attachment.relativePath);
  object.set("byteCount", attachment.byteCount);
  return JSONValue(std::move(object));
}

// The id must be a UUID and is brought to upper case, whereas the ids of tool calls and note
// sources are plain strings taken as they are.
ChatMessage::Attachment decodeAttachment(const JSONValue& value) {
  const Object& object = objectOf(value, "attachment");
  ChatMessage::Attachment attachment;
  attachment.id = requiredUUID(object, "id");
  attachment.kind = enumValue(object, "kind", kAttachmentKinds);
  attachment.filename = requiredString(object, "filename");
  attachment.contentType = optionalString(object, "contentType");
  attachment.relativePath = requiredString(object, "relativePath");
  attachment.byteCount = integerValue(required(object, "byteCount"), "byteCount");
  return attachment;
}

JSONValue encodedImageAttachment(const ChatMessage::ImageAttachment& image) {
  return JSONValue(Object{{"mimeSubtype", image.mimeSubtype},
                          {"relativePath", image.relativePath},
                          {"byteCount", image.byteCount}});
}

ChatMessage::ImageAttachment decodeImageAttachment(const JSONValue& value) {
  const Object& object = objectOf(value, "image attachment");
  // The values follow the order of the struct's members, so reordering the members means
  // reordering these calls. A braced list is evaluated from left to right, so if several keys are
  // bad the error names the first one here.
  return {requiredString(object, "mimeSubtype"), requiredString(object, "relativePath"),
          integerValue(required(object, "byteCount"), "byteCount")};
}

JSONValue encodedContextCard(const ChatMessage::ContextCard& card) {
  Object object{{"source", nameOf(card.source, kCardSources)},
                {"title", card.title},
                {"subtitle", card.subtitle}};
  if (card.bundleIdentifier) object.set("bundleIdentifier", *card.bundleIdentifier);
  return JSONValue(std::move(object));
}

ChatMessage::ContextCard decodeContextCard(const JSONValue& value) {
  const Object& object = objectOf(value, "context card");
  // Filled by position as well: source, title, subtitle, bundle identifier. Two of them are
  // required strings, so swapping those would compile without complaint.
  return {enumValue(object, "source", kCardSources), requiredString(object, "title"),
          requiredString(object, "subtitle"), optionalString(object, "bundleIdentifier")};
}

ChatNoteMention decodeNoteMention(const JSONValue& value) {
  const Object& object = objectOf(value, "note mention");
  ChatNoteMention mention;
  // Location and length are only checked to be integers. Nothing here compares them with the text
  // they refer to.
  mention.location = integerValue(required(object, "location"), "location");
  mention.length = integerValue(required(object, "length"), "length");
  mention.token = requiredString(object, "token");
  mention.noteID = requiredString(object, "noteID");
  mention.title = requiredString(object, "title");
  if (const auto* source = present(object, "source")) mention.source = decodeNoteSource(*source);
  return mention;
}

JSONValue encodedNoteMention(const ChatNoteMention& mention) {
  Object object{{"location", mention.location},
                {"length", mention.length},
                {"token", mention.token},
                {"noteID", mention.noteID},
                {"title", mention.title}};
  if (mention.source) object.set("source", encodedNoteSource(*mention.source));
  return JSONValue(std::move(object));
}

// Stricter than the message itself: the instruction and reference lists must both be present,
// though they may be empty, and so must the request. encodedChatTurnInput therefore writes them in
// every case.
ChatTurnInput decodeTurnInput(const JSONValue& value) {
  const Object& object = objectOf(value, "turn input");
  ChatTurnInput input;
  const auto* instructions = optionalArray(object, "taskInstructions");
  // optionalArray has already refused a value of the wrong type, so a null pointer here means that
  // the key is absent or null.
  if (!instructions) fail("missing \"taskInstructions\"");
  for (const auto& element : *instructions) {
    const Object& block = objectOf(element, "instruction block");
    input.taskInstructions.push_back(
        {requiredString(block, "name"), requiredString(block, "content")});
  }
  const auto* references = optionalArray(object, "referenceContext");
  if (!references) fail("missing \"referenceContext\"");
  for (const auto& element : *references) {
    const Object& block = objectOf(element, "reference block");
    ChatTurnInput::ReferenceBlock reference;
    reference.kind = enumValue(block, "kind", kReferenceKinds);
    reference.title = optionalString(block, "title");
    reference.content = requiredString(block, "content");
    reference.noteFolderPath = optionalString(block, "noteFolderPath");
    if (const auto* source = present(block, "noteSource"))
      reference.noteSource = decodeNoteSource(*source);
    reference.noteID = optionalString(block, "noteID");
    if (const auto* card = present(block, "sourceContext"))
      reference.sourceContext = decodeContextCard(*card);
    input.referenceContext.push_back(std::move(reference));
  }
  input.request = requiredString(object, "request");
  if (const auto* mentions = optionalArray(object, "noteMentions")) {
    // Creates the list before any element is read, so that "noteMentions": [] gives an empty list
    // and an absent key gives none. The encoder keeps the same distinction, and both forms survive
    // a round trip.
    input.noteMentions.emplace();
    for (const auto& element : *mentions) input.noteMentions->push_back(decodeNoteMention(element));
  }
  return input;
}

// Reads the fields in a fixed order and stops at the first one that doesn't fit, so the error
// names one problem even if there are several. Keys that aren't looked up here are ignored.
ChatMessage decodeMessage(const JSONValue& value) {
  const Object& object = objectOf(value, "message");
  ChatMessage message;
  message.id = requiredUUID(object, "id");
  message.role = enumValue(object, "role", kRoles);
  message.text = requiredString(object, "text");
  message.reasoningSummary = optionalString(object, "reasoningSummary");
  if (const auto* array = optionalArray(object, "webSearchSources")) {
    for (const auto& element : *array) {
      // The source is decoded first and filtered second, so a source without a title fails the
      // message even when its address would have been dropped. A kept address is stored as
      // written, surrounding spaces included.
      auto source = decodeWebSource(element);
      if (ChatMessage::WebSearchSource::isHTTPURL(source.url))
        message.webSearchSources.push_back(std::move(source));
    }
  }
  if (const auto* array = optionalArray(object, "toolCalls")) {
    for (const auto& element : *array) message.toolCalls.push_back(decodeToolCall(element));
  }
  if (const auto* array = optionalArray(object, "providerResponseItems")) {
    for (const auto& element : *array) {
      auto item = AIProviderResponseItem::decode(element);
      // One item that can't be decoded rejects the message, unlike web sources with an unsuitable
      // address, which are just left out.
      if (!item) fail("unreadable provider response item");
      message.providerResponseItems.push_back(std::move(*item));
    }
  }
  // Must come after the text has been read, because the request is compared with it below.
  if (const auto* input = present(object, "turnInput")) {
    message.turnInput = decodeTurnInput(*input);
    // A request that repeats the text (as a sent question's does) shares it, as it did when sent.
    if (message.turnInput->request == message.text) message.turnInput->request = message.text;
  }
  if (const auto* card = present(object, "contextCard"))
    message.contextCard = decodeContextCard(*card);
  if (const auto* array = optionalArray(object, "attachments")) {
    for (const auto& element : *array) message.attachments.push_back(decodeAttachment(element));
  }
  // Three outcomes: an absent or null count means unknown, a negative one such as -4 becomes a
  // known 0, and a fraction or a string fails. The encoder writes null for the unknown state, so
  // that state is read back unchanged.
  if (const auto* count = present(object, "noteImageAttachmentCount")) {
    message.noteImageAttachmentState = ChatMessage::NoteImageAttachmentState::known(
        std::max<std::int64_t>(0, integerValue(*count, "noteImageAttachmentCount")));
  } else {
    message.noteImageAttachmentState = ChatMessage::NoteImageAttachmentState::legacyUnknown();
  }
  if (const auto* array = optionalArray(object, "imageAttachments")) {
    for (const auto& element : *array)
      message.imageAttachments.push_back(decodeImageAttachment(element));
  }
  if (const auto* transient = present(object, "isTransient")) {
    // When the key is absent this block is skipped and the message keeps the flag's default.
    auto flag = transient->asBool();
    if (!flag) fail("\"isTransient\" is not a Boolean");
    message.isTransient = *flag;
  }
  message.createdAt = dateValue(required(object, "createdAt"), "createdAt");
  return message;
}

}  // namespace

std::string iso8601String(platform::WallTime time) {
  // Rounds towards the past, not towards zero. One millisecond before the epoch becomes second -1
  // and is written as 1969-12-31T23:59:59Z; truncation would give 1970-01-01T00:00:00Z instead.
  std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
  std::tm parts{};
  // Fills the local struct in UTC; plain gmtime would use a static buffer shared by the whole
  // process.
  gmtime_r(&seconds, &parts);
  const int year = parts.tm_year + 1900;
  // The fixed template below has room for exactly four year digits. The year 10000 comes out one
  // character longer through strftime, a form that parseISO8601 doesn't accept.
  if (year < 0 || year > 9999) {
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return buffer;
  }
  // By hand for the years of four digits: strftime cost most of a saved message's writing.
  std::string text = "0000-00-00T00:00:00Z";
  // Writes the digits from right to left over the zeros of the template, which gives the padding:
  // put(5, 1, 2) sets position 6 to '1' and position 5 to '0', so January reads "01". The value
  // must not be negative, and digits beyond the given width would be lost.
  const auto put = [&text](std::size_t at, int value, int digits) {
    for (int i = digits - 1; i >= 0; --i, value /= 10)
      text[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
  };
  put(0, year, 4);
  // tm_mon counts from 0, so January needs the added 1; tm_mday already starts at 1.
  put(5, parts.tm_mon + 1, 2);
  put(8, parts.tm_mday, 2);
  put(11, parts.tm_hour, 2);
  put(14, parts.tm_min, 2);
  put(17, parts.tm_sec, 2);
  return text;
}

// The strict counterpart of iso8601String: fractions, offsets such as +01:00 and a lower-case "z"
// give nullopt.
std::optional<platform::WallTime> parseISO8601(std::string_view text) {
  // The history's own form only: "YYYY-MM-DDTHH:MM:SSZ".
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z')
    return std::nullopt;
  // Reads a run of digits at a fixed position, so a sign or a space is refused. The length check
  // above keeps the indexes inside the text, and with four digits at most the value can't overflow
  // an int.
  auto number = [&](std::size_t at, std::size_t length) -> std::optional<int> {
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) {
      // The cast matters: isdigit is undefined for negative values, which a plain char can hold
      // for bytes outside ASCII.
      if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  auto year = number(0, 4), month = number(5, 2), day = number(8, 2), hour = number(11, 2),
       minute = number(14, 2), second = number(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(*month),
                                   std::chrono::day(*day)};
  // ok() refuses dates that don't exist, such as 2025-02-30 or month 13. Second 60 is let through
  // for leap seconds and carries over in the sum below, so 23:59:60 becomes 00:00:00 of the next
  // day.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
         std::chrono::seconds(*second);
}

// Checks the layout only: 32 hexadecimal digits and 4 hyphens. The version and variant digits
// aren't examined, and braces around the text make it too long.
std::optional<std::string> canonicalUUID(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The groups have 8, 4, 4, 4 and 12 digits, which puts the hyphens at 8, 13, 18 and 23.
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen) {
      if (out[i] != '-') return std::nullopt;
      continue;
    }
    // ASCII by hand: the locale's classification costs more than the rest of a message's reading.
    const char c = out[i];
    // Lower-case letters are shifted to upper case in the copy: 'f' is 5 past 'a' and becomes 'F',
    // 5 past 'A'. Upper-case letters and decimal digits stay as they are.
    if (c >= 'a' && c <= 'f') {
      out[i] = static_cast<char>(c - 'a' + 'A');
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return std::nullopt;
    }
  }
  return out;
}

// The counterpart of decodeTurnInput: a key added or renamed here needs the same change there.
// encodedChatMessage also uses it for the nested "turnInput" object.
JSONValue encodedChatTurnInput(const ChatTurnInput& input) {
  JSONValue::Array instructions;
  for (const auto& block : input.taskInstructions)
    instructions.push_back(JSONValue(Object{{"name", block.name}, {"content", block.content}}));
  JSONValue::Array references;
  for (const auto& block : input.referenceContext) {
    Object object{{"kind", nameOf(block.kind, kReferenceKinds)}};
    if (block.title) object.set("title", *block.title);
    object.set("content", block.content);
    if (block.noteFolderPath) object.set("noteFolderPath", *block.noteFolderPath);
    if (block.noteSource) object.set("noteSource", encodedNoteSource(*block.noteSource));
    if (block.noteID) object.set("noteID", *block.noteID);
    if (block.sourceContext) object.set("sourceContext", encodedContextCard(*block.sourceContext));
    references.push_back(JSONValue(std::move(object)));
  }
  Object object{{"taskInstructions", JSONValue(std::move(instructions))},
                {"referenceContext", JSONValue(std::move(references))},
                {"request", input.request.str()}};
  // Tests whether the list exists, not whether it has elements, so an empty list is written as []
  // and a missing one leaves no key.
  if (input.noteMentions) {
    JSONValue::Array mentions;
    for (const auto& mention : *input.noteMentions) mentions.push_back(encodedNoteMention(mention));
    object.set("noteMentions", JSONValue(std::move(mentions)));
  }
  return JSONValue(std::move(object));
}

std::expected<ChatTurnInput, ChatMessageDecodingError> decodeChatTurnInput(const JSONValue& value) {
  try {
    return decodeTurnInput(value);
  } catch (const DecodeFailure& failure) {
    return std::unexpected(Error{failure.message});
  }
}

// A new key needs a matching read in decodeMessage and a larger reservation below. Unlike the
// other optional values, an unknown image count is written as null instead of being left out.
JSONValue encodedChatMessage(const ChatMessage& message) {
  Object object;
  object.reserve(14);  // every member below: a history's messages are written by the thousand
  object.set("id", message.id.str());
  // The text that rawValue returns has to be one of the names in kRoles, or the message can't be
  // read back.
  object.set("role", rawValue(message.role));
  object.set("text", message.text.str());
  if (message.reasoningSummary) object.set("reasoningSummary", *message.reasoningSummary);
  JSONValue::Array sources;
  for (const auto& source : message.webSearchSources) sources.push_back(encodedWebSource(source));
  object.set("webSearchSources", JSONValue(std::move(sources)));
  JSONValue::Array calls;
  for (const auto& call : message.toolCalls) calls.push_back(encodedToolCall(call));
  object.set("toolCalls", JSONValue(std::move(calls)));
  JSONValue::Array items;
  for (const auto& item : message.providerResponseItems) items.push_back(item.encoded());
  object.set("providerResponseItems", JSONValue(std::move(items)));
  if (message.turnInput) object.set("turnInput", encodedChatTurnInput(*message.turnInput));
  if (message.contextCard) object.set("contextCard", encodedContextCard(*message.contextCard));
  JSONValue::Array attachments;
  for (const auto& attachment : message.attachments)
    attachments.push_back(encodedAttachment(attachment));
  object.set("attachments", JSONValue(std::move(attachments)));
  // The clamp mirrors the one in decodeMessage, so a negative count isn't stored either.
  if (auto count = message.noteImageAttachmentState.knownCount()) {
    object.set("noteImageAttachmentCount", std::max<std::int64_t>(0, *count));
  } else {
    object.set("noteImageAttachmentCount", nullptr);
  }
  JSONValue::Array images;
  for (const auto& image : message.imageAttachments)
    images.push_back(encodedImageAttachment(image));
  object.set("imageAttachments", JSONValue(std::move(images)));
  object.set("isTransient", message.isTransient);
  // Whole seconds only, so a message created at a fraction of a second no longer compares equal to
  // itself after being read back.
  object.set("createdAt", iso8601String(message.createdAt));
  return JSONValue(std::move(object));
}

// A failure in any nested part, down to a single note source of a tool call, gives an error for
// the whole message. What had been read until then is discarded.
std::expected<ChatMessage, ChatMessageDecodingError> decodeChatMessage(const JSONValue& value) {
  try {
    return decodeMessage(value);
  } catch (const DecodeFailure& failure) {
    return std::unexpected(Error{failure.message});
  }
}

}  // namespace ondrel
