/*
 * Turns the workspace's activation and termination notifications into presence states. `start`
 * registers both observers and reports the current situation; each handler then works out a
 * snapshot, `state` fills in the display name, and `publish` passes the result on. Since every
 * report goes through `publish`, its comparison with `lastState_` is the one place where repeats
 * are dropped.
 */
#include "notes/interaction/NotesPresenceService.h"

#include <any>

#include "platform/Localization.h"
#include "platform/desktop/Workspace.h"

namespace ondrel {

using platform::Notification;
using platform::RunningApplication;
using platform::Workspace;
namespace WorkspaceNotification = platform::WorkspaceNotification;

namespace {
// The running application under the application key; nothing when it is missing or of another
// type.
std::optional<RunningApplication> notificationApplication(const Notification& notification) {
  const auto entry =
      notification.userInfo.find(std::string(WorkspaceNotification::kApplicationKey));
  if (entry == notification.userInfo.end()) return std::nullopt;
  // The pointer form of `any_cast` gives null for another type, where the reference form would
  // throw.
  if (const auto* application = std::any_cast<RunningApplication>(&entry->second))
    return *application;
  return std::nullopt;
}
}  // namespace

// The constructor is private, so `make_shared` cannot be used. The object has to be owned by a
// `shared_ptr` because `start` calls `weak_from_this`.
std::shared_ptr<NotesPresenceService> NotesPresenceService::create() {
  return std::shared_ptr<NotesPresenceService>(new NotesPresenceService());
}

NotesPresenceState NotesPresenceService::state(
    const std::optional<FrontmostAppSnapshot>& snapshot) {
  if (!snapshot) return {std::nullopt, platform::localized("Unknown"), std::nullopt};
  return {snapshot->bundleIdentifier,
          snapshot->localizedName.value_or(platform::localized("Unknown")),
          snapshot->processIdentifier};
}

void NotesPresenceService::start() {
  if (activationObserver_ || terminationObserver_) return;
  auto center = Workspace::shared().notificationCenter();
  // The observers hold only a weak pointer. They do not keep the service alive, and a notification
  // that arrives after its end does nothing.
  std::weak_ptr<NotesPresenceService> weak = weak_from_this();
  activationObserver_ =
      center->addObserver(std::string(WorkspaceNotification::kDidActivateApplication),
                          [weak](const Notification& notification) {
                            if (auto self = weak.lock()) self->handleActivation(notification);
                          });
  terminationObserver_ =
      center->addObserver(std::string(WorkspaceNotification::kDidTerminateApplication),
                          [weak](const Notification& notification) {
                            if (auto self = weak.lock()) self->handleTermination(notification);
                          });
  publish(state(FrontmostAppSnapshot::from(Workspace::shared().frontmostApplication())));
}

void NotesPresenceService::stop() {
  if (activationObserver_) activationObserver_->remove();
  if (terminationObserver_) terminationObserver_->remove();
  activationObserver_.reset();
  terminationObserver_.reset();
}

void NotesPresenceService::handleActivation(const Notification& notification) {
  const auto activated = FrontmostAppSnapshot::from(notificationApplication(notification));
  const auto frontmost = FrontmostAppSnapshot::from(Workspace::shared().frontmostApplication());
  // The application named by the notification wins. The workspace's answer is used only when the
  // notification carries none.
  publish(state(activated ? activated : frontmost));
}

// With pid 42 quitting and the workspace still naming 42 as frontmost, the unknown state is
// reported. If another pid is frontmost, that application is reported.
void NotesPresenceService::handleTermination(const Notification& notification) {
  const auto terminated = notificationApplication(notification);
  const auto frontmost = FrontmostAppSnapshot::from(Workspace::shared().frontmostApplication());
  // The workspace may still name the quitting application frontmost at this moment.
  if (!frontmost || (terminated && frontmost->processIdentifier == terminated->processIdentifier)) {
    publish(state(std::nullopt));
    return;
  }
  publish(state(frontmost));
}

void NotesPresenceService::publish(const NotesPresenceState& next) {
  if (lastState_ && *lastState_ == next) return;
  // Stored before the callback runs, so a nested `publish` already compares with the new state. It
  // is stored without a callback too, so one set later does not receive this state.
  lastState_ = next;
  if (onChange) onChange(next);
}

}  // namespace ondrel
