/*
 * Converts context scopes to and from text and builds the row id. The prefix keeps a skill and a
 * note with equal ids apart.
 */
#include "assistant/state/AIAssistantMentionPickerItem.h"

namespace ondrel {

std::string_view rawValue(AIAssistantMentionPickerItem::ContextScope scope) {
  return scope == AIAssistantMentionPickerItem::ContextScope::currentNote ? "currentNote"
                                                                          : "selection";
}

// Exact, case-sensitive match; other text gives no scope.
std::optional<AIAssistantMentionPickerItem::ContextScope> contextScopeFromRawValue(
    std::string_view text) {
  if (text == "currentNote") return AIAssistantMentionPickerItem::ContextScope::currentNote;
  if (text == "selection") return AIAssistantMentionPickerItem::ContextScope::selection;
  return std::nullopt;
}

std::string AIAssistantMentionPickerItem::id() const {
  if (auto* scope = contextScope()) return "context:" + std::string(rawValue(*scope));
  if (auto* s = skillValue()) return "skill:" + s->id;
  // With scope and skill ruled out, the payload is the note.
  return "note:" + noteValue()->id;
}

}  // namespace ondrel
