#include "formatting/InlineFormattingAction.h"

#include <array>

#include "platform/Localization.h"
#include "ui/SymbolName.h"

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
    {A::title, "Title", ui::symbol("textformat.size.larger"), C::title},
    {A::heading, "Heading", ui::symbol("textformat.size"), C::heading},
    {A::subheading, "Subheading", ui::symbol("textformat"), C::subheading},
    {A::body, "Body", ui::symbol("textformat"), C::body},
    {A::bold, "Bold", ui::symbol("bold"), C::bold},
    {A::italic, "Italic", ui::symbol("italic"), C::italic},
    {A::underline, "Underline", ui::symbol("underline"), C::underline},
    {A::addLink, "Add Link", ui::symbol("link"), C::addLink},
    {A::strikethrough, "Strikethrough", ui::symbol("strikethrough"), C::strikethrough},
    {A::highlight, "Highlight", ui::symbol("highlighter"), C::highlight},
    {A::monostyled, "Code Block", ui::symbol("chevron.left.forwardslash.chevron.right"),
     C::monostyled},
    {A::quote, "Block Quote", ui::symbol("quote.opening"), C::quote},
    {A::checklist, "Checklist", ui::symbol("checklist"), C::checklist},
    {A::bulletedList, "Bulleted List", ui::symbol("list.bullet"), C::bulletedList},
    {A::numberedList, "Numbered List", ui::symbol("list.number"), C::numberedList},
    {A::table, "Table", ui::symbol("tablecells"), C::table},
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
