#pragma once
// The formatting commands of the Notes editor. The raw value is the case name; declaration order
// is the order of the all-cases list.
#include <array>
#include <optional>
#include <set>
#include <string_view>

namespace ondrel {

enum class NotesFormatCommand {
  title,
  heading,
  subheading,
  body,
  checklist,
  monostyled,
  quote,
  table,
  bold,
  italic,
  underline,
  strikethrough,
  addLink,
  bulletedList,
  dashedList,
  numberedList,
  highlight,
};
inline constexpr std::array<NotesFormatCommand, 17> kAllNotesFormatCommands{
    NotesFormatCommand::title,      NotesFormatCommand::heading,
    NotesFormatCommand::subheading, NotesFormatCommand::body,
    NotesFormatCommand::checklist,  NotesFormatCommand::monostyled,
    NotesFormatCommand::quote,      NotesFormatCommand::table,
    NotesFormatCommand::bold,       NotesFormatCommand::italic,
    NotesFormatCommand::underline,  NotesFormatCommand::strikethrough,
    NotesFormatCommand::addLink,    NotesFormatCommand::bulletedList,
    NotesFormatCommand::dashedList, NotesFormatCommand::numberedList,
    NotesFormatCommand::highlight};

using NotesFormatCommandSet = std::set<NotesFormatCommand>;

std::string_view rawValue(NotesFormatCommand command);
// Exact (case-sensitive) match of a raw value.
std::optional<NotesFormatCommand> notesFormatCommandFromRawValue(std::string_view text);

}  // namespace ondrel
