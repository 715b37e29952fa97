#pragma once
// Owns the command palette's window and drives it: shows it over an anchor with a list and the
// coordinator's callbacks, hands it new lists, turns keys (the list keys, Command-digits, the
// quick-open shortcut), clicks and outside clicks into selection changes and callbacks, and hides
// it on Escape, an outside click, the Close button and a loss of keyboard focus. It never runs or
// judges a command. Created once by the coordinator. Main executor only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "notes/interaction/QuickOpenKeyboardShortcut.h"
#include "panels/CommandPalettePanelState.h"
#include "panels/CommandShortcutHintController.h"
#include "panels/FloatingListPanel.h"
#include "panels/FloatingPanelOutsideClickMonitor.h"
#include "ui/HostingView.h"

namespace ondrel {

// The palette's window: the list keys plus Command-digits and the quick-open shortcut.
class CommandPalettePanel final : public FloatingListPanel {
 public:
  using FloatingListPanel::FloatingListPanel;
  std::function<void(int)> onOpenCommandAtIndex;
  std::function<void()> onOpenQuickOpen;
  std::optional<QuickOpenKeyboardShortcut> quickOpenShortcut;
  std::optional<FloatingListKeyAction> keyAction(const platform::Event& event) override;
};

class CommandPalettePanelController
    : public std::enable_shared_from_this<CommandPalettePanelController> {
 public:
  static std::shared_ptr<CommandPalettePanelController> create();

  const std::shared_ptr<CommandPalettePanelState> state;
  const std::shared_ptr<FloatingPanelOutsideClickMonitor> outsideClickMonitor;

  std::function<void(bool)> onVisibilityChanged;
  bool keepsPresentedOnResignKey = false;

  void show(platform::Rect anchor, std::vector<CommandPaletteCommand> commands,
            std::optional<std::string> selectedCommandID,
            std::optional<QuickOpenKeyboardShortcut> quickOpenShortcut,
            std::function<void(const std::string&)> onQueryChange,
            std::function<void(const CommandPaletteCommand&)> onSelect,
            std::function<void()> onOpenQuickOpen, std::function<void()> onClose);
  void updateCommands(std::vector<CommandPaletteCommand> commands);
  void hide(bool notify);
  void hideForNotesDeactivation();
  void restoreAfterNotesActivation();

  void moveSelection(int delta);
  void openSelection();
  void openCommand(int index);

  bool isShowing() const { return isShowing_; }
  bool isHiddenForNotesDeactivation() const { return isHiddenForNotesDeactivation_; }
  const std::shared_ptr<CommandPalettePanel>& panel() const { return panel_; }
  const std::shared_ptr<ui::HostingView>& hostingView() const { return hostingView_; }
  const std::shared_ptr<CommandShortcutHintController>& shortcutHintController();

  // Window origin for a 500 × 500 palette over `anchor`: centred on the anchor's part of the
  // screen, the card's top 13 % below that area's top, 16 points inside the visible frame.
  static platform::Point panelOrigin(platform::Rect anchor);

 private:
  CommandPalettePanelController();
  void startOutsideClickMonitor();

  std::shared_ptr<CommandPalettePanel> panel_;
  std::shared_ptr<ui::HostingView> hostingView_;
  std::function<void(const std::string&)> onQueryChange_;
  std::function<void(const CommandPaletteCommand&)> onSelect_;
  std::function<void()> onClose_;
  std::shared_ptr<CommandShortcutHintController> shortcutHintController_;
  bool isShowing_ = false;
  bool isHiddenForNotesDeactivation_ = false;
};

}  // namespace ondrel
