#pragma once
// Skills carried into a prompt: the task-instruction block of one parsed skill (inline AI), and
// the blocks of the skills selected in the assistant's composer. Pure functions; any thread.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai/core/chat/ChatTurnInput.h"
#include "system/Skill.h"
#include "system/SkillDocument.h"

namespace ondrel {

// Named after the skill's display title; nothing when the trimmed instructions are empty.
std::optional<ChatTurnInput::InstructionBlock> skillInstructionBlock(const Skill& skill,
                                                                     const SkillDocument& document);
// The skills that have instructions (the parsed ones, or the trimmed text when the front matter
// is broken), each once: a repeated id or display title (ignoring case) is dropped.
std::vector<std::pair<Skill, std::string>> skillsWithInstructions(const std::vector<Skill>& skills);
// One block per distinct selected skill, in selection order, named by its display title.
std::vector<ChatTurnInput::InstructionBlock> skillMentionEntries(const std::vector<Skill>& skills);

}  // namespace ondrel
