#pragma once
#include <string>

namespace ondrel {

// One note's text read for a preview: the note's content as Markdown (its literal characters
// escaped) and as its plain characters.
struct QuickOpenNoteText {
  std::string title;
  std::string text;         // Markdown of the note's content; trimmed, never empty
  std::string plainText;    // the note's characters
  bool isFullBody = false;  // false when `text` is the store's short summary
  bool operator==(const QuickOpenNoteText&) const = default;
};

}  // namespace ondrel
