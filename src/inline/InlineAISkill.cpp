/*
 * Tags a typed instruction with a fixed skill id, which alone later decides between parsing and
 * plain trimming.
 */
#include "inline/InlineAISkill.h"

#include "platform/Localization.h"
#include "platform/TextTrimming.h"

namespace ondrel {

Skill customPromptSkill(std::string instruction) {
  return Skill{std::string(kCustomPromptSkillID), platform::localized("Edit with AI"),
               std::move(instruction), std::nullopt};
}

std::expected<SkillDocument, SkillDocumentParserError> inlineSkillDocument(const Skill& skill) {
  // This branch returns no parser error, even for an instruction that trims to nothing.
  if (skill.id == kCustomPromptSkillID)
    return SkillDocument{{}, platform::trimmed(skill.plainText)};
  return SkillDocumentParser::parse(skill);
}

}  // namespace ondrel
