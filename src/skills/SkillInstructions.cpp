/*
 * Turns skills into titled instruction blocks for a chat turn. One path takes an already parsed
 * document; the other parses a list of skills, filters it and hands the survivors on to become
 * blocks in the same order.
 */
#include "skills/SkillInstructions.h"

#include <set>

#include "platform/TextTrimming.h"
#include "platform/Unicode.h"

namespace ondrel {
namespace {

// The same key under every process locale: a Turkish one must not make "TITLE" and "Title" two.
std::string nameKey(const Skill& skill) {
  // " Tidy " and "tidy" give the same key.
  return unicode::lowercased(platform::trimmed(skill.displayTitle()));
}

}  // namespace

std::optional<ChatTurnInput::InstructionBlock> skillInstructionBlock(
    const Skill& skill, const SkillDocument& document) {
  auto content = platform::trimmed(document.instructions);
  if (content.empty()) return std::nullopt;
  return ChatTurnInput::InstructionBlock{skill.displayTitle(), std::move(content)};
}

std::vector<std::pair<Skill, std::string>> skillsWithInstructions(
    const std::vector<Skill>& skills) {
  std::vector<std::pair<Skill, std::string>> taken;
  std::set<std::string> ids;
  std::set<std::string> names;
  for (const auto& skill : skills) {
    const auto document = SkillDocumentParser::parse(skill);
    std::string instructions =
        document ? document->instructions : platform::trimmed(skill.plainText);
    // Skipped before its id and name are recorded, so an empty skill doesn't shut out a later one
    // with the same title.
    if (instructions.empty()) continue;
    auto name = nameKey(skill);
    // Both must be new before either is recorded: a skill dropped for its title doesn't reserve
    // its id.
    if (ids.contains(skill.id) || names.contains(name)) continue;
    ids.insert(skill.id);
    names.insert(std::move(name));
    taken.emplace_back(skill, std::move(instructions));
  }
  return taken;
}

std::vector<ChatTurnInput::InstructionBlock> skillMentionEntries(const std::vector<Skill>& skills) {
  std::vector<ChatTurnInput::InstructionBlock> blocks;
  for (auto& [skill, instructions] : skillsWithInstructions(skills)) {
    blocks.push_back({skill.displayTitle(), std::move(instructions)});
  }
  return blocks;
}

}  // namespace ondrel
