/*
 * Keeps one table that gives each toolbar action its label key, system symbol, Notes command and
 * bundle icon name, and answers the lookups from it. They all go through the same index, the
 * action's numeric value, so a button's look and the command it sends come from one row. The only
 * choice made outside the table is the command for a press, which also depends on whether the
 * format was active.
 */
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
  std::string_view asset;
};

constexpr std::array<Entry, 16> kEntries{{
    {A::title, "Title", ui::symbol("textformat.size.larger"), C::title, "heading_1_cute_re"},
    {A::heading, "Heading", ui::symbol("textformat.size"), C::heading, "heading_2_cute_re"},
    {A::subheading, "Subheading", ui::symbol("textformat"), C::subheading, "heading_3_cute_re"},
    {A::body, "Body", ui::symbol("textformat"), C::body, "font_cute_re"},
    {A::bold, "Bold", ui::symbol("bold"), C::bold, "bold_cute_re"},
    {A::italic, "Italic", ui::symbol("italic"), C::italic, "italic_cute_re"},
    {A::underline, "Underline", ui::symbol("underline"), C::underline, "underline_cute_re"},
    {A::addLink, "Add Link", ui::symbol("link"), C::addLink, "link_cute_re"},
    {A::strikethrough, "Strikethrough", ui::symbol("strikethrough"), C::strikethrough,
     "strikethrough_cute_re"},
    {A::highlight, "Highlight", ui::symbol("highlighter"), C::highlight, "edit_3_cute_re"},
    {A::monostyled, "Code Block", ui::symbol("chevron.left.forwardslash.chevron.right"),
     C::monostyled, "code_cute_re"},
    {A::quote, "Block Quote", ui::symbol("quote.opening"), C::quote, "quote_left_cute_re"},
    {A::checklist, "Checklist", ui::symbol("checklist"), C::checklist, "list_check_3_cute_re"},
    {A::bulletedList, "Bulleted List", ui::symbol("list.bullet"), C::bulletedList,
     "list_check_cute_re"},
    {A::numberedList, "Numbered List", ui::symbol("list.number"), C::numberedList,
     "list_ordered_cute_re"},
    {A::table, "Table", ui::symbol("tablecells"), C::table, "table_3_cute_re"},
}};

// The numeric value is the index, with no search and no bounds check: kEntries must follow the
// enumeration's order from 0 and hold a row for each value. A row out of place would give a button
// another action's label and command.
const Entry& entry(A action) { return kEntries[static_cast<std::size_t>(action)]; }

}  // namespace

std::string label(InlineFormattingAction action) {
  return platform::localized(entry(action).label);
}

std::string_view systemImage(InlineFormattingAction action) { return entry(action).symbol; }

std::optional<std::string_view> assetName(InlineFormattingAction action) {
  return entry(action).asset;
}

NotesFormatCommand formatCommand(InlineFormattingAction action) { return entry(action).command; }

// Lists, quotes and inline styles fall through to the table: pressing an active Heading sends
// body, pressing an active Bold sends bold again.
NotesFormatCommand formatCommandForApply(InlineFormattingAction action, bool wasActive) {
  if (wasActive && (action == A::title || action == A::heading || action == A::subheading ||
                    action == A::monostyled)) {
    return C::body;
  }
  return formatCommand(action);
}

}  // namespace ondrel
