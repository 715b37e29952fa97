/*
 * Shows, parks and hides the palette's floating window, and turns keys and clicks into selection
 * changes or calls to whoever opened it. show() replaces the callbacks, resets the shared state
 * object and brings the window forward; the window and its view are built on the first show and
 * reused afterwards. The view draws from that state object, so new lists, selection moves and
 * hiding all work by writing to it. hide() ends a showing and clears the state, while
 * hideForNotesDeactivation() only takes the window away and leaves the state for
 * restoreAfterNotesActivation().
 */
#include "panels/CommandPalettePanelController.h"

#include <algorithm>

#include "panels/CommandPalettePanelView.h"
#include "platform/Crypto.h"
#include "platform/desktop/WindowServer.h"

namespace ondrel {

namespace {
// The view draws a 420-point card with 40 points of padding on each side, 420 + 2 × 40 = 500, so
// this value, kCardOutset and the view's sizes have to change together.
constexpr double kWindowSide = 500;
constexpr double kCardOutset = 40;
constexpr double kCardCornerRadius = 30;
}  // namespace

// The quick-open shortcut is tried first, so it wins over a Command-digit set to the same keys.
// Both report the key as consumed even when no callback is set or the index has no row, which
// keeps it from the base class's list keys.
std::optional<FloatingListKeyAction> CommandPalettePanel::keyAction(const platform::Event& event) {
  if (quickOpenShortcut && quickOpenShortcut->matches(event.keyCode, event.modifierFlags)) {
    if (onOpenQuickOpen) onOpenQuickOpen();
    return FloatingListKeyAction::of(FloatingListKeyAction::Kind::consumed);
  }
  if (auto index = commandNumberShortcutIndex(event.charactersIgnoringModifiers,
                                              event.modifierFlags, false)) {
    if (onOpenCommandAtIndex) onOpenCommandAtIndex(*index);
    return FloatingListKeyAction::of(FloatingListKeyAction::Kind::consumed);
  }
  return FloatingListPanel::keyAction(event);
}

std::shared_ptr<CommandPalettePanelController> CommandPalettePanelController::create() {
  return std::shared_ptr<CommandPalettePanelController>(new CommandPalettePanelController());
}

CommandPalettePanelController::CommandPalettePanelController()
    : state(std::make_shared<CommandPalettePanelState>()),
      outsideClickMonitor(FloatingPanelOutsideClickMonitor::create()) {}

const std::shared_ptr<CommandShortcutHintController>&
CommandPalettePanelController::shortcutHintController() {
  // Built on first use because weak_from_this() is still empty inside the constructor, and the
  // callback would then never reach the state.
  if (!shortcutHintController_) {
    std::weak_ptr<CommandPalettePanelController> weak = weak_from_this();
    shortcutHintController_ = CommandShortcutHintController::create([weak](bool visible) {
      if (auto self = weak.lock()) self->state->isCommandShortcutVisible.set(visible);
    });
  }
  return shortcutHintController_;
}

platform::Point CommandPalettePanelController::panelOrigin(platform::Rect anchor) {
  auto screen = screenForFloatingPanel(anchor);
  if (!screen) screen = platform::WindowServer::shared().mainScreen();
  platform::Rect v = screen ? screen->visibleFrame : platform::Rect{};
  platform::Rect r = v;
  // An empty anchor, or one that lies wholly off the visible frame, falls back to the whole
  // visible frame.
  if (!anchor.isEmpty()) {
    r = anchor.intersection(v);
    if (r.isNull()) r = v;
  }
  // Y grows upward. With a visible frame of 1440 × 900 at the origin and an empty anchor, t = 900
  // - 117 + 40 - 508 = 315, and y below becomes 315 + 508 - 500 = 323. The window's top is then at
  // 823 and the card's at 783, which is 117 points, 13 % of 900, below the top.
  double t = r.maxY() - 0.13 * r.height() + kCardOutset - 508;
  t = std::max(t, v.minY() + 16);
  t = std::min(t, v.maxY() - 508 - 16);
  double x = r.midX() - kWindowSide / 2;
  x = std::max(x, v.minX() + 16);
  // The upper limit is applied last, here and for y, so on a screen too small for both margins the
  // right and top edges keep theirs.
  x = std::min(x, v.maxX() - kWindowSide - 16);
  double y = t + 508 - kWindowSide;
  y = std::max(y, v.minY() + 16);
  y = std::min(y, v.maxY() - kWindowSide - 16);
  return {x, y};
}

void CommandPalettePanelController::show(platform::Rect anchor,
                                         std::vector<CommandPaletteCommand> commands,
                                         std::optional<std::string> selectedCommandID,
                                         std::optional<QuickOpenKeyboardShortcut> quickOpenShortcut,
                                         std::function<void(const std::string&)> onQueryChange,
                                         std::function<void(const CommandPaletteCommand&)> onSelect,
                                         std::function<void()> onOpenQuickOpen,
                                         std::function<void()> onClose) {
  onQueryChange_ = std::move(onQueryChange);
  onSelect_ = std::move(onSelect);
  onClose_ = std::move(onClose);
  std::weak_ptr<CommandPalettePanelController> weak = weak_from_this();
  if (!panel_) {
    panel_ = std::make_shared<CommandPalettePanel>(platform::Rect{0, 0, kWindowSide, kWindowSide},
                                                   platform::StyleMask::kNonactivatingPanel);
    configureFloatingPanelWindow(*panel_);
  }
  // The view outlives a single showing, so its closures look up the callback members when they
  // fire instead of capturing them. That way the callbacks given to a later show() take effect
  // without rebuilding the view.
  if (!hostingView_) {
    auto view = std::make_shared<CommandPalettePanelView>(
        state,
        [weak](const std::string& query) {
          if (auto self = weak.lock(); self && self->onQueryChange_) self->onQueryChange_(query);
        },
        [weak](const CommandPaletteCommand& command) {
          if (auto self = weak.lock(); self && self->onSelect_) self->onSelect_(command);
        },
        [weak] {
          if (auto self = weak.lock()) self->hide(true);
        });
    hostingView_ = std::make_shared<ui::HostingView>(view);
    panel_->setContentView(hostingView_);
  }
  panel_->onCancel = [weak] {
    if (auto self = weak.lock()) self->hide(true);
  };
  // While keepsPresentedOnResignKey is set, losing the keyboard leaves the palette up; otherwise
  // it closes and notifies like Escape.
  panel_->onResignKey = [weak] {
    if (auto self = weak.lock(); self && !self->keepsPresentedOnResignKey) self->hide(true);
  };
  panel_->onMoveSelection = [weak](int delta) {
    if (auto self = weak.lock()) self->moveSelection(delta);
  };
  panel_->onOpenSelection = [weak] {
    if (auto self = weak.lock()) self->openSelection();
  };
  panel_->onOpenCommandAtIndex = [weak](int index) {
    if (auto self = weak.lock()) self->openCommand(index);
  };
  panel_->onCommandModifierChanged = [weak](bool pressed) {
    auto self = weak.lock();
    if (!self) return;
    auto& hints = self->shortcutHintController();
    if (hints->isActive) hints->setCommandPressed(pressed);
  };
  panel_->quickOpenShortcut = std::move(quickOpenShortcut);
  panel_->onOpenQuickOpen = std::move(onOpenQuickOpen);

  state->query.set("");
  state->commands.set(std::move(commands));
  state->selectedCommandID.set(std::move(selectedCommandID));
  state->scrollTargetCommandID.set(std::nullopt);
  state->errorMessage.set(std::nullopt);
  state->isWorking.set(false);
  shortcutHintController()->reset();
  // A new session ID tells the reused view that a new showing began: it focuses the search field
  // and arms its hover guard again.
  state->sessionID.set(platform::uuidV4String());

  panel_->setContentSize({kWindowSide, kWindowSide});
  panel_->setFrameOrigin(panelOrigin(anchor));
  panel_->orderFrontRegardless();
  panel_->makeKeyWindow();

  // Showing an already open palette again reports no second visibility change, and the onClose it
  // replaced is not called.
  bool wasShowing = isShowing_;
  isShowing_ = true;
  if (!wasShowing && onVisibilityChanged) onVisibilityChanged(true);
  auto& hints = shortcutHintController();
  hints->isActive = true;
  // The Command key may already be down when the window appears, so its present state is read
  // instead of waiting for the next change.
  hints->setCommandPressed(CommandShortcutHintController::isCommandKeyDown());
  isHiddenForNotesDeactivation_ = false;
  startOutsideClickMonitor();
}

void CommandPalettePanelController::startOutsideClickMonitor() {
  std::weak_ptr<CommandPalettePanelController> weak = weak_from_this();
  // The window is larger than the card, so the monitor is given the outset and corner radius that
  // describe the card inside it.
  outsideClickMonitor->start(panel_, kCardOutset, kCardCornerRadius, [weak] {
    if (auto self = weak.lock()) self->hide(true);
  });
}

void CommandPalettePanelController::updateCommands(std::vector<CommandPaletteCommand> commands) {
  state->commands.set(std::move(commands));
  state->errorMessage.set(std::nullopt);
  const auto& list = state->commands.peek();
  // A selection that is still listed stays as it is. Otherwise the first row takes over: with "c"
  // selected, a new list of "a" and "b" selects "a", and an empty list selects nothing.
  if (const auto& selected = state->selectedCommandID.peek()) {
    if (std::any_of(list.begin(), list.end(), [&](const auto& c) { return c.id == *selected; }))
      return;
  }
  state->selectedCommandID.set(list.empty() ? std::nullopt : std::optional(list.front().id));
  state->scrollTargetCommandID.set(std::nullopt);
}

void CommandPalettePanelController::hide(bool notify) {
  if (!isShowing_) return;
  outsideClickMonitor->stop();
  if (panel_) panel_->orderOut();
  isShowing_ = false;
  // The listener runs before the state is cleared, so it sees isShowing() false but still the old
  // query and list.
  if (onVisibilityChanged) onVisibilityChanged(false);
  isHiddenForNotesDeactivation_ = false;
  state->query.set("");
  state->commands.set({});
  state->selectedCommandID.set(std::nullopt);
  state->scrollTargetCommandID.set(std::nullopt);
  state->errorMessage.set(std::nullopt);
  state->isWorking.set(false);
  shortcutHintController()->reset();
  if (notify && onClose_) {
    // The callback runs last and from a copy, because it may call show(), which replaces onClose_
    // while the function is still running.
    auto onClose = onClose_;
    onClose();
  }
}

// isShowing_ stays true and neither onClose_ nor onVisibilityChanged is called, so to its owner
// the palette is still open. A caller that parks it needs keepsPresentedOnResignKey set, since
// otherwise losing the keyboard closes it and clears the state.
void CommandPalettePanelController::hideForNotesDeactivation() {
  if (!isShowing_ || !panel_ || !panel_->isVisible()) return;
  outsideClickMonitor->stop();
  panel_->orderOut();
  shortcutHintController()->reset();
  isHiddenForNotesDeactivation_ = true;
}

void CommandPalettePanelController::restoreAfterNotesActivation() {
  if (!isShowing_ || !isHiddenForNotesDeactivation_ || !panel_) return;
  panel_->orderFrontRegardless();
  panel_->makeKeyWindow();
  auto& hints = shortcutHintController();
  // Parking reset the hints and stopped the click monitor, so both are started again here; the
  // query, list and selection were never touched.
  hints->isActive = true;
  hints->setCommandPressed(CommandShortcutHintController::isCommandKeyDown());
  isHiddenForNotesDeactivation_ = false;
  startOutsideClickMonitor();
}

void CommandPalettePanelController::moveSelection(int delta) {
  const auto& list = state->commands.peek();
  if (list.empty()) return;
  int current = 0;
  if (const auto& selected = state->selectedCommandID.peek()) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].id == *selected) current = static_cast<int>(i);
    }
  }
  // The move stops at the ends and does not wrap: from row 3 of 5, a delta of 10 gives min(13, 4)
  // = 4. A missing or unlisted selection counts as row 0.
  int target = std::clamp(current + delta, 0, static_cast<int>(list.size()) - 1);
  if (target == current) return;
  state->selectedCommandID.set(list[target].id);
  state->scrollTargetCommandID.set(list[target].id);
}

void CommandPalettePanelController::openSelection() {
  const auto& selected = state->selectedCommandID.peek();
  if (!selected) return;
  for (const auto& command : state->commands.peek()) {
    if (command.id == *selected) {
      // Copied because onSelect_ may update or hide the palette, which replaces the list that
      // `command` refers to.
      auto chosen = command;
      if (onSelect_) onSelect_(chosen);
      return;
    }
  }
}

void CommandPalettePanelController::openCommand(int index) {
  const auto& list = state->commands.peek();
  // A Command-digit beyond the end of the list ends here without changing the selection.
  if (index < 0 || index >= static_cast<int>(list.size())) return;
  auto chosen = list[index];
  state->selectedCommandID.set(chosen.id);
  state->scrollTargetCommandID.set(chosen.id);
  if (onSelect_) onSelect_(chosen);
}

}  // namespace ondrel
