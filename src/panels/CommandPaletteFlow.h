#pragma once
// The command palette over the Notes window: its list with each command's availability (the
// selected note checked past the current-note cache while it shows), the chosen command run, and
// the palette parked rather than closed while the export's save panel is the key window.
//
// Every callback and task holds the flow weakly, and the host too. Main executor only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "notes/content/CurrentNoteResolver.h"
#include "notes/interaction/QuickOpenKeyboardShortcut.h"
#include "panels/CommandPaletteCommand.h"
#include "panels/CommandPalettePanelController.h"
#include "panels/FeatureFlowHost.h"
#include "panels/SelectedNoteCommands.h"
#include "panels/SurfaceArbiter.h"
#include "platform/async/Task.h"
#include "system/AccessibilityMonitor.h"
#include "ui/Observable.h"

namespace ondrel {

class CommandPaletteFlow : public std::enable_shared_from_this<CommandPaletteFlow> {
 public:
  struct Dependencies {
    std::shared_ptr<CommandPalettePanelController> palette;
    std::shared_ptr<SelectedNoteCommands> noteCommands;
    std::shared_ptr<AccessibilityMonitor> accessibilityMonitor;
    // Which note is open; none before the coordinator started.
    std::function<std::shared_ptr<CurrentNoteResolver>()> currentNoteResolver;
    std::function<bool()> hasAccessibilityPermission;
    std::function<bool()> hasNotesDatabaseAccess;
    // The shortcut the palette's quick-open row shows.
    std::function<std::optional<QuickOpenKeyboardShortcut>()> quickOpenShortcut;
    // The selection (or caret) in the Notes editor, in screen coordinates.
    std::function<std::optional<platform::Rect>()> caretAnchor;
    std::function<platform::Rect()> screenUnderPointer;
    // The surfaces that never show with the palette go as it shows; it hears the palette close.
    std::shared_ptr<SurfaceArbiter> surfaces;
    // What the commands open.
    std::function<void()> openQuickOpen;
    std::function<void()> showBacklinks;
    std::function<void()> openAssistant;
    std::function<void()> openSettings;
    // The general pasteboard's Markdown pasted as rich text; true when it pasted.
    std::function<platform::Task<bool>()> pasteClipboardMarkdown;
    std::function<void(const std::string& message)> showFeedback;
  };

  static std::shared_ptr<CommandPaletteFlow> create(Dependencies dependencies,
                                                    std::weak_ptr<FeatureFlowHost> host);

  void openCommandPalette();
  // Hides the palette, focuses the Notes editor (a failed focus stops here and says so) and
  // pastes the clipboard's Markdown as rich text.
  void pasteMarkdownFromClipboard();
  // The running check and command end with the run.
  void stop();

  // Whether the general pasteboard holds plain text that is not blank.
  static bool clipboardHasText();

  // What is known of the note selected in Notes while the palette is open.
  const ui::Observable<CommandPaletteSelectionState>& commandPaletteSelectionState() const {
    return commandPaletteSelectionState_;
  }
  // A save panel of the palette's note export is open: leaving Notes for it parks the palette
  // with its query and selection instead of closing it, and Notes coming back restores it.
  void setCommandPaletteExportSavePanelPresented(bool value);
  bool isCommandPaletteExportSavePanelPresented() const {
    return isCommandPaletteExportSavePanelPresented_.peek();
  }

 private:
  CommandPaletteFlow(Dependencies dependencies, std::weak_ptr<FeatureFlowHost> host);

  std::vector<CommandPaletteCommand> commandPaletteCommands(const std::string& query) const;
  // The palette centres on it: the Notes window, the focused window, the caret, else the screen.
  platform::Rect commandPaletteAnchor();
  CommandPaletteAvailabilityContext commandPaletteAvailabilityContext() const;
  // `clipboardHasText`, read again only when the pasteboard changed.
  bool clipboardTextNow() const;
  // The palette's show, once the surfaces that never show with it have gone.
  void showCommandPalette();
  void refreshCommandPaletteContext();
  platform::Task<void> executeCommandPaletteCommand(CommandPaletteCommand command);
  void commandPaletteQueryChanged(const std::string& query);
  void commandPaletteCommandSelected(const CommandPaletteCommand& command);
  void commandPaletteClosed();
  void setStatusMessage(std::string message);

  const Dependencies dependencies_;
  const std::weak_ptr<FeatureFlowHost> host_;
  const std::shared_ptr<CommandPalettePanelController> commandPalettePanelController_;
  const std::shared_ptr<AccessibilityMonitor> accessibilityMonitor_;
  ui::Observable<CommandPaletteSelectionState> commandPaletteSelectionState_{
      CommandPaletteSelectionState::checking};
  ui::Observable<bool> isCommandPaletteExportSavePanelPresented_{false};
  platform::Task<void> commandPaletteContextTask_;
  platform::Task<void> commandPaletteCommandTask_;
  platform::Task<void> pasteMarkdownTask_;
  // `clipboardHasText` for the pasteboard's change count it was read at: the palette asks at
  // every key, and a pasted text of megabytes is still on the pasteboard.
  mutable std::optional<std::pair<int, bool>> clipboardText_;
};

}  // namespace ondrel
