// The monitor's notification registrations on the Notes application, its focused window and its
// focused element, and the fallback requirements their failures record.
#include <functional>
#include <vector>

#include "system/AccessibilityMonitor.h"
#include "system/internal/AccessibilityMonitorInternal.h"

namespace ondrel {

using namespace accessibility_monitor_internal;

// --- Observation ---------------------------------------------------------------------------------

namespace {
// One notification to register. When a tracked one fails, polling in its mode stands in for it;
// the result of an untracked one is ignored and its mode is not used.
struct Registration {
  std::string_view name;
  bool tracked;
  Mode mode;
};
// A missed change of focus or window can make the whole context stale, so the tracked entries ask
// for full polling.
constexpr Registration kApplicationRegistrations[] = {
    {AXNotification::kFocusedUIElementChanged, true, Mode::fullContext},
    {AXNotification::kFocusedWindowChanged, true, Mode::fullContext},
    {AXNotification::kWindowCreated, false, Mode::fullContext},
    // The note list changes its selection while the editor keeps the focus (a note opened by a
    // link, a script or a click that reaches the list before the focus moves): registered on the
    // application, the list's notification arrives whichever element has the focus.
    {AXNotification::kSelectedRowsChanged, false, Mode::fullContext},
};
// Without these only the frames go stale, so polling the geometry is enough.
constexpr Registration kWindowRegistrations[] = {
    {AXNotification::kLayoutChanged, true, Mode::windowGeometry},
    {AXNotification::kMoved, true, Mode::windowGeometry},
    {AXNotification::kResized, true, Mode::windowGeometry},
    {AXNotification::kUIElementDestroyed, false, Mode::windowGeometry},
};
// These have no tracked flag of their own, because whether a failure matters depends on the role
// of the focused element.
constexpr std::string_view kFocusedElementNotifications[] = {AXNotification::kValueChanged,
                                                             AXNotification::kSelectedTextChanged,
                                                             AXNotification::kSelectedRowsChanged};
}  // namespace

std::optional<AccessibilityFallbackRequirement> AccessibilityMonitor::addNotification(
    std::string_view name, const AXUIElement& element, Mode mode) {
  // Without an observer nothing is tried and nothing counts as failed here; the observer has a
  // source of its own for its requirement.
  if (!observer_) return std::nullopt;
  // The observer gets the monitor as a bare pointer, so a registration must not outlive the
  // monitor.
  const AXError error = observer_->addNotification(element, name, this);
  // A retry registers a source's whole list again, including the entries that worked before, so
  // "already registered" has to count as success.
  if (error == AXError::success || error == AXError::notificationAlreadyRegistered)
    return std::nullopt;
  logger_.notice("AX notification registration failed:",
                 {Logger::pub(name), Logger::pub(platform::code(error))});
  // Only cannotComplete, the answer of an application that is busy, is worth another try. If
  // kMoved fails with it, the result is windowGeometry with a retry; with another error it is
  // windowGeometry without one, and polling alone fills the gap.
  return AccessibilityFallbackRequirement{mode, error == AXError::cannotComplete};
}

namespace {
// Registers the notifications of one element's table in order; the failures of the tracked ones.
template <std::size_t N>
std::vector<std::optional<AccessibilityFallbackRequirement>> registerTable(
    const Registration (&table)[N], const AXUIElement& element, platform::AXObserver* observer,
    void* refcon,
    const std::function<std::optional<AccessibilityFallbackRequirement>(const Registration&)>&
        tracked) {
  // Holds one entry for each tracked notification, empty on success: two for the application's
  // table and three for the window's.
  std::vector<std::optional<AccessibilityFallbackRequirement>> results;
  for (const auto& registration : table) {
    if (registration.tracked) {
      results.push_back(tracked(registration));
    } else if (observer) {
      // The error is dropped, so a failure here starts neither polling nor a retry.
      observer->addNotification(element, registration.name, refcon);
    }
  }
  return results;
}
}  // namespace

void AccessibilityMonitor::registerApplicationNotifications(const AXUIElement& element) {
  // If the focused-window notification cannot complete and the focused-element one succeeds, the
  // results are one empty entry and one fullContext entry with a retry, which are recorded
  // together as a single requirement for the application.
  recordSubscriptionResults(registerTable(kApplicationRegistrations, element, observer_.get(), this,
                                          [&](const Registration& r) {
                                            return addNotification(r.name, element, r.mode);
                                          }),
                            Source::application, __LINE__);
}

void AccessibilityMonitor::registerWindowNotifications(const AXUIElement& element) {
  recordSubscriptionResults(registerTable(kWindowRegistrations, element, observer_.get(), this,
                                          [&](const Registration& r) {
                                            return addNotification(r.name, element, r.mode);
                                          }),
                            Source::window, __LINE__);
}

// All three notifications are tried on whatever has the focus, but a failure counts only where the
// role makes the notification matter. For a text area these are the value and the selected text,
// for an outline or a row the selected rows. An unknown role counts all three, while a button
// counts none and so leaves no requirement.
void AccessibilityMonitor::registerFocusedElementNotifications(
    const AXUIElement& element, const std::optional<std::string>& role) {
  std::vector<std::optional<AccessibilityFallbackRequirement>> results;
  const bool textTracked = !role || *role == AXRole::kTextArea;
  const bool rowsTracked = !role || *role == AXRole::kOutline || *role == AXRole::kRow;
  for (const auto name : kFocusedElementNotifications) {
    const bool tracked = name == AXNotification::kSelectedRowsChanged ? rowsTracked : textTracked;
    if (tracked) {
      results.push_back(addNotification(name, element, Mode::fullContext));
    } else if (observer_) {
      observer_->addNotification(element, name, this);
    }
  }
  recordSubscriptionResults(results, Source::focusedElement, __LINE__);
}

// Recording no mode also lets setRequirement end the polling and the retry if this was the last
// source that needed them.
void AccessibilityMonitor::removeSourceRequirement(Source source, int line) {
  setRequirement(std::nullopt, source, false, line);
}

void AccessibilityMonitor::unregisterApplicationNotifications(const AXUIElement& element) {
  // Removal goes through the whole table, untracked entries included, since those were registered
  // as well. The requirement is dropped even without an observer.
  if (observer_) {
    for (const auto& registration : kApplicationRegistrations)
      observer_->removeNotification(element, registration.name);
  }
  removeSourceRequirement(Source::application, __LINE__);
}

void AccessibilityMonitor::unregisterWindowNotifications(const AXUIElement& element) {
  if (observer_) {
    for (const auto& registration : kWindowRegistrations)
      observer_->removeNotification(element, registration.name);
  }
  removeSourceRequirement(Source::window, __LINE__);
}

void AccessibilityMonitor::unregisterFocusedElementNotifications(const AXUIElement& element) {
  // The element's role plays no part here, because registration tried every name whatever the role
  // was.
  if (observer_) {
    for (const auto name : kFocusedElementNotifications)
      observer_->removeNotification(element, name);
  }
  removeSourceRequirement(Source::focusedElement, __LINE__);
}

void AccessibilityMonitor::unregisterWindowAndFocusedNotifications() {
  // The elements are reset only after this, as the removal still needs them.
  if (observedWindowElement_) unregisterWindowNotifications(*observedWindowElement_);
  if (observedFocusedElement_) unregisterFocusedElementNotifications(*observedFocusedElement_);
  observedWindowElement_.reset();
  observedFocusedElement_.reset();
}

void AccessibilityMonitor::updateObservedElements(const std::optional<AXUIElement>& window,
                                                  const std::optional<AXUIElement>& focusedElement,
                                                  const std::optional<std::string>& focusedRole) {
  // Forgetting the elements makes the next call that has an observer see them as new and register
  // them.
  if (!observer_) {
    observedWindowElement_.reset();
    observedFocusedElement_.reset();
    return;
  }
  // True when the window differs from the observed one, or when only one of the two exists. The
  // same window again, or none both times, leaves the registrations and their requirement alone.
  if (!(window && observedWindowElement_ && *window == *observedWindowElement_) &&
      (window || observedWindowElement_)) {
    // The old window goes first: removing it drops the window source's requirement, and in the
    // other order that would wipe out a failure just recorded for the new window.
    if (observedWindowElement_) unregisterWindowNotifications(*observedWindowElement_);
    // Stored even when the registration then fails, because retrySubscriptions takes the element
    // to register again from here.
    observedWindowElement_ = window;
    if (window) registerWindowNotifications(*window);
  }
  if (!(focusedElement && observedFocusedElement_ && *focusedElement == *observedFocusedElement_) &&
      (focusedElement || observedFocusedElement_)) {
    // The same order as for the window, since the old and the new element share one source.
    if (observedFocusedElement_) unregisterFocusedElementNotifications(*observedFocusedElement_);
    observedFocusedElement_ = focusedElement;
    // The role is used only when the element changes; a new role on the same element does not
    // register it again.
    if (focusedElement) registerFocusedElementNotifications(*focusedElement, focusedRole);
  }
}

}  // namespace ondrel
