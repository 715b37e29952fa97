#pragma once
// A skill as inline AI uses it: the parsed skill document of the request, and the transient
// custom-prompt skill a typed instruction travels as, whose document is never parsed from front
// matter (its whole text is the instruction).
//
// Plain values and pure functions; any thread.
#include <expected>
#include <string>

#include "system/Skill.h"
#include "system/SkillDocument.h"

namespace ondrel {

// The transient skill of a typed instruction, titled "Edit with AI".
Skill customPromptSkill(std::string instruction);
// The document of the request's skill; the custom-prompt skill's text is taken whole.
std::expected<SkillDocument, SkillDocumentParserError> inlineSkillDocument(const Skill& skill);

}  // namespace ondrel
