/*
 * Turns chat messages into what a navigator rail needs: the short preview text of a step, and the
 * identifier of the step that the visible rows make active. The step overload of the preview finds
 * the message by identifier, works out whether its reply is still being generated, and hands both
 * to the message overload. Nothing is kept between calls.
 */
#include "assistant/conversation/navigator/AIAssistantConversationStep.h"

#include <unordered_set>

#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/Unicode.h"

namespace ondrel {
namespace {

// The result is a view into the caller's text, empty when the text is all whitespace.
std::string_view withoutLeadingWhitespace(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t at = i;
    if (!platform::isWhitespaceOrNewline(unicode::nextScalar(text, i))) return text.substr(at);
  }
  return {};
}

}  // namespace

bool isConversationStepRole(ChatMessage::Role role) { return role != ChatMessage::Role::context; }

std::string conversationStepPreviewText(const ChatMessage& message, bool isGeneratingReply) {
  std::string_view text = withoutLeadingWhitespace(message.text);
  auto boundaries = unicode::graphemeBoundaries(text);
  // Leading whitespace is already gone, so it uses up none of the 240 characters kept; cutting at
  // a grapheme boundary never splits one.
  if (boundaries.size() > 241) text = text.substr(0, boundaries[240]);
  std::string preview = platform::trimmed(text);
  if (!preview.empty()) return preview;
  // Blank text falls back to the attachments' names, then to a label for images, then to one for
  // the role.
  if (!message.attachments.empty()) {
    std::string names;
    for (const auto& attachment : message.attachments) {
      if (!names.empty()) names += ", ";
      names += attachment.filename;
    }
    return names;
  }
  if (!message.imageAttachments.empty()) return platform::localized("Generated image");
  if (message.role == ChatMessage::Role::assistant)
    return platform::localized(isGeneratingReply ? "Thinking..." : "Assistant response");
  return platform::localized("Attachment");
}

std::string conversationStepPreviewText(const AIAssistantConversationStep& step,
                                        const std::vector<ChatMessage>& messages, bool isRunning) {
  const ChatMessage* found = nullptr;
  for (const auto& message : messages)
    if (message.id == step.id) {
      found = &message;
      break;
    }
  if (!found) return platform::localized("Assistant response");
  const ChatMessage* lastAssistant = nullptr;
  for (auto it = messages.rbegin(); it != messages.rend(); ++it)
    if (it->role == ChatMessage::Role::assistant) {
      lastAssistant = &*it;
      break;
    }
  // Only the last assistant message can count as generating; earlier ones without text keep the
  // finished label.
  bool generating = isRunning && lastAssistant && lastAssistant->id == found->id;
  return conversationStepPreviewText(*found, generating);
}

std::optional<std::string> visibleActiveConversationStepID(
    const std::vector<ChatMessage>& messages, const std::vector<std::string>& visibleMessageIDs) {
  std::unordered_set<std::string_view> visible(visibleMessageIDs.begin(), visibleMessageIDs.end());
  // The last visible step, looked for from the end: the transcript mostly shows the latest
  // messages of a long chat.
  for (auto it = messages.rbegin(); it != messages.rend() && !visible.empty(); ++it)
    if (isConversationStepRole(it->role) && visible.contains(it->id)) return it->id.str();
  // No step is visible: the step before the first visible message, else the last step.
  std::optional<std::string> first, current, anchor;
  bool anyVisible = false;
  for (const auto& message : messages) {
    if (isConversationStepRole(message.role)) {
      if (!first) first = message.id;
      current = message.id;
    }
    // A visible message here is no step, or the loop above would have returned. With U1, context,
    // U2 and only the context visible, the anchor is U1; with the context first, it stays empty
    // and the first step is used.
    if (!anyVisible && visible.contains(message.id)) {
      anchor = current;
      anyVisible = true;
    }
  }
  if (!first) return std::nullopt;
  if (!anyVisible) return current;
  return anchor ? anchor : first;
}

}  // namespace ondrel
