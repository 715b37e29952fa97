/*
 * Derives a name for each skill from its text and emits one instruction block per name, in input
 * order. The parsing helpers pass around views into the skill's text and copy only the name they
 * return, so the text must stay unchanged while they run.
 */
#include "assistant/state/Skill.h"

#include <set>
#include <string_view>

#include "platform/Localization.h"
#include "platform/TextTrimming.h"

namespace ondrel {
namespace {

std::string untitled() { return platform::localized("Untitled Skill"); }

// The `<=` makes the end of the text count as a line start: "a\n" gives "a" and "", and an empty
// text gives one empty line.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::optional<std::string> firstNonEmptyLine(std::string_view text) {
  for (auto line : lines(text)) {
    auto trimmed = platform::trimmedView(line);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

// The `name:` of a leading "---" front-matter block.
std::optional<std::string> frontMatterName(std::string_view text) {
  auto all = lines(text);
  if (all.empty() || platform::trimmedView(all.front()) != "---") return std::nullopt;
  for (std::size_t i = 1; i < all.size(); ++i) {
    auto line = platform::trimmedView(all[i]);
    // The closing fence ends the search, so a `name:` in the body is not taken.
    if (line == "---") break;
    if (line.starts_with("name:")) {
      auto value = platform::trimmed(line.substr(5));
      // The size check keeps a lone quote from matching itself as both ends. One matching pair is
      // removed: `"Plan"` becomes `Plan`.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front()) {
        value = platform::trimmed(std::string_view(value).substr(1, value.size() - 2));
      }
      // An empty `name:` does not end the search; a later one in the block can still supply the
      // name.
      if (!value.empty()) return value;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<ChatTurnInput::InstructionBlock> skillMentionEntries(const std::vector<Skill>& skills) {
  std::vector<ChatTurnInput::InstructionBlock> blocks;
  std::set<std::string> seen;
  for (const auto& skill : skills) {
    std::string name = frontMatterName(skill.plainText)
                           .or_else([&] { return firstNonEmptyLine(skill.plainText); })
                           .value_or(std::string{});
    if (name.empty()) name = untitled();
    // The lowercased form is only the key; the block keeps the name as written. With "Plan" and
    // then "plan", the second skill is dropped along with its text.
    if (!seen.insert(platform::lowercasedASCII(name)).second) continue;
    blocks.push_back({std::move(name), skill.plainText});
  }
  return blocks;
}

}  // namespace ondrel
