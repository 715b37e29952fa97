#pragma once
// Reports which application is frontmost, as a `NotesPresenceState`, every time that changes. It
// follows the workspace's activation and termination notifications and asks the workspace for the
// frontmost application. It does not know which application is Notes: its consumer compares the
// bundle identifier with `kNotesBundleIdentifier`. Main thread only.
#include <functional>
#include <memory>
#include <optional>

#include "notes/interaction/NotesPresenceState.h"
#include "platform/NotificationCenter.h"

namespace ondrel {

class NotesPresenceService : public std::enable_shared_from_this<NotesPresenceService> {
 public:
  static std::shared_ptr<NotesPresenceService> create();

  // Called with each new state; set before `start`, may be replaced or cleared at any time.
  std::function<void(const NotesPresenceState&)> onChange;

  // Begins observing and reports the current frontmost application (unless it equals the last
  // state reported). A second call does nothing.
  void start();
  // Ends observing; the last state is kept, so a later `start` reports only a different one.
  void stop();
  bool isStarted() const { return activationObserver_.has_value(); }
  const std::optional<NotesPresenceState>& lastState() const { return lastState_; }

  // The state of an application snapshot: its bundle identifier, its name or "Unknown", its pid.
  static NotesPresenceState state(const std::optional<FrontmostAppSnapshot>& snapshot);

 private:
  NotesPresenceService() = default;
  void handleActivation(const platform::Notification& notification);
  void handleTermination(const platform::Notification& notification);
  void publish(const NotesPresenceState& state);

  std::optional<platform::NotificationCenter::Token> activationObserver_;
  std::optional<platform::NotificationCenter::Token> terminationObserver_;
  std::optional<NotesPresenceState> lastState_;
};

}  // namespace ondrel
