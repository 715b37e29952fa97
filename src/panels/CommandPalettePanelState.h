#pragma once
// The command palette's observable state, written by its controller, by the coordinator while a
// command runs, and by the view (the search text, the selection on hover), and the presentation
// rules the view applies to it. Main executor only.
#include <optional>
#include <string>
#include <vector>

#include "panels/CommandPaletteCommand.h"
#include "platform/desktop/Geometry.h"
#include "ui/Observable.h"

namespace ondrel {

class CommandPalettePanelState {
 public:
  CommandPalettePanelState();

  ui::Observable<std::string> query;
  ui::Observable<std::vector<CommandPaletteCommand>> commands;
  ui::Observable<std::optional<std::string>> selectedCommandID;
  ui::Observable<std::optional<std::string>> scrollTargetCommandID;
  ui::Observable<std::optional<std::string>> errorMessage;
  ui::Observable<bool> isWorking{false};
  ui::Observable<bool> isCommandShortcutVisible{false};
  ui::Observable<std::string> sessionID;

  // The selected command, else the first listed one; none for an empty list.
  std::optional<CommandPaletteCommand> selectedCommand() const;
  bool isHighlighted(const std::string& commandID) const;
  std::string statusText() const;
};

// Divider groups of the list: navigation and the assistant, copy and paste, exports, settings.
int commandPaletteDividerGroup(CommandPaletteCommandKind kind);
bool commandPaletteHasDividerBefore(const std::vector<CommandPaletteCommand>& commands,
                                    std::size_t index);
// "1"…"9" for the first nine rows.
std::optional<std::string> commandPaletteNumberKey(std::size_t index);
std::string commandPaletteAccessibilityHint(std::size_t index);
// Whether a hover at `mouse` may select, given the guard armed at `ignored` (3-point rule).
bool commandPaletteHoverPasses(const std::optional<platform::Point>& ignored,
                               platform::Point mouse);

}  // namespace ondrel
