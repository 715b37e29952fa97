#pragma once
// The key monitor: a local key-down monitor for the application's own windows and, while wanted,
// the system-wide key-down tap on a thread of its own. Both judge each key-down from a copy of the
// `KeyboardConsumeSnapshot` (taken under the store's lock): a delivered key goes to `onKey` on the
// main thread, and the tap swallows it exactly when the snapshot says so. The tap thread never
// waits for the main thread.
//
// A watchdog on a serial queue of its own checks every second that the Accessibility permission
// still holds and that the executable on disk is still the one launched; otherwise it tears the
// tap down and reports why. A replaced executable blocks every later start for the process's life.
// The tap never logs, stores or sends key characters; it logs only its own failures.
//
// The switches (`start`, `stop`, `setWantsEventTap`) run on the main thread.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/async/Executor.h"
#include "platform/async/Task.h"
#include "platform/desktop/EventTap.h"
#include "platform/desktop/WindowServer.h"
#include "system/KeyboardConsumeStore.h"

namespace ondrel {

enum class KeyboardTapHealth { healthy, accessibilityRevoked, executableReplaced };
std::string_view keyboardTapHealthName(KeyboardTapHealth health);

class KeyboardMonitor : public std::enable_shared_from_this<KeyboardMonitor> {
 public:
  static std::shared_ptr<KeyboardMonitor> create(
      std::shared_ptr<KeyboardConsumeStore> consumeStore);
  ~KeyboardMonitor();

  // A delivered key, on the main thread.
  std::function<void(const KeyInputEvent&)> onKey;
  // The tap finished starting (or failed to), on the main thread: whether it is enabled may have
  // changed after the switch that asked for it returned.
  std::function<void()> onEventTapStateChanged;
  // The watchdog tore the tap down, or a start found the executable replaced; on the main thread.
  std::function<void(KeyboardTapHealth)> onEventTapRevoked;
  // On the tap's thread, for a key the snapshot swallows only for an open slash session: whether
  // the caret line of the Notes process (its pid) still ends in a slash token; true when that
  // cannot be read. The session opens and closes on the main thread after the keys that did it
  // have passed the tap, so a burst of keys (a busy main thread, a pasted run of keys) can meet a
  // session their own text has already ended: its Return would be lost. Set before `start`; it
  // must not wait for the main thread.
  std::function<bool(std::int32_t notesProcessIdentifier)> isSlashTokenAtNotesCaret;

  static constexpr std::chrono::seconds kWatchdogInterval{1};
  // The one Accessibility lookup inside the tap callback gives up after this, so a hung
  // application cannot hold up everybody's typing until the system disables the tap.
  static constexpr std::chrono::milliseconds kFocusLookupTimeout{50};

  void start();
  void stop();
  void setWantsEventTap(bool wants);

  bool isStarted() const { return isStarted_; }
  bool wantsEventTap() const { return wantsEventTap_; }
  // A tap exists and is enabled (read under the tap state's lock).
  bool isEventTapEnabled() const;
  // The installed tap, if any (for the system's own diagnostics and tests).
  std::shared_ptr<platform::EventTap> installedTap() const;
  const std::shared_ptr<KeyboardConsumeStore> consumeStore;
  const std::filesystem::path launchExecutablePath;
  const std::optional<ExecutableFileIdentity> launchExecutableIdentity;
  bool isWatchdogRunning() const { return watchdog_.isValid() && !watchdog_.isDone(); }

  // The identity of the file at `path`; none when `stat` fails.
  static std::optional<ExecutableFileIdentity> executableIdentity(
      const std::filesystem::path& path);

 private:
  explicit KeyboardMonitor(std::shared_ptr<KeyboardConsumeStore> consumeStore);
  struct TapStateBox {
    mutable std::mutex lock;
    bool isStarting = false;
    // Each start and stop moves it on, so a tap thread that finishes starting after a stop
    // discards its tap instead of running it.
    std::uint64_t generation = 0;
    // Set once the executable was found replaced; never cleared.
    bool restartBlocked = false;
    std::shared_ptr<platform::EventTap> tap;
    std::shared_ptr<platform::RunLoop> runLoop;
    std::thread thread;
  };
  void startEventTap();
  void stopEventTap();
  KeyboardTapHealth checkExecutable() const;
  void blockRestart();
  void startWatchdog();
  bool watchdogCheck();
  void report(KeyboardTapHealth health);
  void reenableAfterSystemDisabled(platform::QuartzEventType reason);
  bool handleLocalKeyDown(const platform::Event& event);
  std::optional<platform::QuartzEvent> handleTapEvent(platform::QuartzEventType type,
                                                      const platform::QuartzEvent& event);

  std::optional<platform::EventMonitorID> localMonitor_;
  bool isStarted_ = false;
  bool wantsEventTap_ = false;
  std::shared_ptr<TapStateBox> tapStateBox_ = std::make_shared<TapStateBox>();
  const std::shared_ptr<platform::SerialExecutor> watchdogQueue_;
  platform::Task<void> watchdog_;
};

}  // namespace ondrel
