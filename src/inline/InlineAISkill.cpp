#include "inline/InlineAISkill.h"

#include <sstream>
#include <vector>

#include "platform/Localization.h"
#include "platform/TextTrimming.h"

namespace ondrel {
namespace {

std::vector<std::string> splitLF(const std::string& text) {
  std::vector<std::string> lines;
  std::string current;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  lines.push_back(std::move(current));
  return lines;
}

std::string withLF(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

}  // namespace

std::string analyticsIdentifier(const Skill& skill) {
  return skill.id == kCustomPromptSkillID ? "customPrompt" : "syncedSkill";
}

Skill customPromptSkill(std::string instruction) {
  return Skill{std::string(kCustomPromptSkillID), platform::localized("Edit with AI"), std::move(instruction),
               std::nullopt};
}

std::optional<ChatTurnInput::InstructionBlock> SkillDocument::instructionBlock(
    const Skill& skill, const SkillDocument& document) {
  auto content = platform::trimmed(document.instructions);
  if (content.empty()) return std::nullopt;
  return ChatTurnInput::InstructionBlock{skill.displayTitle(), std::move(content)};
}

std::string message(SkillDocumentParserError) {
  return platform::localized("Skill metadata is incomplete.");
}

std::expected<SkillDocument, SkillDocumentParserError> SkillDocumentParser::parse(const Skill& skill) {
  const std::string text = withLF(skill.plainText);
  if (skill.id == kCustomPromptSkillID) return SkillDocument{{}, text};
  const auto lines = splitLF(text);
  if (lines.empty() || platform::trimmed(lines.front()) != "---") return SkillDocument{{}, text};
  SkillDocument document;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    if (platform::trimmed(lines[k]) == "---") {
      std::string rest;
      for (std::size_t j = k + 1; j < lines.size(); ++j) {
        if (j > k + 1) rest += '\n';
        rest += lines[j];
      }
      document.instructions = rest;
      return document;
    }
    const auto colon = lines[k].find(':');
    if (colon == std::string::npos) continue;
    const std::string key = platform::normalizedToken(lines[k].substr(0, colon));
    std::string value = platform::trimmed(lines[k].substr(colon + 1));
    if (key == "name") {
      document.metadata.name = value;
    } else if (key == "description") {
      document.metadata.description = value;
    } else if (key == "version") {
      document.metadata.version = value;
    } else if (key == "presentation") {
      const auto lowered = platform::lowercasedASCII(value);
      document.metadata.presentation =
          lowered == "edit"         ? InlineAIPresentationPolicy::edit
          : lowered == "standalone" ? InlineAIPresentationPolicy::standalone
                                    : InlineAIPresentationPolicy::automatic;
    }
  }
  return std::unexpected(SkillDocumentParserError::unterminatedFrontMatter);
}

}  // namespace ondrel
