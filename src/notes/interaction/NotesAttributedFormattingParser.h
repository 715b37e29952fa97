#pragma once
// The formatting that holds for a whole range of the Notes editor, from the attributed string
// Accessibility answers for it ("AXAttributedStringForRange"): the paragraph style every visible
// run shares (by its style name in any language Notes runs in), the character formats present on
// every visible run, the list kind every run shares and whether every run is block-quoted. Runs of
// only white space are skipped. Pure; any thread.
#include <string>
#include <string_view>

#include "notes/interaction/NotesFormatCommand.h"
#include "platform/desktop/AXValue.h"

namespace ondrel {

struct NotesAttributedFormattingParser {
  static NotesFormatCommandSet formatCommands(const platform::AXAttributedString* string);

  // A style name (possibly several joined by "," "，" "、" "،") to its paragraph-style commands.
  static NotesFormatCommandSet styleCommands(std::string_view styleName);
  // Lower-cased, keeping only the characters whose first code point is alphabetic or numeric.
  static std::string normalizedStyleKey(std::string_view piece);
  static std::size_t localizedStyleNameCount();
  static std::size_t distinctStyleKeyCount();
};

}  // namespace ondrel
