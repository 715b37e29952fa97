/*
 * Converts formatting commands to and from their text names through one table indexed by enum
 * value.
 */
#include "notes/interaction/NotesFormatCommand.h"

namespace ondrel {

namespace {
// Must follow the enum's declaration order: `addLink` has value 12 and reads entry 12.
constexpr std::array<std::string_view, 17> kRawValues{
    "title",   "heading",      "subheading", "body",         "checklist", "monostyled",
    "quote",   "table",        "bold",       "italic",       "underline", "strikethrough",
    "addLink", "bulletedList", "dashedList", "numberedList", "highlight"};
}  // namespace

std::string_view rawValue(NotesFormatCommand command) {
  return kRawValues[static_cast<std::size_t>(command)];
}

// Unknown text, such as "Bold" with a capital, gives `nullopt`.
std::optional<NotesFormatCommand> notesFormatCommandFromRawValue(std::string_view text) {
  for (NotesFormatCommand command : kAllNotesFormatCommands) {
    if (rawValue(command) == text) return command;
  }
  return std::nullopt;
}

}  // namespace ondrel
