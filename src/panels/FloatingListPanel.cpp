/*
 * Routes a list panel's key presses to its callbacks and holds the window helpers that such panels
 * share. A key-down goes through sendEvent to keyAction, which maps it to an action, and on to
 * perform, which runs the matching callback; keys without an action go to the base panel. The
 * placement helpers pick a screen and keep the panel inside it, and the fade helper orders a panel
 * out once its animation ends.
 */
#include "panels/FloatingListPanel.h"

#include <algorithm>

#include "platform/async/Runtime.h"
#include "platform/desktop/WindowAnimation.h"
#include "platform/desktop/WindowServer.h"

namespace ondrel {

using platform::Event;
using platform::EventType;
namespace Modifier = platform::Modifier;
namespace KeyCode = platform::KeyCode;

FloatingListPanel::FloatingListPanel(platform::Rect contentRect, platform::StyleMaskFlags styleMask,
                                     platform::BackingStoreType backing, bool defer)
    : KeyableFloatingPanel(contentRect, styleMask, backing, defer) {}

std::optional<FloatingListKeyAction> FloatingListPanel::keyAction(const Event& event) {
  using Kind = FloatingListKeyAction::Kind;
  // Only J and K look at the modifiers, and they want Control with no other shortcut modifier.
  // Return, Escape and the arrows act whatever is held.
  const auto modifiers = event.modifierFlags & Modifier::kShortcutMask;
  switch (event.keyCode) {
    case KeyCode::kReturn:
    case KeyCode::kKeypadEnter:
      return FloatingListKeyAction::of(Kind::open);
    case KeyCode::kEscape:
      return FloatingListKeyAction::of(Kind::cancel);
    case KeyCode::kDownArrow:
      return FloatingListKeyAction::move(1);
    case KeyCode::kUpArrow:
      return FloatingListKeyAction::move(-1);
    case KeyCode::kJ:
      if (modifiers == Modifier::kControl) return FloatingListKeyAction::move(1);
      return std::nullopt;
    case KeyCode::kK:
      if (modifiers == Modifier::kControl) return FloatingListKeyAction::move(-1);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// A callback that is not set is skipped, but sendEvent has already claimed the key, so it does not
// reach the base panel. The table above never yields collapse, expand or consumed; those are for
// overrides of keyAction, and consumed just swallows the key.
void FloatingListPanel::perform(const FloatingListKeyAction& action) {
  using Kind = FloatingListKeyAction::Kind;
  auto run = [](const std::function<void()>& callback) {
    if (callback) callback();
  };
  switch (action.kind) {
    case Kind::move:
      if (onMoveSelection) onMoveSelection(action.delta);
      break;
    case Kind::cancel:
      run(onCancel);
      break;
    case Kind::open:
      run(onOpenSelection);
      break;
    case Kind::collapse:
      run(onCollapseSelection);
      break;
    case Kind::expand:
      run(onExpandSelection);
      break;
    case Kind::consumed:
      break;
  }
}

void FloatingListPanel::sendEvent(const Event& event) {
  // The report comes on top of the normal dispatch: the event still goes to the base panel below.
  if (event.type == EventType::flagsChanged && onCommandModifierChanged) {
    onCommandModifierChanged((event.modifierFlags & Modifier::kCommand) != 0);
  }
  if (event.type != EventType::keyDown) {
    KeyableFloatingPanel::sendEvent(event);
    return;
  }
  // Drops key-downs only; modifier changes and mouse events have been dealt with above.
  if (ignoresKeyEvents) return;
  // An input method's composition owns its keys, Escape included.
  if (auto responder = firstResponder(); responder && responder->hasMarkedText()) {
    KeyableFloatingPanel::sendEvent(event);
    return;
  }
  if (auto action = keyAction(event)) {
    perform(*action);
    return;
  }
  KeyableFloatingPanel::sendEvent(event);
}

void FloatingListPanel::resignKeyWindow() {
  if (!isOrderingOut && onResignKey) onResignKey();
  KeyableFloatingPanel::resignKeyWindow();
}

void FloatingListPanel::orderOut() {
  // The flag spans the base call, so a loss of key status that happens inside it does not reach
  // onResignKey. Owners then hear only of losses from elsewhere.
  isOrderingOut = true;
  KeyableFloatingPanel::orderOut();
  isOrderingOut = false;
}

void configureFloatingPanelWindow(platform::Window& panel,
                                  platform::CollectionBehaviorFlags extraBehavior) {
  panel.setFloatingPanel(true);
  panel.setLevel(platform::WindowLevel::kFloating);
  panel.setCollectionBehavior(platform::CollectionBehavior::kCanJoinAllSpaces |
                              platform::CollectionBehavior::kFullScreenAuxiliary | extraBehavior);
  panel.setBackgroundColor("clear");
  panel.setOpaque(false);
  panel.setHasShadow(false);
}

std::optional<int> commandNumberShortcutIndex(const std::optional<std::string>& characters,
                                              platform::ModifierFlags modifierFlags,
                                              bool zeroSelectsTenth) {
  const auto modifiers = modifierFlags & Modifier::kShortcutMask;
  if (modifiers != Modifier::kCommand && modifiers != (Modifier::kCommand | Modifier::kShift))
    return std::nullopt;
  // The size is in bytes, so a character of several bytes is refused along with longer text.
  if (!characters || characters->size() != 1) return std::nullopt;
  char c = (*characters)[0];
  if (c < '0' || c > '9') return std::nullopt;
  if (c == '0') return zeroSelectsTenth ? std::optional<int>(9) : std::nullopt;
  return c - '1';
}

std::optional<platform::Screen> screenForFloatingPanel(platform::Rect anchorRect) {
  auto& server = platform::WindowServer::shared();
  platform::Point point = anchorRect.isEmpty() ? server.mouseLocation() : anchorRect.center();
  for (const auto& screen : server.screens()) {
    if (screen.visibleFrame.contains(point)) return screen;
  }
  return std::nullopt;
}

// Centres the panel on the point, then keeps it 16 from the edges. In a frame from 0 to 1000, a
// width of 400 centred on 100 starts at -100 and is moved to 16. The upper bound is applied last
// and wins when the panel does not fit: 900 wide in a frame from 0 to 800 ends at -116.
platform::Point clampedFloatingPanelOrigin(platform::Point center, platform::Size size,
                                           platform::Rect visibleFrame) {
  double x = center.x - size.width / 2;
  x = std::max(x, visibleFrame.minX() + 16);
  x = std::min(x, visibleFrame.maxX() - size.width - 16);
  double y = center.y - size.height / 2;
  y = std::max(y, visibleFrame.minY() + 16);
  y = std::min(y, visibleFrame.maxY() - size.height - 16);
  return {x, y};
}

platform::Point centeredFloatingPanelOrigin(platform::Point center, platform::Size size,
                                            std::optional<platform::Screen> fallbackScreen) {
  platform::Rect rect{center.x - size.width / 2, center.y - size.height / 2, size.width,
                      size.height};
  auto screen = screenForFloatingPanel(rect);
  // The screen under the panel's centre comes first, then the caller's fallback, then the main
  // screen.
  if (!screen) screen = fallbackScreen;
  if (!screen) screen = platform::WindowServer::shared().mainScreen();
  return clampedFloatingPanelOrigin(center, size, screen ? screen->visibleFrame : platform::Rect{});
}

void fadeOutFloatingPanel(const std::shared_ptr<platform::Window>& panel, double duration,
                          std::function<bool()> isStillClosing) {
  // The completion may come from elsewhere than the main executor.
  platform::animateWindow(
      *panel, {.duration = duration, .timing = platform::TimingFunction::easeIn, .alpha = 0},
      [panel, isStillClosing = std::move(isStillClosing)] {
        platform::postToMain([panel, isStillClosing] {
          // Asked only after the hop to the main executor, so a show that came in the meantime is
          // seen. In that case the alpha is left alone here, and the show has to set it.
          if (!isStillClosing()) return;
          panel->orderOut();
          // Restored after ordering out; the other way round, the panel could flash at full
          // opacity.
          panel->setAlphaValue(1);
        });
      });
}

}  // namespace ondrel
