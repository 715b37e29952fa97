#pragma once
// A skill as inline AI uses it: a reusable prompt kept as a note, its front matter and its
// instructions. A typed instruction travels as the transient custom-prompt skill, whose document
// is never parsed from front matter (its whole text is the instruction).
//
// Plain values and pure functions; any thread.
#include <expected>
#include <optional>
#include <string>

#include "ai/core/ChatTurnInput.h"
#include "inline/InlineAIPresentationPolicy.h"
#include "system/Skill.h"

namespace ondrel {

// The id of the transient skill a typed instruction travels as.
inline constexpr std::string_view kCustomPromptSkillID = "inline-ai-custom-prompt";
// "customPrompt" for the custom-prompt skill, else "syncedSkill".
std::string analyticsIdentifier(const Skill& skill);
// The transient skill of a typed instruction, titled "Edit with AI".
Skill customPromptSkill(std::string instruction);

struct SkillMetadata {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> version;
  InlineAIPresentationPolicy presentation = InlineAIPresentationPolicy::automatic;
  bool operator==(const SkillMetadata&) const = default;
};

struct SkillDocument {
  SkillMetadata metadata;
  std::string instructions;
  bool operator==(const SkillDocument&) const = default;

  // Named after the skill; absent when the trimmed instructions are empty.
  static std::optional<ChatTurnInput::InstructionBlock> instructionBlock(const Skill& skill,
                                                                        const SkillDocument& document);
};

enum class SkillDocumentParserError { unterminatedFrontMatter };
// "Skill metadata is incomplete."
std::string message(SkillDocumentParserError error);

namespace SkillDocumentParser {
// CR LF becomes LF; an opening "---" line starts front matter ("key: value" lines, keys
// lower-cased) up to the closing "---". The custom-prompt skill is never read for front matter.
std::expected<SkillDocument, SkillDocumentParserError> parse(const Skill& skill);
}  // namespace SkillDocumentParser

}  // namespace ondrel
