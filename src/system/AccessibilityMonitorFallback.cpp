// The monitor's fallback: the requirements and their log, the polling while any exists, and the
// retry of failed registrations after growing delays.
#include <algorithm>
#include <string>

#include "platform/async/MainTimers.h"
#include "system/AccessibilityMonitor.h"
#include "system/internal/AccessibilityMonitorInternal.h"

namespace ondrel {

using namespace accessibility_monitor_internal;

// --- Fallback polling and registration retry -----------------------------------------------------

void AccessibilityMonitor::setRequirement(std::optional<Mode> mode, Source source, bool retries,
                                          int line) {
  // Read before the change, since the log needs the old requirement to tell whether anything
  // changed.
  const auto previous = fallbackState_.requirement(source);
  fallbackState_.setRequirement(mode, source, retries);
  logFallbackTransition(source, previous, line);
  // Both calls look at the requirements of all sources, so dropping one source leaves the retry
  // and the polling running while another still needs them.
  scheduleSubscriptionRetry();
  updateFallbackPolling();
}

void AccessibilityMonitor::recordSubscriptionResults(
    const std::vector<std::optional<AccessibilityFallbackRequirement>>& results, Source source,
    int line) {
  // Merges the results of one source: successes are empty and skipped, the largest mode wins, and
  // one retryable failure is enough to ask for a retry. The comparison relies on the order of
  // Mode's enumerators. If all succeeded, mode stays empty and the source's requirement is
  // dropped.
  std::optional<Mode> mode;
  bool retries = false;
  for (const auto& result : results) {
    if (!result) continue;
    if (!mode || result->mode > *mode) mode = result->mode;
    retries = retries || result->retriesSubscriptionRegistration;
  }
  setRequirement(mode, source, retries, line);
}

void AccessibilityMonitor::logFallbackTransition(
    Source source, const std::optional<AccessibilityFallbackRequirement>& previous, int line) {
  const auto current = fallbackState_.requirement(source);
  // A retry that fails in the same way as before logs nothing.
  if (current == previous) return;
  // This is the mode over all sources, so a source can go to "none" while polling is still logged
  // as on.
  const auto polling = fallbackState_.pollingMode();
  logger_.notice(
      "Fallback",
      {Logger::pub(caseName(source)), Logger::pub("->"),
       Logger::pub(current ? caseName(current->mode) : "none"),
       Logger::pub(std::string("retry=") +
                   (current && current->retriesSubscriptionRegistration ? "true" : "false")),
       Logger::pub("line=" + std::to_string(line)),
       Logger::pub("polling=" + std::string(polling ? caseName(*polling) : "off"))});
}

void AccessibilityMonitor::scheduleSubscriptionRetry() {
  // With nothing left to retry the attempt count starts over, so a later failure begins again at
  // the shortest delay.
  if (fallbackState_.retryingSources().empty()) {
    subscriptionRetryTask_.cancel();
    subscriptionRetryTask_ = {};
    subscriptionRetryAttempt_ = 0;
    return;
  }
  // Each change of a requirement comes through here; a pending retry keeps its time and uses up no
  // further delay.
  if (subscriptionRetryTask_.isValid()) return;
  // Attempts 0 to 4 take entries 0 to 4 and later ones repeat entry 4, so the table needs at least
  // five entries.
  const auto delay = kSubscriptionRetryDelays[std::min(subscriptionRetryAttempt_, 4)];
  ++subscriptionRetryAttempt_;
  subscriptionRetryTask_ =
      platform::afterDelayOnMain(weak_from_this(), delay, [](AccessibilityMonitor& self) {
        // Cleared first, because the registrations below come back to scheduleSubscriptionRetry,
        // which returns early while a task is valid. The last call covers a retry that recorded
        // nothing.
        self.subscriptionRetryTask_ = {};
        self.retrySubscriptions();
        self.scheduleSubscriptionRetry();
      });
}

void AccessibilityMonitor::retrySubscriptions() {
  // A copy, so the registrations below can change the requirements without changing which sources
  // are retried in this round.
  const auto retrying = fallbackState_.retryingSources();
  // The other registrations need the observer, so its failure is answered by a whole new start and
  // nothing else.
  if (retrying.contains(Source::observer)) {
    if (const auto pid = notesEditor_->targetProcessIdentifier()) start(*pid);
    return;
  }
  if (retrying.contains(Source::application) && observedApplicationElement_) {
    registerApplicationNotifications(*observedApplicationElement_);
  }
  if (retrying.contains(Source::window) && observedWindowElement_)
    registerWindowNotifications(*observedWindowElement_);
  if (retrying.contains(Source::focusedElement) && observedFocusedElement_) {
    const auto element = *observedFocusedElement_;
    // The role is read again because it decides which failures count; without one, all of them do.
    registerFocusedElementNotifications(element,
                                        readStringAttribute(element, AXAttribute::kRole).value);
  }
  // Refreshes whether or not the registration worked this time, as the window may have changed
  // unnoticed in the meantime.
  if (retrying.contains(Source::window)) {
    invalidateWindowInspection();
    refreshContext(false);
  }
}

void AccessibilityMonitor::updateFallbackPolling() {
  if (fallbackState_.requirementsBySource.empty()) {
    fallbackPollingTimer_.cancel();
    fallbackPollingTimer_ = {};
    return;
  }
  // A running timer is kept even when the mode changes, since each tick asks for the current mode.
  if (fallbackPollingTimer_.isValid()) return;
  fallbackPollingTimer_ = platform::repeatingOnMain(weak_from_this(), kFallbackPollingInterval,
                                                    [](AccessibilityMonitor& self) {
                                                      self.pollingTick();
                                                      return true;
                                                    });
}

void AccessibilityMonitor::pollingTick() {
  const auto mode = fallbackState_.pollingMode();
  if (!mode) return;
  if (*mode == Mode::fullContext) {
    // When the recovery state calls for it, the cached inspection is dropped so that the refresh
    // below looks at the window afresh.
    if (windowInspectionRecoveryState_.advance(windowInspectionCache_.result) &&
        lastInspectedWindowElement_) {
      windowInspectionCache_ = {};
    }
    refreshContext(false);
  } else {
    refreshWindowGeometry();
  }
}

void AccessibilityMonitor::resetFallbackState() {
  if (!fallbackState_.requirementsBySource.empty()) logger_.notice("Fallback reset; polling=off");
  fallbackPollingTimer_.cancel();
  fallbackPollingTimer_ = {};
  subscriptionRetryTask_.cancel();
  subscriptionRetryTask_ = {};
  subscriptionRetryAttempt_ = 0;
  // Cleared directly and not through setRequirement, which would schedule the retry and the
  // polling again while other sources remained.
  fallbackState_.requirementsBySource.clear();
}

}  // namespace ondrel
