#pragma once
// The floating panel family: a panel that takes keyboard focus without becoming main, and the list
// panel that turns key presses into list actions, reports the Command key for the number hints and
// reports a loss of keyboard focus that it did not cause itself. Owners create the panel, style it
// and wire the callbacks (holding themselves weakly). Also the shared placement helpers of the list
// panels and the Command-digit reader. Main executor only.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/desktop/Event.h"
#include "platform/desktop/Geometry.h"
#include "platform/desktop/Screen.h"
#include "platform/desktop/Window.h"

namespace ondrel {

class KeyableFloatingPanel : public platform::Panel {
 public:
  using platform::Panel::Panel;
  bool canBecomeKeyWindow() const override { return true; }
  bool canBecomeMainWindow() const override { return false; }
};

// What a key-down means to a list: a move by a row delta, or one of the plain actions.
struct FloatingListKeyAction {
  enum class Kind { move, consumed, cancel, open, collapse, expand };
  Kind kind = Kind::consumed;
  int delta = 0;  // only for `move`

  static FloatingListKeyAction move(int by) { return {Kind::move, by}; }
  static FloatingListKeyAction of(Kind kind) { return {kind, 0}; }
  bool operator==(const FloatingListKeyAction&) const = default;
};

class FloatingListPanel : public KeyableFloatingPanel {
 public:
  FloatingListPanel(platform::Rect contentRect, platform::StyleMaskFlags styleMask,
                    platform::BackingStoreType backing = platform::BackingStoreType::buffered,
                    bool defer = false);

  std::function<void()> onCancel;
  std::function<void(int)> onMoveSelection;
  std::function<void()> onOpenSelection;
  std::function<void()> onCollapseSelection;
  std::function<void()> onExpandSelection;
  std::function<void(bool)> onCommandModifierChanged;
  std::function<void()> onResignKey;
  bool isOrderingOut = false;
  bool ignoresKeyEvents = false;

  // Subclasses add their own keys first and fall back on this table.
  virtual std::optional<FloatingListKeyAction> keyAction(const platform::Event& event);
  void perform(const FloatingListKeyAction& action);

  void sendEvent(const platform::Event& event) override;
  void resignKeyWindow() override;
  void orderOut() override;
};

// The style every panel of the family shares: a floating panel at the floating level, joining all
// spaces (and full-screen spaces) plus `extraBehavior`, clear, not opaque, without a window shadow;
// the hosted view draws the surface and its shadow.
void configureFloatingPanelWindow(platform::Window& panel,
                                  platform::CollectionBehaviorFlags extraBehavior = 0);

// Command-1…9 (Command-Shift too) give 0…8; Command-0 gives 9 only with `zeroSelectsTenth`.
std::optional<int> commandNumberShortcutIndex(const std::optional<std::string>& characters,
                                              platform::ModifierFlags modifierFlags,
                                              bool zeroSelectsTenth);

// The first screen whose visible frame holds the anchor's centre (the pointer for an empty
// anchor); none when no screen does.
std::optional<platform::Screen> screenForFloatingPanel(platform::Rect anchorRect);
platform::Point clampedFloatingPanelOrigin(platform::Point center, platform::Size size,
                                           platform::Rect visibleFrame);
platform::Point centeredFloatingPanelOrigin(platform::Point center, platform::Size size,
                                            std::optional<platform::Screen> fallbackScreen);

// Fades `panel` out (alpha to 0, ease-in, over `duration` seconds), then, on the main executor,
// orders it out and gives it its alpha back, but only while `isStillClosing` says so: a show that
// came during the fade keeps the panel on screen.
void fadeOutFloatingPanel(const std::shared_ptr<platform::Window>& panel, double duration,
                          std::function<bool()> isStillClosing);

// Motion of the list panels that appear and are dismissed with an animation.
inline constexpr double kListPanelRevealFadeDuration = 0.08;
inline constexpr double kListPanelRevealMotionDuration = 0.24;
inline constexpr double kListPanelRevealMotionDelay = 0.04;
inline constexpr std::chrono::milliseconds kListPanelDismissDelay{290};

}  // namespace ondrel
