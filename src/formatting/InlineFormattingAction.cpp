#include "formatting/InlineFormattingAction.h"

#include <array>

#include "platform/Localization.h"

namespace ondrel {

namespace {

using A = InlineFormattingAction;
using C = NotesFormatCommand;

struct Entry {
  A action;
  const char* label;
  std::string_view symbol;
  C command;
};

constexpr std::array<Entry, 16> kEntries{{
    {A::title, "Title", "textformat.size.larger", C::title},
    {A::heading, "Heading", "textformat.size", C::heading},
    {A::subheading, "Subheading", "textformat", C::subheading},
    {A::body, "Body", "textformat", C::body},
    {A::bold, "Bold", "bold", C::bold},
    {A::italic, "Italic", "italic", C::italic},
    {A::underline, "Underline", "underline", C::underline},
    {A::addLink, "Add Link", "link", C::addLink},
    {A::strikethrough, "Strikethrough", "strikethrough", C::strikethrough},
    {A::highlight, "Highlight", "highlighter", C::highlight},
    {A::monostyled, "Code Block", "chevron.left.forwardslash.chevron.right", C::monostyled},
    {A::quote, "Block Quote", "quote.opening", C::quote},
    {A::checklist, "Checklist", "checklist", C::checklist},
    {A::bulletedList, "Bulleted List", "list.bullet", C::bulletedList},
    {A::numberedList, "Numbered List", "list.number", C::numberedList},
    {A::table, "Table", "tablecells", C::table},
}};

const Entry& entry(A action) { return kEntries[static_cast<std::size_t>(action)]; }

}  // namespace

std::string label(InlineFormattingAction action) {
  return platform::localized(entry(action).label);
}

std::string_view systemImage(InlineFormattingAction action) { return entry(action).symbol; }

NotesFormatCommand formatCommand(InlineFormattingAction action) { return entry(action).command; }

NotesFormatCommand formatCommandForApply(InlineFormattingAction action, bool wasActive) {
  if (wasActive && (action == A::title || action == A::heading || action == A::subheading ||
                    action == A::monostyled)) {
    return C::body;
  }
  return formatCommand(action);
}

}  // namespace ondrel
