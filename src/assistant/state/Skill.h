#pragma once
// A reusable prompt kept as a note: what the assistant's skill picker offers and a turn sends as
// task instructions. Plain value; equality compares every field.
#include <optional>
#include <string>
#include <vector>

#include "ai/core/ChatTurnInput.h"
#include "platform/async/Clock.h"

namespace ondrel {

struct Skill {
  std::string id;
  std::string title;
  std::string plainText;
  std::optional<platform::WallTime> modifiedAt;

  bool operator==(const Skill&) const = default;

  // The trimmed title, else the first non-empty trimmed line of the text, else "Untitled Skill".
  std::string displayTitle() const;

  // The skills as instruction blocks, one per case-insensitive name (the first wins): the name is
  // the front matter's `name:` when the text opens with a "---" block, else the first non-empty
  // line, else "Untitled Skill"; the content is the text.
  static std::vector<ChatTurnInput::InstructionBlock> mentionEntries(
      const std::vector<Skill>& skills);
};

}  // namespace ondrel
