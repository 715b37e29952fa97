#pragma once
#include <string>

namespace ondrel {

// One note's text read for a preview.
struct QuickOpenNoteText {
  std::string title;
  std::string text;         // trimmed; never empty
  bool isFullBody = false;  // false when `text` is the store's short summary
  bool operator==(const QuickOpenNoteText&) const = default;
};

}  // namespace ondrel
