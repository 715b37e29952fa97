/*
 * Keeps text by type in one process-wide map. Writing a type again replaces its text without
 * moving the change count, which goes up at each clear, even of an empty pasteboard.
 */
#include "platform/desktop/GeneralPasteboard.h"

namespace ondrel::platform {

GeneralPasteboard& GeneralPasteboard::shared() {
  static GeneralPasteboard instance;
  return instance;
}

int GeneralPasteboard::clearContents() {
  entries_.clear();
  return ++changeCount_;
}

void GeneralPasteboard::setString(std::string text, std::string_view type) {
  entries_.insert_or_assign(std::string(type), std::move(text));
}

std::optional<std::string> GeneralPasteboard::string(std::string_view type) const {
  auto found = entries_.find(type);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

}  // namespace ondrel::platform
