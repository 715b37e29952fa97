#pragma once
// A skill note as a document: the optional front matter (a block of "key: value" lines between
// two "---" lines, at the top of the body or right after the title line) and the instructions.
//
// The parser is forgiving: a stray "---" line or a block that does not look like settings is
// plain instruction text. Only a block that clearly holds a known setting and is never closed is
// an error. Plain values and pure functions; any thread.
#include <expected>
#include <optional>
#include <string>

#include "system/InlineAIPresentationPolicy.h"
#include "system/Skill.h"

namespace ondrel {

struct SkillMetadata {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> version;
  InlineAIPresentationPolicy presentation = InlineAIPresentationPolicy::automatic;
  bool operator==(const SkillMetadata&) const = default;
};

struct SkillDocument {
  SkillMetadata metadata;
  std::string instructions;  // without the front matter, trimmed
  bool operator==(const SkillDocument&) const = default;
};

enum class SkillDocumentParserError { unterminatedFrontMatter };
// "Skill metadata is incomplete."
std::string message(SkillDocumentParserError error);

namespace SkillDocumentParser {
// Recognised keys (compared lower-cased): name, description, version, presentation.
std::expected<SkillDocument, SkillDocumentParserError> parse(const Skill& skill);
}  // namespace SkillDocumentParser

}  // namespace ondrel
