#pragma once
// One keyboard shortcut typed by the user in the settings window.
//
// `begin` starts (or replaces) a recording for a target: while it runs, two local event monitors
// of the application take every key press of its own windows (swallowed, repeats ignored) and end
// the recording on any mouse-down (passed on, so the click then does what it does). The first
// suitable key press becomes a candidate that the handler checks and stores; a rejection is kept
// for display and the recording goes on, anything else ends it. Return, keypad Enter and Escape end
// it without a change; Delete and Forward Delete ask the handler to clear the target's shortcut.
// The application resigning active, or the window that was key at `begin` resigning key, ends it.
// The session never stores anything itself. The coordinator makes one and keeps it for the run.
// Main executor only; monitors and observers hold the session weakly.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "notes/interaction/QuickOpenKeyboardShortcut.h"
#include "platform/NotificationCenter.h"
#include "platform/desktop/WindowServer.h"
#include "ui/Observable.h"

namespace ondrel {

enum class ShortcutRecordingTarget {
  commandPalette,
  quickOpen,
  globalQuickOpen,
  globalSkillsLauncher,
  assistant,
};
inline constexpr std::array<ShortcutRecordingTarget, 5> kAllShortcutRecordingTargets{
    ShortcutRecordingTarget::commandPalette, ShortcutRecordingTarget::quickOpen,
    ShortcutRecordingTarget::globalQuickOpen, ShortcutRecordingTarget::globalSkillsLauncher,
    ShortcutRecordingTarget::assistant};
std::string title(ShortcutRecordingTarget target);

struct ShortcutRejection {
  enum class Case { missingModifier, reservedByAppMenu, inUse };
  Case kind = Case::missingModifier;
  // For `inUse`: the shortcut pressed and the target that already has it.
  QuickOpenKeyboardShortcut shortcut;
  ShortcutRecordingTarget target = ShortcutRecordingTarget::commandPalette;

  static ShortcutRejection missingModifier() { return {Case::missingModifier, {}, {}}; }
  static ShortcutRejection reservedByAppMenu() { return {Case::reservedByAppMenu, {}, {}}; }
  static ShortcutRejection inUse(QuickOpenKeyboardShortcut shortcut,
                                 ShortcutRecordingTarget target) {
    return {Case::inUse, std::move(shortcut), target};
  }
  std::string message() const;
  bool operator==(const ShortcutRejection& other) const {
    return kind == other.kind &&
           (kind != Case::inUse || (shortcut == other.shortcut && target == other.target));
  }
};

// "⌘K" for Command-K: the modifier symbols, then the key label.
std::string shortcutDisplayText(const QuickOpenKeyboardShortcut& shortcut);

class ShortcutRecordingSession : public std::enable_shared_from_this<ShortcutRecordingSession> {
 public:
  // Given a candidate, or none to clear the target's shortcut; answers a rejection or none
  // (accepted and stored).
  using Handler =
      std::function<std::optional<ShortcutRejection>(std::optional<QuickOpenKeyboardShortcut>)>;

  static std::shared_ptr<ShortcutRecordingSession> create();
  ShortcutRecordingSession(const ShortcutRecordingSession&) = delete;
  ShortcutRecordingSession& operator=(const ShortcutRecordingSession&) = delete;
  ~ShortcutRecordingSession();

  void begin(ShortcutRecordingTarget target, Handler handler);
  // Ends a recording without calling the handler; nothing happens while idle.
  void cancel();

  const ui::Observable<std::optional<ShortcutRecordingTarget>>& target() const { return target_; }
  const ui::Observable<std::optional<ShortcutRejection>>& rejection() const { return rejection_; }
  bool isRecording() const { return target_.peek().has_value(); }
  std::size_t monitorCount() const { return monitors_.size(); }

  // Called after `begin` and after a `cancel` that ended a recording.
  std::function<void()> onRecordingChanged;

 private:
  ShortcutRecordingSession() = default;
  void handleKeyDown(const platform::Event& event);
  void removeMonitorsAndObservers();

  ui::Observable<std::optional<ShortcutRecordingTarget>> target_;
  ui::Observable<std::optional<ShortcutRejection>> rejection_;
  Handler handler_;
  std::vector<platform::EventMonitorID> monitors_;
  std::vector<platform::NotificationCenter::Token> observers_;
};

}  // namespace ondrel
