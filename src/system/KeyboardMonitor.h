#pragma once
// The key monitor: a local key-down monitor for the application's own windows and, while wanted,
// the system-wide key-down tap on a thread of its own. Both judge each key-down from a copy of the
// `KeyboardConsumeSnapshot` (taken under the store's lock): a delivered key goes to `onKey` on the
// main thread, and the tap swallows it exactly when the snapshot says so. The tap thread never
// waits for the main thread.
//
// The switches (`start`, `stop`, `setWantsEventTap`) run on the main thread.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/desktop/EventTap.h"
#include "platform/desktop/WindowServer.h"
#include "system/KeyboardConsumeStore.h"

namespace ondrel {

class KeyboardMonitor : public std::enable_shared_from_this<KeyboardMonitor> {
 public:
  static std::shared_ptr<KeyboardMonitor> create(std::shared_ptr<KeyboardConsumeStore> consumeStore);
  ~KeyboardMonitor();

  // A delivered key, on the main thread.
  std::function<void(const KeyInputEvent&)> onKey;
  // The tap finished starting (or failed to), on the main thread: whether it is enabled may have
  // changed after the switch that asked for it returned.
  std::function<void()> onEventTapStateChanged;

  void start();
  void stop();
  void setWantsEventTap(bool wants);

  bool isStarted() const { return isStarted_; }
  bool wantsEventTap() const { return wantsEventTap_; }
  // A tap exists and is enabled (read under the tap state's lock).
  bool isEventTapEnabled() const;
  const std::shared_ptr<KeyboardConsumeStore> consumeStore;
  const std::optional<ExecutableFileIdentity> launchExecutableIdentity;

  // The identity of the file at `path`; none when `stat` fails.
  static std::optional<ExecutableFileIdentity> executableIdentity(const std::filesystem::path& path);

 private:
  explicit KeyboardMonitor(std::shared_ptr<KeyboardConsumeStore> consumeStore);
  struct TapStateBox {
    mutable std::mutex lock;
    bool isStarting = false;
    // Each start and stop moves it on, so a tap thread that finishes starting after a stop
    // discards its tap instead of running it.
    std::uint64_t generation = 0;
    std::shared_ptr<platform::EventTap> tap;
    std::shared_ptr<platform::RunLoop> runLoop;
    std::thread thread;
  };
  void startEventTap();
  void stopEventTap();
  bool handleLocalKeyDown(const platform::Event& event);
  std::optional<platform::QuartzEvent> handleTapEvent(platform::QuartzEventType type,
                                                      const platform::QuartzEvent& event);

  std::optional<platform::EventMonitorID> localMonitor_;
  bool isStarted_ = false;
  bool wantsEventTap_ = false;
  std::shared_ptr<TapStateBox> tapStateBox_ = std::make_shared<TapStateBox>();
};

}  // namespace ondrel
