#include "system/Skill.h"

#include "platform/Localization.h"
#include "platform/TextTrimming.h"

namespace ondrel {

std::string Skill::displayTitle() const {
  if (auto trimmedTitle = platform::trimmedView(title); !trimmedTitle.empty()) {
    return std::string(trimmedTitle);
  }
  std::string_view rest = plainText;
  while (!rest.empty()) {
    const auto end = rest.find_first_of("\n\r");
    const auto line = platform::trimmedView(rest.substr(0, end));
    if (!line.empty()) return std::string(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return platform::localized("Untitled Skill");
}

}  // namespace ondrel
