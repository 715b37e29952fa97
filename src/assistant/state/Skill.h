#pragma once
// What the assistant makes of skills (reusable prompts kept as notes; the record is shared with
// the selection surfaces): the instruction blocks a turn sends.
#include <vector>

#include "ai/core/ChatTurnInput.h"
#include "system/Skill.h"

namespace ondrel {

// The skills as instruction blocks, one per case-insensitive name (the first wins): the name is
// the front matter's `name:` when the text opens with a "---" block, else the first non-empty
// line, else "Untitled Skill"; the content is the text.
std::vector<ChatTurnInput::InstructionBlock> skillMentionEntries(const std::vector<Skill>& skills);

}  // namespace ondrel
