#pragma once
// One row of the composer's mention and skill picker: a note-context scope, a skill or a note
// found by the search. Plain value; `id` is unique among the rows of one list.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "notes/NoteSearchResult.h"
#include "system/Skill.h"

namespace ondrel {

struct AIAssistantMentionPickerItem {
  enum class ContextScope { currentNote, selection };

  std::variant<ContextScope, Skill, NoteSearchResult> payload;

  static AIAssistantMentionPickerItem context(ContextScope scope) { return {scope}; }
  static AIAssistantMentionPickerItem skill(Skill skill) { return {std::move(skill)}; }
  static AIAssistantMentionPickerItem note(NoteSearchResult note) { return {std::move(note)}; }

  // "context:<scope>", "skill:<id>" or "note:<id>".
  std::string id() const;
  const ContextScope* contextScope() const { return std::get_if<ContextScope>(&payload); }
  const Skill* skillValue() const { return std::get_if<Skill>(&payload); }
  const NoteSearchResult* noteValue() const { return std::get_if<NoteSearchResult>(&payload); }

  bool operator==(const AIAssistantMentionPickerItem&) const = default;
};

std::string_view rawValue(AIAssistantMentionPickerItem::ContextScope scope);
std::optional<AIAssistantMentionPickerItem::ContextScope> contextScopeFromRawValue(
    std::string_view text);

}  // namespace ondrel
