/*
 * Holds the table of built-in commands and turns it into the list for a given query.
 * filteredCommandPaletteCommands builds the table, folds each command's search terms, folds the
 * query against the longest of them, and keeps the commands with a matching term. Each command
 * kept then gets its availability from commandPaletteAvailability, which looks only at the kind
 * and the context passed in. Nothing is stored between calls, so a change of permission, selection
 * or clipboard shows up only in a list built afterwards.
 */
#include "panels/CommandPaletteCommand.h"

#include "platform/Localization.h"
#include "platform/Unicode.h"
#include "ui/SymbolName.h"

namespace ondrel {

using Kind = CommandPaletteCommandKind;
using Section = CommandPaletteSection;
using Reason = CommandPaletteUnavailableReason;
using Availability = CommandPaletteCommandAvailability;

// The title is looked up on each call. searchTerms uses it too, so a query can match a section by
// its localized name.
std::string commandPaletteSectionTitle(CommandPaletteSection section) {
  switch (section) {
    case Section::navigation:
      return platform::localized("Navigation");
    case Section::ai:
      return platform::localized("AI");
    case Section::export_:
      return platform::localized("Export");
    case Section::settings:
      return platform::localized("Settings");
  }
  // Reached only by a value outside the enumeration; the switch has no default, so compilers can
  // warn when a new section is left out.
  return {};
}

// The text becomes the status message when someone chooses an unavailable command, so each reason
// names the one thing that is lacking.
std::string commandPaletteUnavailableMessage(CommandPaletteUnavailableReason reason) {
  switch (reason) {
    case Reason::needsSelectedNote:
      return platform::localized("Needs a selected note");
    case Reason::needsAppleNotesAccess:
      return platform::localized("Needs Apple Notes access");
    case Reason::needsNotesDatabaseAccess:
      return platform::localized("Needs database access");
    case Reason::needsAccessibilityPermission:
      return platform::localized("Needs Accessibility permission");
    case Reason::needsAppleNotes:
      return platform::localized("Needs Apple Notes");
    case Reason::needsClipboardText:
      return platform::localized("Needs text on the clipboard");
  }
  return {};
}

std::vector<CommandPaletteCommand> CommandPaletteCommand::builtInCommands() {
  // The values follow the field order of CommandPaletteCommand, and the closing empty braces leave
  // the availability at its default, available. Filtering keeps this order, and the first entry is
  // the one showCommandPalette passes on as the first id. Titles and details are stored as keys,
  // not as localized text.
  return {
      {"quick-open",
       "Quick Open",
       "Search Apple Notes by title or preview text.",
       Section::navigation,
       ui::symbol("doc.text"),
       "command_palette_search",
       {"open", "note", "search", "quick"},
       Kind::quickOpen,
       {}},
      {"show-backlinks",
       "Show Backlinks",
       "Show notes that reference the current note.",
       Section::navigation,
       ui::symbol("arrow.uturn.backward"),
       std::nullopt,
       {"backlinks", "links", "references", "notes"},
       Kind::showBacklinks,
       {}},
      {"open-assistant",
       "Open Assistant",
       "Open the AI assistant for the current note.",
       Section::ai,
       ui::symbol("sparkles"),
       "command_palette_sparkle_2",
       {"assistant", "ask", "ai", "chat"},
       Kind::openAssistant,
       {}},
      {"paste-markdown-rich-text",
       "Paste Markdown as Rich Text",
       "Paste clipboard Markdown into Apple Notes with formatting.",
       Section::export_,
       ui::symbol("doc.on.clipboard"),
       "command_palette_markdown",
       {"paste", "clipboard", "markdown", "rich text", "formatted", "md", "粘贴", "格式"},
       Kind::pasteMarkdownRichText,
       {}},
      {"copy-markdown",
       "Copy Note as Markdown",
       "Copy the selected Apple Notes note as Markdown.",
       Section::export_,
       ui::symbol("doc.on.clipboard"),
       "command_palette_clipboard_copy",
       {"copy", "clipboard", "markdown", "md", "note"},
       Kind::copyMarkdown,
       {}},
      {"copy-plain-text",
       "Copy Note as Plain Text",
       "Copy the selected Apple Notes note as plain text.",
       Section::export_,
       ui::symbol("text.page"),
       "command_palette_clipboard_copy",
       {"copy", "clipboard", "plain", "text", "note"},
       Kind::copyPlainText,
       {}},
      {"copy-deeplink",
       "Copy Deeplink",
       "Copy the Apple Notes link for the selected note.",
       Section::export_,
       ui::symbol("link"),
       "command_palette_link",
       {"copy", "clipboard", "deeplink", "deep link", "link", "url", "note"},
       Kind::copyDeeplink,
       {}},
      {"export-markdown",
       "Export Markdown",
       "Save the selected Apple Notes note as Markdown.",
       Section::export_,
       ui::symbol("doc.plaintext"),
       "command_palette_markdown",
       {"export", "markdown", "md", "save"},
       Kind::exportMarkdown,
       {}},
      {"export-pdf",
       "Export PDF",
       "Save the selected Apple Notes note as a PDF.",
       Section::export_,
       ui::symbol("doc.richtext"),
       "command_palette_pdf",
       {"export", "pdf", "save"},
       Kind::exportPDF,
       {}},
      {"ondrel-settings",
       "Ondrel Settings...",
       "Open Ondrel settings.",
       Section::settings,
       ui::symbol("gearshape"),
       "command_palette_settings",
       {"settings", "preferences", "hotkey", "shortcut", "ondrel"},
       Kind::openSettings,
       {}},
  };
}

std::vector<std::string> CommandPaletteCommand::searchTerms() const {
  // The title goes in both as key and localized, so an English query still finds a command when
  // the interface is in another language. The detail goes in only as its key.
  std::vector<std::string> terms{id, titleKey, platform::localized(titleKey), detailKey,
                                 commandPaletteSectionTitle(section)};
  terms.insert(terms.end(), keywords.begin(), keywords.end());
  return terms;
}

// The first requirement that fails decides the reason, so the order of the checks is the order in
// which a user learns what is lacking. Fixed requirements come before the selection, which may
// still be unknown.
CommandPaletteCommandAvailability commandPaletteAvailability(
    CommandPaletteCommandKind kind, const CommandPaletteAvailabilityContext& context) {
  // Shared by the kinds that act on the selected note. While the selection is being looked up they
  // report checking, which executeCommandPaletteCommand refuses to run.
  auto selection = [&]() -> Availability {
    switch (context.selection) {
      case CommandPaletteSelectionState::checking:
        return Availability::checking();
      case CommandPaletteSelectionState::selectedNote:
        return Availability::available();
      case CommandPaletteSelectionState::noSelectedNote:
        return Availability::unavailable(Reason::needsSelectedNote);
      case CommandPaletteSelectionState::appleNotesAccessUnavailable:
        return Availability::unavailable(Reason::needsAppleNotesAccess);
    }
    // A value outside the enumeration counts as not yet known, so the command does not run.
    return Availability::checking();
  };
  switch (kind) {
    case Kind::quickOpen:
    case Kind::openSettings:
      return Availability::available();
    // Backlinks depend on the database alone; the selection is not consulted here, even if no note
    // is selected.
    case Kind::showBacklinks:
      return context.hasNotesDatabaseAccess
                 ? Availability::available()
                 : Availability::unavailable(Reason::needsNotesDatabaseAccess);
    case Kind::openAssistant:
      // Without the permission the answer is unavailable at once, even while the selection is
      // still being checked.
      if (!context.hasAccessibilityPermission)
        return Availability::unavailable(Reason::needsAccessibilityPermission);
      return selection();
    case Kind::copyMarkdown:
    case Kind::copyPlainText:
    case Kind::exportMarkdown:
    case Kind::exportPDF:
      return selection();
    case Kind::copyDeeplink:
      // With neither database access nor a selected note, the reason given is the database.
      if (!context.hasNotesDatabaseAccess)
        return Availability::unavailable(Reason::needsNotesDatabaseAccess);
      return selection();
    case Kind::pasteMarkdownRichText:
      // Pasting needs no selected note, only the permission, a running Notes and clipboard text,
      // asked in that order. If all three are lacking, the permission is named; once it is
      // granted, the next list names Notes.
      if (!context.hasAccessibilityPermission)
        return Availability::unavailable(Reason::needsAccessibilityPermission);
      if (!context.isAppleNotesRunning) return Availability::unavailable(Reason::needsAppleNotes);
      if (!context.clipboardHasText) return Availability::unavailable(Reason::needsClipboardText);
      return Availability::available();
  }
  return Availability::available();
}

std::optional<unicode::FoldedText> foldedCommandPaletteQuery(std::string_view query,
                                                             std::size_t longestTerm) {
  // The view points into the caller's query, so nothing is copied before folding.
  const auto needle = unicode::trimmedView(query);
  if (needle.empty()) return std::nullopt;
  auto folded = unicode::foldForSearch(needle, false, longestTerm);
  // Text that is not blank can still fold to nothing, and that counts as no match. With a longest
  // term of 50 bytes, a query folding to 50 is kept and one folding to 51 is dropped.
  if (folded.folded.empty() || folded.folded.size() > longestTerm) return std::nullopt;
  return folded;
}

std::vector<CommandPaletteCommand> filteredCommandPaletteCommands(
    const std::string& query, const CommandPaletteAvailabilityContext& context) {
  auto commands = CommandPaletteCommand::builtInCommands();
  // foldedCommandPaletteQuery returns nullopt both for a blank query and for one that cannot
  // match. This flag keeps the two apart: blank lists everything, the other lists nothing.
  const bool everything = unicode::trimmedView(query).empty();
  // Terms are folded once per call and the query once against them all; a query longer than
  // every folded term cannot match, and its folding stops there.
  std::vector<std::vector<std::string>> foldedTerms;
  // Has to cover the terms of all commands before the query is folded, since a limit taken too
  // early could reject a query that a later term contains.
  std::size_t longestTerm = 0;
  if (!everything) {
    foldedTerms.reserve(commands.size());
    for (const auto& command : commands) {
      // One entry per command, in the same order, so that foldedTerms[i] belongs to commands[i] in
      // the loop below.
      auto& terms = foldedTerms.emplace_back();
      for (const auto& term : command.searchTerms()) {
        terms.push_back(unicode::foldForSearch(term).folded);
        longestTerm = std::max(longestTerm, terms.back().size());
      }
    }
  }
  std::optional<unicode::FoldedNeedle> needle;
  if (!everything) {
    auto folded = foldedCommandPaletteQuery(query, longestTerm);
    if (!folded) return {};
    needle.emplace(std::move(folded->folded));
  }
  std::vector<CommandPaletteCommand> result;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    // The query is matched as one piece, not word by word: "copy note" finds "Copy Note as
    // Markdown", while "note copy" does not. One matching term is enough, so "md" finds the paste,
    // copy and export Markdown commands by keyword.
    if (needle && std::ranges::none_of(foldedTerms[i],
                                       [&](const std::string& term) { return needle->isIn(term); }))
      continue;
    auto& command = commands[i];
    // Unavailable commands stay in the list with their reason; only the query removes any.
    command.availability = commandPaletteAvailability(command.kind, context);
    // The command is moved out, so commands[i] must not be read after this.
    result.push_back(std::move(command));
  }
  return result;
}

}  // namespace ondrel
