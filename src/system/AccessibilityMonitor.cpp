// The monitor's values (the fallback state and the window-search recovery) and its lifecycle:
// creation, start and re-targeting on a Notes process, and stop.
#include "system/AccessibilityMonitor.h"

#include <algorithm>

#include "platform/async/Runtime.h"
#include "platform/desktop/RunLoop.h"
#include "platform/desktop/Workspace.h"
#include "system/internal/AccessibilityMonitorInternal.h"

namespace ondrel {

using namespace accessibility_monitor_internal;

std::string_view caseName(AccessibilityFallbackSource source) {
  switch (source) {
    case Source::observer:
      return "observer";
    case Source::application:
      return "application";
    case Source::window:
      return "window";
    case Source::windowInspection:
      return "windowInspection";
    case Source::focusedElement:
      return "focusedElement";
    case Source::contextRead:
      return "contextRead";
    case Source::selectedTextGeometry:
      return "selectedTextGeometry";
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return "";
}

std::string_view caseName(AccessibilityFallbackPollingMode mode) {
  return mode == Mode::fullContext ? "fullContext" : "windowGeometry";
}

std::string_view caseName(AccessibilityMonitor::NotesTextAreaLookupPath path) {
  switch (path) {
    case AccessibilityMonitor::NotesTextAreaLookupPath::systemFocus:
      return "systemFocus";
    case AccessibilityMonitor::NotesTextAreaLookupPath::appFocus:
      return "appFocus";
    case AccessibilityMonitor::NotesTextAreaLookupPath::windowSearch:
      return "windowSearch";
  }
  return "none";
}

// --- Fallback state ------------------------------------------------------------------------------

void AccessibilityFallbackState::setRequirement(std::optional<Mode> mode, Source source,
                                                bool retries) {
  // A source holds at most one requirement: a new one replaces its mode and retry flag together,
  // and sources do not affect each other.
  if (mode) {
    requirementsBySource[source] = {*mode, retries};
  } else {
    requirementsBySource.erase(source);
  }
}

std::optional<AccessibilityFallbackRequirement> AccessibilityFallbackState::requirement(
    Source source) const {
  const auto found = requirementsBySource.find(source);
  if (found == requirementsBySource.end()) return std::nullopt;
  return found->second;
}

// Takes the maximum over the sources, so one source that needs the full context outweighs others
// content with window geometry. Once the last requirement is erased the result is absent.
std::optional<Mode> AccessibilityFallbackState::pollingMode() const {
  std::optional<Mode> highest;
  for (const auto& [source, requirement] : requirementsBySource) {
    // The comparison relies on the numeric order of the enumerators, 0 for window geometry and 1
    // for the full context.
    if (!highest || requirement.mode > *highest) highest = requirement.mode;
  }
  return highest;
}

std::set<Source> AccessibilityFallbackState::retryingSources() const {
  std::set<Source> sources;
  for (const auto& [source, requirement] : requirementsBySource) {
    if (requirement.retriesSubscriptionRegistration) sources.insert(source);
  }
  return sources;
}

// Doubles the number of skipped polls between searches, up to 32. From the initial state calls 1,
// 3, 6, 11 and 20 return true, with 1, 2, 4 and 8 calls refused in between; at the limit one call
// in 33 returns true, about every 11.6 s at 350 ms a poll.
bool AccessibilityMonitor::NotesWindowInspectionRecoveryState::advance(
    const std::optional<CacheResult>& result) {
  // No result yet, or an editor found, needs no recovery. The back-off starts over, so when the
  // editor is lost later the first poll searches at once.
  if (!result || *result == CacheResult::contentWithEditor) {
    *this = {};
    return false;
  }
  if (pollsUntilInspection > 0) {
    --pollsUntilInspection;
    return false;
  }
  // The wait is taken before the interval doubles; the other order would skip two polls after the
  // first search instead of one.
  pollsUntilInspection = nextPollInterval;
  nextPollInterval = std::min(2 * nextPollInterval, 32);
  return true;
}

bool AccessibilityMonitor::FocusedWindowContextRead::isBusy() const {
  return focusedElement.isBusy() || window.isBusy() || focusedRole.isBusy() || windowFrame.isBusy();
}

namespace {

bool isProcessRunning(int pid) {
  return platform::Workspace::shared().runningApplication(pid).has_value();
}

}  // namespace

// --- Lifecycle -----------------------------------------------------------------------------------

std::shared_ptr<AccessibilityMonitor> AccessibilityMonitor::create() {
  // The constructor is private, so std::make_shared could not call it. Ownership by a shared
  // pointer is required, because start() takes weak_from_this() for the observer's callback.
  auto monitor = std::shared_ptr<AccessibilityMonitor>(new AccessibilityMonitor());
  // Another Notes process has windows of its own. Held weakly: the editor access is shared with
  // the features that write into the note and may outlive the monitor.
  std::weak_ptr<AccessibilityMonitor> weak = monitor;
  monitor->notesEditor_->onProcessForgotten = [weak] {
    if (auto self = weak.lock()) self->resetWindowInspection();
  };
  return monitor;
}

AccessibilityMonitor::AccessibilityMonitor() = default;

AccessibilityMonitor::~AccessibilityMonitor() {
  // Pending tasks are cancelled before the members they belong to go away. A notification already
  // posted to the main loop holds only a weak pointer and finds no monitor.
  for (auto* task : {&fallbackPollingTimer_, &subscriptionRetryTask_, &pendingRefreshTask_,
                     &contextReadRetryTask_, &windowInspectionRetryTask_}) {
    task->cancel();
  }
  if (observer_) platform::RunLoop::main()->removeSource(observer_->runLoopSource());
}

platform::MonotonicTime AccessibilityMonitor::now() const {
  return platform::Runtime::clock().now();
}

// Falls into three outcomes after the checks: the process is already observed and is only
// refreshed, a new observer is installed, or creation failed and polling stands in for it. Calling
// it again for the same process therefore does not register twice.
void AccessibilityMonitor::start(int pid) {
  if (!Accessibility::isProcessTrusted() || !isProcessRunning(pid)) {
    // stop() publishes nothing, so the empty context is published separately, also when
    // observation was not active.
    if (isObservationActive_) stop();
    publishContext({});
    return;
  }
  // Read before stop() can clear the flag, so a switch from one process to another still counts as
  // active.
  const bool wasActive = isObservationActive_;
  // An observer is bound to the process it was created for. After this line, one that still exists
  // belongs to pid.
  if (observer_ && observerProcessIdentifier_ != pid) stop();
  // Must follow stop(), which sets the target process to none.
  notesEditor_->setTargetProcess(pid);
  isObservationActive_ = true;
  if (!wasActive && lastInspectedWindowElement_) windowInspectionCache_ = {};
  if (observer_) {
    refreshContext(false);
    return;
  }
  std::weak_ptr<AccessibilityMonitor> weak = weak_from_this();
  auto created =
      platform::AXObserver::create(pid, [weak](platform::AXObserver&, const AXUIElement&,
                                               const std::string& notification, void* refcon) {
        if (refcon == nullptr) return;
        // Never inside another Accessibility call of the monitor: the work is a job of its own.
        platform::postToMain([weak, notification] {
          if (auto self = weak.lock()) self->handleNotification(notification);
        });
      });
  // Creation can also yield a null observer without an error; that case is treated below as a
  // general failure.
  if (created && *created) {
    // Reset before registering: requirements recorded by failed registrations must survive, and
    // those left from an earlier failed start must not.
    resetFallbackState();
    observer_ = *created;
    observerProcessIdentifier_ = pid;
    platform::RunLoop::main()->addSource(observer_->runLoopSource());
    observedApplicationElement_ = AXUIElement::application(pid);
    registerApplicationNotifications(*observedApplicationElement_);
    refreshContext(false);
    return;
  }
  // Only a busy application is worth another attempt at creating the observer. With other errors
  // the source still requires full polling, but does not ask for a retry.
  const AXError error = created ? AXError::failure : created.error();
  const auto previous = fallbackState_.requirement(Source::observer);
  fallbackState_.setRequirement(Mode::fullContext, Source::observer,
                                error == AXError::cannotComplete);
  logFallbackTransition(Source::observer, previous, __LINE__);
  scheduleSubscriptionRetry();
  updateFallbackPolling();
  refreshContext(false);
}

// Also runs inside start() when the process changes, so it must leave no task, requirement or
// element of the old process behind.
void AccessibilityMonitor::stop() {
  isObservationActive_ = false;
  notesEditor_->setTargetProcess(std::nullopt);
  resetFallbackState();
  pendingRefreshTask_.cancel();
  pendingRefreshTask_ = {};
  pendingRefreshIsImmediate_ = false;
  pendingRefreshMode_.reset();
  lastEventDrivenRefreshInstant_.reset();
  eventDrivenRefreshHoldDeadline_.reset();
  contextReadRetryTask_.cancel();
  contextReadRetryTask_ = {};
  contextReadRetryCount_ = 0;
  windowInspectionRetryTask_.cancel();
  windowInspectionRetryTask_ = {};
  // Notifications are removed while the observer and the application element still exist; both are
  // released only afterwards.
  if (observer_) {
    unregisterWindowAndFocusedNotifications();
    if (observedApplicationElement_)
      unregisterApplicationNotifications(*observedApplicationElement_);
    platform::RunLoop::main()->removeSource(observer_->runLoopSource());
  }
  observer_.reset();
  observerProcessIdentifier_.reset();
  observedApplicationElement_.reset();
  lastContext_.reset();
  resetWindowInspection();
}

}  // namespace ondrel
