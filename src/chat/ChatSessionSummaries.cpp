/*
 * Names the summaries file, encodes and decodes its head, and reduces a session to the element
 * stored for it. The head's encoder and decoder mirror each other, so a key changed in one must
 * change in the other. The functions share no state and only turn values into text or a path and
 * back.
 */
#include "chat/ChatSessionSummaries.h"

#include "ai/core/wire/JSONValue.h"
#include "chat/ChatSessionJSON.h"

namespace ondrel {

std::filesystem::path chatSessionSummariesPath(const std::filesystem::path& history) {
  return history.parent_path() /
         (history.stem().string() + ".summaries" + history.extension().string());
}

// Picks the two positions first, then copies them in their original order. The first user message
// is the earliest lasting one, so no user message with blanked text can come before it. With only
// transient messages, the element has no messages.
std::string chatSessionSummaryElement(const ChatSession& session) {
  std::optional<std::size_t> firstUser, newest;
  for (std::size_t i = 0; i < session.messages.size(); ++i) {
    const ChatMessage& message = session.messages[i];
    if (message.isTransient) continue;
    if (!firstUser && message.role == ChatMessage::Role::user) firstUser = i;
    // Strictly later, so the first of equal dates stays: dates 5, 9, 9 pick index 1.
    if (!newest || message.createdAt > session.messages[*newest].createdAt) newest = i;
  }
  std::vector<ChatMessage> kept;
  for (std::size_t i = 0; i < session.messages.size(); ++i) {
    // An unset optional equals no index. When both picks are the same message, it is kept once,
    // with its text.
    if (i != firstUser && i != newest) continue;
    const ChatMessage& message = session.messages[i];
    kept.push_back(ChatMessage{.role = message.role,
                               .text = i == firstUser ? message.text : platform::SharedText(),
                               .id = message.id,
                               .createdAt = message.createdAt});
  }
  return encodedChatSession(session, std::move(kept)).serialized();
}

std::string encodedChatSessionSummariesHead(const ChatSessionSummariesHead& head) {
  JSONValue::Array lengths;
  lengths.reserve(head.lengths.size());
  for (std::uint64_t length : head.lengths) lengths.emplace_back(static_cast<std::int64_t>(length));
  const auto& history = head.history;
  return JSONValue::object(
             {{"history",
               JSONValue::object({{"size", JSONValue(static_cast<std::int64_t>(history.size))},
                                  {"modified", JSONValue(history.modifiedSeconds)},
                                  {"nanos", JSONValue(history.modifiedNanos)},
                                  {"inode", JSONValue(static_cast<std::int64_t>(history.inode))}})},
              {"lengths", JSONValue(std::move(lengths))}})
      .serialized();
}

std::optional<ChatSessionSummariesHead> decodeChatSessionSummariesHead(std::string_view element) {
  auto value = parseJSON(element);
  if (!value) return std::nullopt;
  const JSONValue* history = value->member("history");
  const JSONValue* lengths = value->member("lengths");
  if (history == nullptr || lengths == nullptr || lengths->asArray() == nullptr)
    return std::nullopt;
  const auto number = [&](std::string_view key) {
    const JSONValue* member = history->member(key);
    return member ? member->integerValue() : std::nullopt;
  };
  const auto size = number("size"), seconds = number("modified"), nanos = number("nanos"),
             inode = number("inode");
  // Only the size is checked for its sign. An inode above the signed range was written as a
  // negative number, and the cast back to unsigned restores it.
  if (!size || !seconds || !nanos || !inode || *size < 0) return std::nullopt;
  ChatSessionSummariesHead head;
  head.history = {static_cast<std::uint64_t>(*size), *seconds, *nanos,
                  static_cast<std::uint64_t>(*inode)};
  head.lengths.reserve(lengths->asArray()->size());
  for (const JSONValue& length : *lengths->asArray()) {
    const auto count = length.integerValue();
    // One bad length rejects the whole head, since skipping it would shift the later lengths onto
    // the wrong records. An empty list passes.
    if (!count || *count <= 0) return std::nullopt;
    head.lengths.push_back(static_cast<std::uint64_t>(*count));
  }
  return head;
}

}  // namespace ondrel
