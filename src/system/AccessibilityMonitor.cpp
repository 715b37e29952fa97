#include "system/AccessibilityMonitor.h"

#include <algorithm>

#include "platform/async/MainTimers.h"
#include "platform/async/Runtime.h"
#include "platform/desktop/RunLoop.h"
#include "platform/desktop/Workspace.h"

namespace ondrel {

using platform::Accessibility;
using platform::CancellationError;
using platform::Duration;
using platform::Logger;
using platform::Task;
namespace AXAttribute = platform::AXAttribute;
namespace AXRole = platform::AXRole;
namespace AXNotification = platform::AXNotification;
using Mode = AccessibilityFallbackPollingMode;
using Source = AccessibilityFallbackSource;
using CacheResult = AccessibilityMonitor::NotesWindowInspectionCacheState::Result;

std::string_view caseName(AccessibilityFallbackSource source) {
  switch (source) {
    case Source::observer: return "observer";
    case Source::application: return "application";
    case Source::window: return "window";
    case Source::windowInspection: return "windowInspection";
    case Source::focusedElement: return "focusedElement";
    case Source::contextRead: return "contextRead";
    case Source::selectedTextGeometry: return "selectedTextGeometry";
  }
  return "";
}

std::string_view caseName(AccessibilityFallbackPollingMode mode) {
  return mode == Mode::fullContext ? "fullContext" : "windowGeometry";
}

std::string_view caseName(AccessibilityMonitor::NotesTextAreaLookupPath path) {
  switch (path) {
    case AccessibilityMonitor::NotesTextAreaLookupPath::systemFocus: return "systemFocus";
    case AccessibilityMonitor::NotesTextAreaLookupPath::appFocus: return "appFocus";
    case AccessibilityMonitor::NotesTextAreaLookupPath::windowSearch: return "windowSearch";
  }
  return "none";
}

// --- Fallback state ------------------------------------------------------------------------------

void AccessibilityFallbackState::setRequirement(std::optional<Mode> mode, Source source, bool retries) {
  if (mode) {
    requirementsBySource[source] = {*mode, retries};
  } else {
    requirementsBySource.erase(source);
  }
}

std::optional<AccessibilityFallbackRequirement> AccessibilityFallbackState::requirement(Source source) const {
  const auto found = requirementsBySource.find(source);
  if (found == requirementsBySource.end()) return std::nullopt;
  return found->second;
}

std::optional<Mode> AccessibilityFallbackState::pollingMode() const {
  std::optional<Mode> highest;
  for (const auto& [source, requirement] : requirementsBySource) {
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

bool AccessibilityMonitor::NotesWindowInspectionRecoveryState::advance(const std::optional<CacheResult>& result) {
  if (!result || *result == CacheResult::contentWithEditor) {
    *this = {};
    return false;
  }
  if (pollsUntilInspection > 0) {
    --pollsUntilInspection;
    return false;
  }
  pollsUntilInspection = nextPollInterval;
  nextPollInterval = std::min(2 * nextPollInterval, 32);
  return true;
}

bool AccessibilityMonitor::FocusedWindowContextRead::isBusy() const {
  return focusedElement.isBusy() || window.isBusy() || focusedRole.isBusy() || windowFrame.isBusy();
}

namespace {

bool isAtLeastEditorSized(const Rect& frame) {
  return frame.width() >= AccessibilityMonitor::kMinimumEditorSide &&
         frame.height() >= AccessibilityMonitor::kMinimumEditorSide;
}

bool intersects(const Rect& a, const Rect& b) { return !a.intersection(b).isNull(); }

bool acceptableEditorFrame(const Rect& frame, const std::optional<Rect>& windowFrame) {
  return isAtLeastEditorSized(frame) && (!windowFrame || intersects(frame, *windowFrame));
}

std::int64_t wholeMilliseconds(Duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

bool isProcessRunning(int pid) {
  return platform::Workspace::shared().runningApplication(pid).has_value();
}

}  // namespace

// --- Lifecycle -----------------------------------------------------------------------------------

std::shared_ptr<AccessibilityMonitor> AccessibilityMonitor::create() {
  return std::shared_ptr<AccessibilityMonitor>(new AccessibilityMonitor());
}

AccessibilityMonitor::AccessibilityMonitor() = default;

AccessibilityMonitor::~AccessibilityMonitor() {
  for (auto* task : {&fallbackPollingTimer_, &subscriptionRetryTask_, &pendingRefreshTask_,
                     &contextReadRetryTask_, &windowInspectionRetryTask_}) {
    task->cancel();
  }
  if (observer_) platform::RunLoop::main()->removeSource(observer_->runLoopSource());
}

platform::MonotonicTime AccessibilityMonitor::now() const { return platform::Runtime::clock().now(); }

void AccessibilityMonitor::start(int pid) {
  if (!Accessibility::isProcessTrusted() || !isProcessRunning(pid)) {
    if (isObservationActive_) stop();
    publishContext({});
    return;
  }
  const bool wasActive = isObservationActive_;
  if (observer_ && observerProcessIdentifier_ != pid) stop();
  activeNotesProcessIdentifier_ = pid;
  isObservationActive_ = true;
  if (!wasActive && lastInspectedWindowElement_) windowInspectionCache_ = {};
  if (observer_) {
    refreshContext(false);
    return;
  }
  std::weak_ptr<AccessibilityMonitor> weak = weak_from_this();
  auto created = platform::AXObserver::create(
      pid, [weak](platform::AXObserver&, const AXUIElement&, const std::string& notification, void* refcon) {
        if (refcon == nullptr) return;
        // Never inside another Accessibility call of the monitor: the work is a job of its own.
        platform::postToMain([weak, notification] {
          if (auto self = weak.lock()) self->handleNotification(notification);
        });
      });
  if (created && *created) {
    resetFallbackState();
    observer_ = *created;
    observerProcessIdentifier_ = pid;
    platform::RunLoop::main()->addSource(observer_->runLoopSource());
    observedApplicationElement_ = AXUIElement::application(pid);
    registerApplicationNotifications(*observedApplicationElement_);
    refreshContext(false);
    return;
  }
  const AXError error = created ? AXError::failure : created.error();
  const auto previous = fallbackState_.requirement(Source::observer);
  fallbackState_.setRequirement(Mode::fullContext, Source::observer, error == AXError::cannotComplete);
  logFallbackTransition(Source::observer, previous, __LINE__);
  scheduleSubscriptionRetry();
  updateFallbackPolling();
  refreshContext(false);
}

void AccessibilityMonitor::stop() {
  isObservationActive_ = false;
  activeNotesProcessIdentifier_.reset();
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
  if (observer_) {
    unregisterWindowAndFocusedNotifications();
    if (observedApplicationElement_) unregisterApplicationNotifications(*observedApplicationElement_);
    platform::RunLoop::main()->removeSource(observer_->runLoopSource());
  }
  observer_.reset();
  observerProcessIdentifier_.reset();
  observedApplicationElement_.reset();
  lastContext_.reset();
  resetWindowInspection();
}

// --- Process and window resolution ---------------------------------------------------------------

void AccessibilityMonitor::forgetProcessCaches() {
  notesEditorCache_.reset();
  resetWindowInspection();
}

std::optional<AXUIElement> AccessibilityMonitor::notesApplicationElement() {
  if (!activeNotesProcessIdentifier_ || !isProcessRunning(*activeNotesProcessIdentifier_)) return std::nullopt;
  if (lastNotesProcessIdentifier_ != activeNotesProcessIdentifier_) forgetProcessCaches();
  lastNotesProcessIdentifier_ = activeNotesProcessIdentifier_;
  return AXUIElement::application(*activeNotesProcessIdentifier_);
}

std::optional<AXUIElement> AccessibilityMonitor::lastNotesApplicationElement() {
  if (lastNotesProcessIdentifier_ && isProcessRunning(*lastNotesProcessIdentifier_)) {
    return AXUIElement::application(*lastNotesProcessIdentifier_);
  }
  forgetProcessCaches();
  lastNotesProcessIdentifier_.reset();
  return std::nullopt;
}

std::optional<AXUIElement> AccessibilityMonitor::notesFocusedElement() {
  const auto application = notesApplicationElement();
  if (!application) return std::nullopt;
  return readElementAttribute(*application, AXAttribute::kFocusedUIElement).value;
}

bool AccessibilityMonitor::isTextElement(const AXUIElement& element) {
  const auto role = readStringAttribute(element, AXAttribute::kRole).value;
  return role == AXRole::kTextArea || role == AXRole::kTextField;
}

AXRead<std::optional<AXUIElement>> AccessibilityMonitor::resolveFocusedStandardWindow(
    const AXUIElement& application) {
  const auto window = readElementAttribute(application, AXAttribute::kFocusedWindow);
  if (!window.value) return {std::nullopt, window.error};
  const auto role = readStringAttribute(*window.value, AXAttribute::kRole);
  const auto subrole = readStringAttribute(*window.value, AXAttribute::kSubrole);
  if (role.isBusy() || subrole.isBusy()) return {std::nullopt, AXError::cannotComplete};
  if (role.value == AXRole::kWindow && subrole.value == AXRole::kStandardWindow) return {window.value, AXError::success};
  return {std::nullopt, AXError::success};
}

AccessibilityMonitor::FocusedWindowContextRead AccessibilityMonitor::makeFocusedWindowContextRead(
    const AXUIElement& application) {
  FocusedWindowContextRead read;
  read.focusedElement = readElementAttribute(application, AXAttribute::kFocusedUIElement);
  read.window = resolveFocusedStandardWindow(application);
  if (read.focusedElement.value) read.focusedRole = readStringAttribute(*read.focusedElement.value, AXAttribute::kRole);
  if (read.window.value) read.windowFrame = readFrame(*read.window.value);
  return read;
}

AccessibilityMonitor::InspectionOutcome AccessibilityMonitor::inspectWindow(const AXUIElement& window,
                                                                            const std::optional<Rect>& windowFrame) {
  std::vector<AXUIElement> stack{window};
  int budget = kWindowSearchBudget;
  bool complete = true;
  bool sawSplitGroup = false;
  std::optional<EditorFrame> editor;
  while (!stack.empty()) {
    // The budget is tested before an element is taken, so that none is dropped unexamined: what
    // is left on the stack makes the search incomplete.
    if (budget == 0) break;
    const AXUIElement element = stack.back();
    stack.pop_back();
    const auto role = readStringAttribute(element, AXAttribute::kRole);
    if (role.isBusy()) complete = false;
    if (role.value == AXRole::kSplitGroup) {
      sawSplitGroup = true;
      if (editor) return {editor, true, true};
    }
    if (!editor && role.value == AXRole::kTextArea) {
      const auto frame = readFrame(element);
      if (frame.isBusy()) complete = false;
      if (frame.value) {
        const Rect screen = convertAXRectToScreenRect(*frame.value);
        if (acceptableEditorFrame(screen, windowFrame)) {
          editor = EditorFrame{element, screen};
          if (sawSplitGroup) return {editor, true, true};
        }
      }
    }
    const auto children = readElementArrayAttribute(element, AXAttribute::kChildren);
    if (children.isBusy()) complete = false;
    for (const auto& child : children.value) stack.push_back(child);
    --budget;
  }
  if (editor) return {editor, true, true};
  return {std::nullopt, sawSplitGroup, stack.empty() && complete};
}

void AccessibilityMonitor::beginWindowInspection(const AXUIElement& window) {
  setRequirement(std::nullopt, Source::windowInspection, false, __LINE__);
  windowInspectionRetryTask_.cancel();
  windowInspectionRetryTask_ = {};
  windowInspectionRetryCount_ = 0;
  windowInspectionRecoveryState_ = {};
  lastInspectedWindowElement_ = window;
  stableWindowResolution_.reset();
  windowInspectionCache_ = {};
}

AccessibilityMonitor::NotesWindowResolution AccessibilityMonitor::storeWindowInspection(
    const std::optional<EditorFrame>& editor, bool isContentWindow, bool isComplete, const AXUIElement& window) {
  lastInspectedWindowElement_ = window;
  windowInspectionCache_.result = isContentWindow
                                      ? (editor ? CacheResult::contentWithEditor : CacheResult::contentWithoutEditor)
                                      : CacheResult::auxiliary;
  windowInspectionCache_.isComplete = isComplete;
  if (isComplete) stableWindowResolution_ = NotesWindowResolution{editor, isContentWindow};
  if (!isComplete && isObservationActive_) {
    setRequirement(Mode::windowGeometry, Source::windowInspection, false, __LINE__);
  } else {
    setRequirement(std::nullopt, Source::windowInspection, false, __LINE__);
  }
  if ((isContentWindow && editor) || !isObservationActive_) {
    windowInspectionRecoveryState_ = {};
    windowInspectionRetryTask_.cancel();
    windowInspectionRetryTask_ = {};
    windowInspectionRetryCount_ = 0;
  } else {
    scheduleWindowInspectionRetry(window);
  }
  if (isComplete || !stableWindowResolution_) return {editor, isContentWindow};
  return *stableWindowResolution_;
}

std::optional<AccessibilityMonitor::EditorFrame> AccessibilityMonitor::revalidateCachedEditor(
    const AXUIElement& window, const std::optional<Rect>& windowFrame) {
  if (!notesEditorCache_) return std::nullopt;
  const AXUIElement editor = *notesEditorCache_;
  if (readStringAttribute(editor, AXAttribute::kRole).value != AXRole::kTextArea) return std::nullopt;
  const auto frame = readFrame(editor).value;
  if (!frame) return std::nullopt;
  const Rect screen = convertAXRectToScreenRect(*frame);
  if (!acceptableEditorFrame(screen, windowFrame)) return std::nullopt;
  if (readElementAttribute(editor, AXAttribute::kWindow).value != window) return std::nullopt;
  return EditorFrame{editor, screen};
}

AccessibilityMonitor::NotesWindowResolution AccessibilityMonitor::resolveNotesWindow(
    const AXUIElement& window, const std::optional<Rect>& windowFrame,
    const std::optional<AXUIElement>& focusedElement, bool focusedIsTextArea) {
  const auto fullSearch = [&] {
    const auto outcome = inspectWindow(window, windowFrame);
    if (outcome.editor) notesEditorCache_ = outcome.editor->element;
    return storeWindowInspection(outcome.editor, outcome.isContentWindow, outcome.isComplete, window);
  };
  if (lastInspectedWindowElement_ != window) {
    beginWindowInspection(window);
    return fullSearch();
  }
  if (!windowInspectionCache_.result) return fullSearch();
  if (focusedElement && focusedIsTextArea) {
    const auto frame = readFrame(*focusedElement);
    if (frame.isBusy()) return storeWindowInspection(std::nullopt, true, false, window);
    if (frame.value) {
      const Rect screen = convertAXRectToScreenRect(*frame.value);
      if (acceptableEditorFrame(screen, windowFrame)) {
        notesEditorCache_ = *focusedElement;
        return storeWindowInspection(EditorFrame{*focusedElement, screen}, true, true, window);
      }
    }
  }
  switch (*windowInspectionCache_.result) {
    case CacheResult::auxiliary:
      if (windowInspectionCache_.isComplete || !stableWindowResolution_) return {std::nullopt, false};
      return *stableWindowResolution_;
    case CacheResult::contentWithEditor: {
      const auto editor = revalidateCachedEditor(window, windowFrame);
      return storeWindowInspection(editor, true, editor.has_value(), window);
    }
    case CacheResult::contentWithoutEditor:
      if (windowInspectionCache_.isComplete || !stableWindowResolution_) return {std::nullopt, true};
      return *stableWindowResolution_;
  }
  return {std::nullopt, false};
}

void AccessibilityMonitor::resetWindowInspection() {
  setRequirement(std::nullopt, Source::windowInspection, false, __LINE__);
  windowInspectionRetryTask_.cancel();
  windowInspectionRetryTask_ = {};
  windowInspectionRetryCount_ = 0;
  windowInspectionRecoveryState_ = {};
  lastInspectedWindowElement_.reset();
  stableWindowResolution_.reset();
  windowInspectionCache_ = {};
}

void AccessibilityMonitor::resetWindowInspectionRetry() {
  windowInspectionRetryTask_.cancel();
  windowInspectionRetryTask_ = {};
  windowInspectionRetryCount_ = 0;
  windowInspectionRecoveryState_ = {};
}

void AccessibilityMonitor::invalidateWindowInspection() {
  if (lastInspectedWindowElement_) windowInspectionCache_ = {};
}

std::optional<AXUIElement> AccessibilityMonitor::resolveNotesEditorElement() {
  if (auto focused = notesFocusedElement(); focused && isTextElement(*focused)) {
    notesEditorCache_ = focused;
    return focused;
  }
  if (auto application = lastNotesApplicationElement()) {
    const auto focused = readElementAttribute(*application, AXAttribute::kFocusedUIElement).value;
    if (focused && isTextElement(*focused)) {
      notesEditorCache_ = focused;
      return focused;
    }
  }
  if (notesEditorCache_ && isTextElement(*notesEditorCache_)) return notesEditorCache_;
  return std::nullopt;
}

// --- Context refresh -----------------------------------------------------------------------------

void AccessibilityMonitor::refreshContext(bool allowsContextReadRetry) {
  const auto application = Accessibility::isProcessTrusted() ? notesApplicationElement() : std::nullopt;
  if (!application) {
    contextReadRetryTask_.cancel();
    contextReadRetryTask_ = {};
    contextReadRetryCount_ = 0;
    publishContext({});
    return;
  }
  const auto read = makeFocusedWindowContextRead(*application);
  if (read.isBusy()) {
    handleBusyRead(allowsContextReadRetry);
    return;
  }
  updateObservedElements(read.window.value, read.focusedElement.value, read.focusedRole.value);
  std::optional<Rect> windowFrame;
  if (read.windowFrame.value) windowFrame = convertAXRectToScreenRect(*read.windowFrame.value);
  const bool focusedIsTextArea = read.focusedRole.value == AXRole::kTextArea;
  std::optional<NotesWindowResolution> resolution;
  if (read.window.value) {
    resolution = resolveNotesWindow(*read.window.value, windowFrame, read.focusedElement.value, focusedIsTextArea);
  }
  const auto editorFrame = [&]() -> std::optional<Rect> {
    if (resolution && resolution->editor) return resolution->editor->frame;
    return std::nullopt;
  };
  if (!read.focusedElement.value) {
    contextReadRetryTask_.cancel();
    contextReadRetryTask_ = {};
    contextReadRetryCount_ = 0;
    setRequirement(std::nullopt, Source::contextRead, false, __LINE__);
    NotesAccessibilityContext context;
    context.isNotesContentWindow = resolution && resolution->isContentWindow;
    context.editorFrame = editorFrame();
    context.windowFrame = windowFrame;
    publishContext(context);
    return;
  }
  const AXUIElement focused = *read.focusedElement.value;
  const auto subrole = readStringAttribute(focused, AXAttribute::kSubrole);
  const auto& role = read.focusedRole.value;
  std::optional<EditorSnapshotRead> snapshot;
  if (role == AXRole::kTextArea || role == AXRole::kTextField) snapshot = readEditorSnapshot(focused);
  const bool busy = subrole.isBusy() ||
                    (snapshot && std::ranges::find(snapshot->errors, AXError::cannotComplete) != snapshot->errors.end());
  if (busy) {
    handleBusyRead(allowsContextReadRetry);
    return;
  }
  contextReadRetryTask_.cancel();
  contextReadRetryTask_ = {};
  contextReadRetryCount_ = 0;
  setRequirement(std::nullopt, Source::contextRead, false, __LINE__);
  NotesAccessibilityContext context;
  context.focusedRole = role;
  context.focusedSubrole = subrole.value;
  context.isNotesEditorFocused = snapshot.has_value();
  if (snapshot) {
    context.selectedText = snapshot->selectedText;
    context.selectedTextFrame = snapshot->selectedTextFrame;
    context.selectedFormatCommands = snapshot->selectedFormatCommands;
    context.currentLine = snapshot->currentLine;
  }
  context.isNotesContentWindow = resolution && resolution->isContentWindow;
  context.editorFrame = editorFrame();
  context.windowFrame = windowFrame;
  publishContext(context);
}

void AccessibilityMonitor::handleBusyRead(bool allowsContextReadRetry) {
  if (allowsContextReadRetry && contextReadRetryCount_ < kMaximumContextReadRetryCount) {
    scheduleContextReadRetry();
    return;
  }
  contextReadRetryTask_.cancel();
  contextReadRetryTask_ = {};
  contextReadRetryCount_ = 0;
  setRequirement(Mode::fullContext, Source::contextRead, false, __LINE__);
}

AccessibilityMonitor::EditorSnapshotRead AccessibilityMonitor::readEditorSnapshot(const AXUIElement& element) {
  EditorSnapshotRead snapshot;
  const auto range = readSelectedTextRange(element);
  AXRead<std::optional<std::string>> value;
  if (range.value) value = readStringAttribute(element, AXAttribute::kValue);
  const AXError valueError = value.value ? AXError::success : value.error;
  const auto selected = readStringAttribute(element, AXAttribute::kSelectedText);
  snapshot.errors = {range.error, valueError, selected.error};
  if (range.value) snapshot.selectedText = resolveSelectedText(selected.value, value.value, *range.value);
  if (snapshot.selectedText && !snapshot.selectedText->empty() && range.value) {
    const auto bounds = readBoundsForRange(element, range.value->location, range.value->length);
    if (bounds.value) snapshot.selectedTextFrame = convertAXRectToScreenRect(*bounds.value);
    const auto commands = readFormatCommands(element, range.value->location, range.value->length);
    snapshot.selectedFormatCommands = commands.value;
    snapshot.errors.push_back(bounds.error);
    snapshot.errors.push_back(commands.error);
  }
  if (value.value && range.value) snapshot.currentLine = textBeforeCaretOnCurrentLine(*value.value, range.value->location);
  return snapshot;
}

void AccessibilityMonitor::publishContext(const NotesAccessibilityContext& context) {
  if (context.selectedText && !context.selectedText->empty()) {
    setRequirement(Mode::windowGeometry, Source::selectedTextGeometry, false, __LINE__);
  } else {
    setRequirement(std::nullopt, Source::selectedTextGeometry, false, __LINE__);
  }
  if (lastContext_ && *lastContext_ == context) return;
  lastContext_ = context;
  if (onFocusedElementChanged) onFocusedElementChanged(context);
}

// --- Observation ---------------------------------------------------------------------------------

namespace {
struct Registration {
  std::string_view name;
  bool tracked;
  Mode mode;
};
constexpr Registration kApplicationRegistrations[] = {
    {AXNotification::kFocusedUIElementChanged, true, Mode::fullContext},
    {AXNotification::kFocusedWindowChanged, true, Mode::fullContext},
    {AXNotification::kWindowCreated, false, Mode::fullContext},
};
constexpr Registration kWindowRegistrations[] = {
    {AXNotification::kLayoutChanged, true, Mode::windowGeometry},
    {AXNotification::kMoved, true, Mode::windowGeometry},
    {AXNotification::kResized, true, Mode::windowGeometry},
    {AXNotification::kUIElementDestroyed, false, Mode::windowGeometry},
};
constexpr std::string_view kFocusedElementNotifications[] = {
    AXNotification::kValueChanged, AXNotification::kSelectedTextChanged, AXNotification::kSelectedRowsChanged};
}  // namespace

std::optional<AccessibilityFallbackRequirement> AccessibilityMonitor::addNotification(std::string_view name,
                                                                                      const AXUIElement& element,
                                                                                      Mode mode) {
  if (!observer_) return std::nullopt;
  const AXError error = observer_->addNotification(element, name, this);
  if (error == AXError::success || error == AXError::notificationAlreadyRegistered) return std::nullopt;
  logger_.notice("AX notification registration failed:",
                 {Logger::pub(name), Logger::pub(platform::code(error))});
  return AccessibilityFallbackRequirement{mode, error == AXError::cannotComplete};
}

namespace {
// Registers the notifications of one element's table in order; the failures of the tracked ones.
template <std::size_t N>
std::vector<std::optional<AccessibilityFallbackRequirement>> registerTable(
    const Registration (&table)[N], const AXUIElement& element, platform::AXObserver* observer, void* refcon,
    const std::function<std::optional<AccessibilityFallbackRequirement>(const Registration&)>& tracked) {
  std::vector<std::optional<AccessibilityFallbackRequirement>> results;
  for (const auto& registration : table) {
    if (registration.tracked) {
      results.push_back(tracked(registration));
    } else if (observer) {
      observer->addNotification(element, registration.name, refcon);
    }
  }
  return results;
}
}  // namespace

void AccessibilityMonitor::registerApplicationNotifications(const AXUIElement& element) {
  recordSubscriptionResults(registerTable(kApplicationRegistrations, element, observer_.get(), this,
                                          [&](const Registration& r) { return addNotification(r.name, element, r.mode); }),
                            Source::application, __LINE__);
}

void AccessibilityMonitor::registerWindowNotifications(const AXUIElement& element) {
  recordSubscriptionResults(registerTable(kWindowRegistrations, element, observer_.get(), this,
                                          [&](const Registration& r) { return addNotification(r.name, element, r.mode); }),
                            Source::window, __LINE__);
}

void AccessibilityMonitor::registerFocusedElementNotifications(const AXUIElement& element,
                                                               const std::optional<std::string>& role) {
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

void AccessibilityMonitor::removeSourceRequirement(Source source, int line) {
  setRequirement(std::nullopt, source, false, line);
}

void AccessibilityMonitor::unregisterApplicationNotifications(const AXUIElement& element) {
  if (observer_) {
    for (const auto& registration : kApplicationRegistrations) observer_->removeNotification(element, registration.name);
  }
  removeSourceRequirement(Source::application, __LINE__);
}

void AccessibilityMonitor::unregisterWindowNotifications(const AXUIElement& element) {
  if (observer_) {
    for (const auto& registration : kWindowRegistrations) observer_->removeNotification(element, registration.name);
  }
  removeSourceRequirement(Source::window, __LINE__);
}

void AccessibilityMonitor::unregisterFocusedElementNotifications(const AXUIElement& element) {
  if (observer_) {
    for (const auto name : kFocusedElementNotifications) observer_->removeNotification(element, name);
  }
  removeSourceRequirement(Source::focusedElement, __LINE__);
}

void AccessibilityMonitor::unregisterWindowAndFocusedNotifications() {
  if (observedWindowElement_) unregisterWindowNotifications(*observedWindowElement_);
  if (observedFocusedElement_) unregisterFocusedElementNotifications(*observedFocusedElement_);
  observedWindowElement_.reset();
  observedFocusedElement_.reset();
}

void AccessibilityMonitor::updateObservedElements(const std::optional<AXUIElement>& window,
                                                  const std::optional<AXUIElement>& focusedElement,
                                                  const std::optional<std::string>& focusedRole) {
  if (!observer_) {
    observedWindowElement_.reset();
    observedFocusedElement_.reset();
    return;
  }
  if (!(window && observedWindowElement_ && *window == *observedWindowElement_) && (window || observedWindowElement_)) {
    if (observedWindowElement_) unregisterWindowNotifications(*observedWindowElement_);
    observedWindowElement_ = window;
    if (window) registerWindowNotifications(*window);
  }
  if (!(focusedElement && observedFocusedElement_ && *focusedElement == *observedFocusedElement_) &&
      (focusedElement || observedFocusedElement_)) {
    if (observedFocusedElement_) unregisterFocusedElementNotifications(*observedFocusedElement_);
    observedFocusedElement_ = focusedElement;
    if (focusedElement) registerFocusedElementNotifications(*focusedElement, focusedRole);
  }
}

// --- Event-driven refresh ------------------------------------------------------------------------

void AccessibilityMonitor::handleNotification(const std::string& name) {
  if (!observer_) return;
  bool immediate = true;
  if (name == AXNotification::kFocusedWindowChanged) {
    if (onPotentialNoteIdentityChanged) onPotentialNoteIdentityChanged();
    resetWindowInspection();
  } else if (name == AXNotification::kSelectedRowsChanged) {
    if (onPotentialNoteIdentityChanged) onPotentialNoteIdentityChanged();
    resetWindowInspectionRetry();
    invalidateWindowInspection();
  } else if (name == AXNotification::kWindowCreated || name == AXNotification::kUIElementDestroyed) {
    resetWindowInspection();
  } else if (name == AXNotification::kLayoutChanged) {
    resetWindowInspectionRetry();
    invalidateWindowInspection();
  } else if (name != AXNotification::kFocusedUIElementChanged) {
    immediate = false;
  }
  const Mode mode = name == AXNotification::kMoved || name == AXNotification::kResized ? Mode::windowGeometry
                                                                                         : Mode::fullContext;
  scheduleEventDrivenRefresh(immediate, mode);
}

Duration AccessibilityMonitor::eventDrivenRefreshDelay() const {
  if (!lastEventDrivenRefreshInstant_) return Duration::zero();
  const Duration elapsed = now() - *lastEventDrivenRefreshInstant_;
  if (elapsed < kMinimumEventDrivenRefreshInterval) return kMinimumEventDrivenRefreshInterval - elapsed;
  return Duration::zero();
}

void AccessibilityMonitor::scheduleEventDrivenRefresh(bool immediate, Mode mode) {
  if (pendingRefreshTask_.isValid() && pendingRefreshMode_) {
    if (*pendingRefreshMode_ >= mode && (!immediate || pendingRefreshIsImmediate_)) return;
    pendingRefreshTask_.cancel();
    pendingRefreshTask_ = {};
  }
  pendingRefreshIsImmediate_ = immediate;
  pendingRefreshMode_ = mode;
  const Duration delay = immediate ? Duration::zero() : eventDrivenRefreshDelay();
  pendingRefreshTask_ = runPendingRefresh(delay, mode);
}

Task<void> AccessibilityMonitor::runPendingRefresh(Duration delay, Mode mode) {
  std::weak_ptr<AccessibilityMonitor> weak = weak_from_this();
  return platform::spawnOnMain([weak, delay, mode]() -> Task<void> {
    if (delay > Duration::zero()) {
      try {
        co_await platform::sleepFor(delay);
      } catch (const CancellationError&) {
      }
    }
    // Honour a hold, also one extended while waiting.
    while (true) {
      if (co_await platform::isCancelled()) co_return;
      Duration wait{};
      {
        auto self = weak.lock();
        if (!self) co_return;
        const auto deadline = self->eventDrivenRefreshHoldDeadline_;
        if (!deadline || *deadline <= self->now()) {
          self->eventDrivenRefreshHoldDeadline_.reset();
          break;
        }
        wait = *deadline - self->now();
      }
      try {
        co_await platform::sleepFor(wait);
      } catch (const CancellationError&) {
      }
    }
    if (co_await platform::isCancelled()) co_return;
    auto self = weak.lock();
    if (!self) co_return;
    self->pendingRefreshTask_ = {};
    self->pendingRefreshIsImmediate_ = false;
    self->pendingRefreshMode_.reset();
    const auto start = self->now();
    self->lastEventDrivenRefreshInstant_ = start;
    if (mode == Mode::fullContext) {
      self->refreshContext(true);
    } else {
      self->refreshWindowGeometry();
    }
    const Duration elapsed = self->now() - start;
    if (elapsed > kSlowEventDrivenRefreshThreshold) {
      self->logger_.notice("Slow event-driven AX refresh:",
                           {Logger::pub(std::to_string(wholeMilliseconds(elapsed)) + "ms"),
                            Logger::pub("mode=" + std::string(caseName(mode)))});
    }
  });
}

void AccessibilityMonitor::holdEventDrivenRefreshes(Duration duration) {
  const auto candidate = now() + duration;
  if (!eventDrivenRefreshHoldDeadline_ || candidate > *eventDrivenRefreshHoldDeadline_) {
    eventDrivenRefreshHoldDeadline_ = candidate;
  }
}

void AccessibilityMonitor::refreshWindowGeometry() {
  const auto application = Accessibility::isProcessTrusted() ? notesApplicationElement() : std::nullopt;
  if (!application) {
    refreshContext(false);
    return;
  }
  const auto read = makeFocusedWindowContextRead(*application);
  if (read.isBusy()) {
    setRequirement(Mode::fullContext, Source::contextRead, false, __LINE__);
    return;
  }
  updateObservedElements(read.window.value, read.focusedElement.value, read.focusedRole.value);
  if (!read.window.value) {
    publishContext({});
    return;
  }
  if (!lastContext_) {
    refreshContext(false);
    return;
  }
  std::optional<Rect> windowFrame;
  if (read.windowFrame.value) windowFrame = convertAXRectToScreenRect(*read.windowFrame.value);
  const bool focusedIsTextArea = read.focusedRole.value == AXRole::kTextArea;
  if (windowInspectionRecoveryState_.advance(windowInspectionCache_.result) && lastInspectedWindowElement_) {
    windowInspectionCache_ = {};
  }
  const auto resolution =
      resolveNotesWindow(*read.window.value, windowFrame, read.focusedElement.value, focusedIsTextArea);
  std::optional<Rect> selectionFrame;
  if (lastContext_->selectedText && !lastContext_->selectedText->empty() && read.focusedElement.value) {
    const auto range = readSelectedTextRange(*read.focusedElement.value);
    AXRead<std::optional<Rect>> bounds;
    if (range.value) bounds = readBoundsForRange(*read.focusedElement.value, range.value->location, range.value->length);
    if (range.isBusy() || bounds.isBusy()) {
      selectionFrame = lastContext_->selectedTextFrame;
    } else if (bounds.value) {
      selectionFrame = convertAXRectToScreenRect(*bounds.value);
    }
  }
  NotesAccessibilityContext context = *lastContext_;
  context.selectedTextFrame = selectionFrame;
  context.isNotesContentWindow = resolution.isContentWindow;
  context.editorFrame = resolution.editor ? std::optional<Rect>(resolution.editor->frame) : std::nullopt;
  context.windowFrame = windowFrame;
  publishContext(context);
}

void AccessibilityMonitor::scheduleContextReadRetry() {
  if (contextReadRetryTask_.isValid()) return;
  const int attempt = ++contextReadRetryCount_;
  contextReadRetryTask_ = platform::afterDelayOnMain(weak_from_this(), std::chrono::milliseconds(100) * attempt,
                                     [](AccessibilityMonitor& self) {
                                       self.contextReadRetryTask_ = {};
                                       self.refreshContext(true);
                                     });
}

void AccessibilityMonitor::scheduleWindowInspectionRetry(const AXUIElement& window) {
  if (windowInspectionRetryTask_.isValid() || windowInspectionRetryCount_ >= kMaximumWindowInspectionRetryCount) return;
  const int attempt = ++windowInspectionRetryCount_;
  windowInspectionRetryTask_ = platform::afterDelayOnMain(weak_from_this(), std::chrono::milliseconds(150) * attempt,
                                          [window](AccessibilityMonitor& self) {
                                            if (self.lastInspectedWindowElement_ != window) return;
                                            self.windowInspectionRetryTask_ = {};
                                            self.windowInspectionCache_ = {};
                                            self.refreshContext(false);
                                          });
}

// --- Fallback polling and registration retry -----------------------------------------------------

void AccessibilityMonitor::setRequirement(std::optional<Mode> mode, Source source, bool retries, int line) {
  const auto previous = fallbackState_.requirement(source);
  fallbackState_.setRequirement(mode, source, retries);
  logFallbackTransition(source, previous, line);
  scheduleSubscriptionRetry();
  updateFallbackPolling();
}

void AccessibilityMonitor::recordSubscriptionResults(
    const std::vector<std::optional<AccessibilityFallbackRequirement>>& results, Source source, int line) {
  std::optional<Mode> mode;
  bool retries = false;
  for (const auto& result : results) {
    if (!result) continue;
    if (!mode || result->mode > *mode) mode = result->mode;
    retries = retries || result->retriesSubscriptionRegistration;
  }
  setRequirement(mode, source, retries, line);
}

void AccessibilityMonitor::logFallbackTransition(Source source,
                                                 const std::optional<AccessibilityFallbackRequirement>& previous,
                                                 int line) {
  const auto current = fallbackState_.requirement(source);
  if (current == previous) return;
  const auto polling = fallbackState_.pollingMode();
  logger_.notice("Fallback",
                 {Logger::pub(caseName(source)), Logger::pub("->"),
                  Logger::pub(current ? caseName(current->mode) : "none"),
                  Logger::pub(std::string("retry=") + (current && current->retriesSubscriptionRegistration ? "true" : "false")),
                  Logger::pub("line=" + std::to_string(line)),
                  Logger::pub("polling=" + std::string(polling ? caseName(*polling) : "off"))});
}

void AccessibilityMonitor::scheduleSubscriptionRetry() {
  if (fallbackState_.retryingSources().empty()) {
    subscriptionRetryTask_.cancel();
    subscriptionRetryTask_ = {};
    subscriptionRetryAttempt_ = 0;
    return;
  }
  if (subscriptionRetryTask_.isValid()) return;
  const auto delay = kSubscriptionRetryDelays[std::min(subscriptionRetryAttempt_, 4)];
  ++subscriptionRetryAttempt_;
  subscriptionRetryTask_ = platform::afterDelayOnMain(weak_from_this(), delay, [](AccessibilityMonitor& self) {
    self.subscriptionRetryTask_ = {};
    self.retrySubscriptions();
    self.scheduleSubscriptionRetry();
  });
}

void AccessibilityMonitor::retrySubscriptions() {
  const auto retrying = fallbackState_.retryingSources();
  if (retrying.contains(Source::observer)) {
    if (activeNotesProcessIdentifier_) start(*activeNotesProcessIdentifier_);
    return;
  }
  if (retrying.contains(Source::application) && observedApplicationElement_) {
    registerApplicationNotifications(*observedApplicationElement_);
  }
  if (retrying.contains(Source::window) && observedWindowElement_) registerWindowNotifications(*observedWindowElement_);
  if (retrying.contains(Source::focusedElement) && observedFocusedElement_) {
    const auto element = *observedFocusedElement_;
    registerFocusedElementNotifications(element, readStringAttribute(element, AXAttribute::kRole).value);
  }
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
    if (windowInspectionRecoveryState_.advance(windowInspectionCache_.result) && lastInspectedWindowElement_) {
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
  fallbackState_.requirementsBySource.clear();
}

// --- Editor access -------------------------------------------------------------------------------

bool AccessibilityMonitor::refocusNotesEditor() {
  if (!Accessibility::isProcessTrusted()) return false;
  if (!lastNotesProcessIdentifier_) return false;
  const auto running = platform::Workspace::shared().runningApplication(*lastNotesProcessIdentifier_);
  if (!running) return false;
  if (!notesEditorCache_ ||
      readStringAttribute(*notesEditorCache_, AXAttribute::kRole).value != AXRole::kTextArea)
    return false;
  const auto application = lastNotesApplicationElement();
  if (!application) return false;
  platform::Workspace::shared().activate(*running);
  const AXUIElement editor = *notesEditorCache_;
  const AXError focusedWrite =
      Accessibility::setAttributeValue(*application, AXAttribute::kFocusedUIElement, AXObject::element(editor));
  const AXError focusWrite = Accessibility::setAttributeValue(editor, AXAttribute::kFocused, AXObject::boolean(true));
  if (focusedWrite != AXError::success || focusWrite != AXError::success) return false;
  const auto focused = readElementAttribute(*application, AXAttribute::kFocusedUIElement).value;
  return focused == editor && readStringAttribute(editor, AXAttribute::kRole).value == AXRole::kTextArea;
}

bool AccessibilityMonitor::isNotesTextAreaFocused() {
  if (!Accessibility::isProcessTrusted()) return false;
  const auto focused = notesFocusedElement();
  return focused && readStringAttribute(*focused, AXAttribute::kRole).value == AXRole::kTextArea;
}

std::optional<Rect> AccessibilityMonitor::boundsOfTextBeforeCaret(std::int64_t count) {
  if (count < 1) return std::nullopt;
  const auto editor = resolveNotesEditorElement();
  if (!editor) return std::nullopt;
  const auto range = readSelectedTextRange(*editor).value;
  if (!range) return std::nullopt;
  const std::int64_t start = std::max<std::int64_t>(range->location - count, 0);
  const auto bounds = boundsForRange(*editor, start, range->location - start);
  if (!bounds) return std::nullopt;
  return convertAXRectToScreenRect(*bounds);
}

AccessibilityMonitor::FocusedWindowContext AccessibilityMonitor::readFocusedWindowContext() {
  auto application = notesApplicationElement();
  if (!application) application = lastNotesApplicationElement();
  if (!application) return {};
  const auto read = makeFocusedWindowContextRead(*application);
  if (read.isBusy()) {
    if (isObservationActive_) setRequirement(Mode::fullContext, Source::contextRead, false, __LINE__);
    if (!lastContext_) return {};
    return {lastContext_->editorFrame, lastContext_->windowFrame, lastContext_->isNotesContentWindow};
  }
  if (!read.window.value) return {};
  std::optional<Rect> windowFrame;
  if (read.windowFrame.value) windowFrame = convertAXRectToScreenRect(*read.windowFrame.value);
  const auto resolution = resolveNotesWindow(*read.window.value, windowFrame, read.focusedElement.value,
                                             read.focusedRole.value == AXRole::kTextArea);
  return {resolution.editor ? std::optional<Rect>(resolution.editor->frame) : std::nullopt, windowFrame,
          resolution.isContentWindow};
}

std::optional<Rect> AccessibilityMonitor::readNotesWindowFrame() {
  auto application = notesApplicationElement();
  if (!application) application = lastNotesApplicationElement();
  if (!application) return std::nullopt;
  const auto busy = [&]() -> std::optional<Rect> {
    if (isObservationActive_) setRequirement(Mode::fullContext, Source::contextRead, false, __LINE__);
    return lastContext_ ? lastContext_->windowFrame : std::nullopt;
  };
  const auto window = resolveFocusedStandardWindow(*application);
  if (!window.value) return window.isBusy() ? busy() : std::nullopt;
  const auto frame = readFrame(*window.value);
  if (frame.isBusy()) return busy();
  if (frame.value) return convertAXRectToScreenRect(*frame.value);
  return std::nullopt;
}

// --- Table of contents ---------------------------------------------------------------------------

std::pair<std::optional<AXUIElement>, AccessibilityMonitor::NotesTextAreaLookupPath>
AccessibilityMonitor::findNotesTextAreaForTableOfContents() {
  if (auto focused = notesFocusedElement();
      focused && readStringAttribute(*focused, AXAttribute::kRole).value == AXRole::kTextArea) {
    notesEditorCache_ = focused;
    return {focused, NotesTextAreaLookupPath::systemFocus};
  }
  if (auto application = lastNotesApplicationElement()) {
    const auto focused = readElementAttribute(*application, AXAttribute::kFocusedUIElement).value;
    if (focused && readStringAttribute(*focused, AXAttribute::kRole).value == AXRole::kTextArea) {
      notesEditorCache_ = focused;
      return {focused, NotesTextAreaLookupPath::appFocus};
    }
  }
  const auto context = readFocusedWindowContext();
  auto application = notesApplicationElement();
  if (!application) application = lastNotesApplicationElement();
  if (!application) return {std::nullopt, NotesTextAreaLookupPath::windowSearch};
  const auto window = resolveFocusedStandardWindow(*application).value;
  if (!window) return {std::nullopt, NotesTextAreaLookupPath::windowSearch};
  const auto editor = revalidateCachedEditor(*window, context.windowFrame);
  if (!editor) return {std::nullopt, NotesTextAreaLookupPath::windowSearch};
  return {editor->element, NotesTextAreaLookupPath::windowSearch};
}

std::optional<NotesTableOfContentsSnapshot> AccessibilityMonitor::readTableOfContents() {
  const auto start = now();
  auto lastMark = start;
  const auto step = [&] {
    const auto mark = now();
    const Duration duration = mark - lastMark;
    lastMark = mark;
    return wholeMilliseconds(duration);
  };
  const auto total = [&] { return now() - start; };
  const auto [editor, path] = findNotesTextAreaForTableOfContents();
  const auto element = step();
  const auto logFailure = [&](std::string_view stage) {
    if (total() <= kSlowTableOfContentsReadThreshold) return;
    logger_.notice("Slow TOC read failed at",
                   {Logger::pub(stage), Logger::pub("total=" + std::to_string(wholeMilliseconds(total())) + "ms"),
                    Logger::pub("element=" + std::to_string(element) + "(" + std::string(caseName(path)) + ")")});
  };
  if (!editor) {
    logFailure("element");
    return std::nullopt;
  }
  const auto text = readStringAttribute(*editor, AXAttribute::kValue).value;
  if (!text) {
    logFailure("text");
    return std::nullopt;
  }
  const auto textDuration = step();
  const std::int64_t length = platform::utf16Length(*text);
  std::optional<platform::AXAttributedString> attributed;
  if (!text->empty()) attributed = attributedStringForRange(*editor, 0, length).value;
  const auto attributedDuration = step();
  const auto range = readSelectedTextRange(*editor).value;
  const auto selectionDuration = step();
  auto snapshot = makeTableOfContentsSnapshot(*text, attributed ? &*attributed : nullptr,
                                              range ? std::optional<std::int64_t>(range->location) : std::nullopt);
  const auto parseDuration = step();
  if (total() > kSlowTableOfContentsReadThreshold) {
    logger_.notice(
        "Slow TOC read:",
        {Logger::pub("total=" + std::to_string(wholeMilliseconds(total())) + "ms"),
         Logger::pub("element=" + std::to_string(element) + "(" + std::string(caseName(path)) + ")"),
         Logger::pub("text=" + std::to_string(textDuration)), Logger::pub("attributed=" + std::to_string(attributedDuration)),
         Logger::pub("selection=" + std::to_string(selectionDuration)), Logger::pub("parse=" + std::to_string(parseDuration)),
         Logger::pub("length=" + std::to_string(length)),
         Logger::pub(std::string("attributedRead=") + (attributed ? "true" : "false")),
         Logger::pub("entries=" + (snapshot ? std::to_string(snapshot->entries.size()) : std::string("none")))});
  }
  return snapshot;
}

bool AccessibilityMonitor::selectTableOfContentsLocation(std::int64_t location, std::int64_t length,
                                                         const std::string& snapshotText) {
  if (!refocusNotesEditor()) return false;
  const auto editor = findNotesTextAreaForTableOfContents().first;
  if (!editor) return false;
  const auto text = readStringAttribute(*editor, AXAttribute::kValue).value;
  if (!text) return false;
  if (!tableOfContentsPrefixMatches(location, length, snapshotText, *text)) return false;
  return Accessibility::setAttributeValue(*editor, AXAttribute::kSelectedTextRange,
                                          AXObject::value(platform::AXValue::range({location, 0}))) ==
         AXError::success;
}

}  // namespace ondrel
