/*
 * Derives what the palette displays from its observable state: the command in effect, the status
 * line, the dividers between groups, the number keys and whether a hover counts. The status line
 * builds on selectedCommand(), and the free functions depend on their arguments alone, so the view
 * can call them while it builds each row.
 */
#include "panels/CommandPalettePanelState.h"

#include "platform/Crypto.h"
#include "platform/Localization.h"

namespace ondrel {

CommandPalettePanelState::CommandPalettePanelState() : sessionID(platform::uuidV4String()) {}

std::optional<CommandPaletteCommand> CommandPalettePanelState::selectedCommand() const {
  const auto& list = commands.get();
  if (list.empty()) return std::nullopt;
  if (const auto& id = selectedCommandID.get()) {
    // An ID that is no longer listed falls through to the first row, just as no ID does.
    for (const auto& command : list) {
      if (command.id == *id) return command;
    }
  }
  return list.front();
}

bool CommandPalettePanelState::isHighlighted(const std::string& commandID) const {
  const auto& id = selectedCommandID.get();
  return id && *id == commandID;
}

std::string CommandPalettePanelState::statusText() const {
  // Order decides: running work hides an error, and an error hides the selected command's
  // availability.
  if (isWorking.get()) return platform::localized("Working...");
  if (const auto& error = errorMessage.get()) return *error;
  auto selected = selectedCommand();
  if (!selected) return platform::localized("No command selected");
  using Kind = CommandPaletteCommandAvailability::Kind;
  switch (selected->availability.kind) {
    case Kind::checking:
      return platform::localized("Checking Apple Notes...");
    case Kind::available:
      return platform::localized("Ready");
    case Kind::unavailable:
      return commandPaletteUnavailableMessage(selected->availability.reason);
  }
  return {};
}

int commandPaletteDividerGroup(CommandPaletteCommandKind kind) {
  using Kind = CommandPaletteCommandKind;
  switch (kind) {
    case Kind::quickOpen:
    case Kind::showBacklinks:
    case Kind::openAssistant:
      return 1;
    case Kind::copyMarkdown:
    case Kind::copyPlainText:
    case Kind::copyDeeplink:
    case Kind::pasteMarkdownRichText:
      return 2;
    case Kind::exportMarkdown:
    case Kind::exportPDF:
      return 3;
    case Kind::openSettings:
      return 4;
  }
  return 0;
}

bool commandPaletteHasDividerBefore(const std::vector<CommandPaletteCommand>& commands,
                                    std::size_t index) {
  // The first row has no row above it to compare with. Only neighbours count, so a filtered list
  // of quickOpen and exportPDF, groups 1 and 3, gets one divider.
  if (index == 0 || index >= commands.size()) return false;
  return commandPaletteDividerGroup(commands[index].kind) !=
         commandPaletteDividerGroup(commands[index - 1].kind);
}

std::optional<std::string> commandPaletteNumberKey(std::size_t index) {
  // Index 0 gives "1" and index 8 gives "9"; index 9 has no key.
  if (index < 9) return std::to_string(index + 1);
  return std::nullopt;
}

std::string commandPaletteAccessibilityHint(std::size_t index) {
  auto key = commandPaletteNumberKey(index);
  if (!key) return {};
  return platform::localized("Keyboard shortcut") + ": Command-" + *key;
}

bool commandPaletteHoverPasses(const std::optional<platform::Point>& ignored,
                               platform::Point mouse) {
  // With the guard at (100, 100), a pointer at (102, 102) is about 2.8 points away and is ignored,
  // while (103, 100) is exactly 3 away and passes.
  return !ignored || platform::distance(*ignored, mouse) >= 3;
}

}  // namespace ondrel
