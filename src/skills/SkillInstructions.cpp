#include "skills/SkillInstructions.h"

#include <set>

#include <unicode/unistr.h>

#include "platform/TextTrimming.h"

namespace ondrel {
namespace {

std::string nameKey(const Skill& skill) {
  std::string out;
  const auto title = platform::trimmed(skill.displayTitle());
  icu::UnicodeString::fromUTF8(title).toLower().toUTF8String(out);
  return out;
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
    if (instructions.empty()) continue;
    auto name = nameKey(skill);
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
