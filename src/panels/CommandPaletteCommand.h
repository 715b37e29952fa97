#pragma once
// The command palette's vocabulary: the command record, its kinds, sections and availability, the
// ten built-in commands and the availability rules the coordinator applies to every list it builds.
// The palette never runs a command itself. Plain values.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Unicode.h"

namespace ondrel {

enum class CommandPaletteCommandKind {
  quickOpen,
  showBacklinks,
  openAssistant,
  openSettings,
  copyMarkdown,
  copyPlainText,
  copyDeeplink,
  exportMarkdown,
  exportPDF,
  pasteMarkdownRichText,
};

enum class CommandPaletteSection { navigation = 0, ai = 1, export_ = 2, settings = 3 };
std::string commandPaletteSectionTitle(CommandPaletteSection section);

enum class CommandPaletteUnavailableReason {
  needsSelectedNote,
  needsAppleNotesAccess,
  needsNotesDatabaseAccess,
  needsAccessibilityPermission,
  needsAppleNotes,
  needsClipboardText,
};
std::string commandPaletteUnavailableMessage(CommandPaletteUnavailableReason reason);

struct CommandPaletteCommandAvailability {
  enum class Kind { available, checking, unavailable };
  Kind kind = Kind::available;
  CommandPaletteUnavailableReason reason = CommandPaletteUnavailableReason::needsSelectedNote;

  static CommandPaletteCommandAvailability available() { return {}; }
  static CommandPaletteCommandAvailability checking() { return {Kind::checking}; }
  static CommandPaletteCommandAvailability unavailable(CommandPaletteUnavailableReason reason) {
    return {Kind::unavailable, reason};
  }
  bool isAvailable() const { return kind == Kind::available; }
  bool operator==(const CommandPaletteCommandAvailability& other) const {
    return kind == other.kind && (kind != Kind::unavailable || reason == other.reason);
  }
};

enum class CommandPaletteSelectionState {
  checking,
  selectedNote,
  noSelectedNote,
  appleNotesAccessUnavailable
};

struct CommandPaletteCommand {
  std::string id;
  std::string titleKey;
  std::string detailKey;
  CommandPaletteSection section = CommandPaletteSection::navigation;
  std::string systemImage;
  std::optional<std::string> assetImage;
  std::vector<std::string> keywords;
  CommandPaletteCommandKind kind = CommandPaletteCommandKind::quickOpen;
  CommandPaletteCommandAvailability availability;

  // The ten commands in display order, all available; built afresh on every call.
  static std::vector<CommandPaletteCommand> builtInCommands();
  // The terms the filter searches: id, title key, localized title, detail key, section title,
  // keywords.
  std::vector<std::string> searchTerms() const;
  bool operator==(const CommandPaletteCommand&) const = default;
};

// The five inputs of the availability rules, read once per list.
struct CommandPaletteAvailabilityContext {
  CommandPaletteSelectionState selection = CommandPaletteSelectionState::checking;
  bool hasAccessibilityPermission = false;
  bool isAppleNotesRunning = false;
  bool hasNotesDatabaseAccess = false;
  bool clipboardHasText = false;
};

CommandPaletteCommandAvailability commandPaletteAvailability(
    CommandPaletteCommandKind kind, const CommandPaletteAvailabilityContext& context);

// The trimmed query folded for matching; nullopt when it is blank or folds to more than
// `longestTerm` bytes, so that it cannot match any term. Folding stops there, so a pasted
// megabyte costs what a query as long as the longest term costs.
std::optional<unicode::FoldedText> foldedCommandPaletteQuery(std::string_view query,
                                                             std::size_t longestTerm);

// The built-in commands whose search terms contain the trimmed query, ignoring case and
// diacritics, each with its availability; all of them for a blank query.
std::vector<CommandPaletteCommand> filteredCommandPaletteCommands(
    const std::string& query, const CommandPaletteAvailabilityContext& context);

}  // namespace ondrel
