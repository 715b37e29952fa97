#pragma once
// Follows the running Notes process through Accessibility and publishes what the user is doing
// there as a `NotesAccessibilityContext`: the focused element, the selection with its frame, the
// caret's line and the active formatting, the note window and editor frames.
//
// One observer on the Notes process delivers its notifications on the main run loop; focus
// changes refresh at once, the rest at most every 100 ms (start to start), window moves and
// resizes only re-measure frames, and the coordinator can hold refreshes for a while. Notes is
// often busy (`AXError::cannotComplete`): a busy read is retried after 100 and 200 ms, and every
// part that cannot rely on notifications (a failed registration, a busy read, an unfinished
// window search, a selection whose frame must follow the window) records a fallback requirement;
// while any exists Notes is polled every 0.35 s at the highest mode required, and failed
// registrations are retried after 0.5, 1, 2, 4 and then every 8 s. Every timing runs on the
// runtime clock.
//
// The monitor also gives the coordinator direct access to the Notes editor: its `NotesEditorAccess`
// (which the monitor points at the process it observes and whose editor its window search keeps
// up to date) with refocus, focus test and the bounds before the caret, the window frames, the
// outline of the note (its headings) and the jump to one of them.
//
// Main thread only: every call blocks until Notes answers.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "notes/interaction/NotesAccessibilityContext.h"
#include "notes/interaction/NotesTableOfContents.h"
#include "platform/Logger.h"
#include "platform/async/Clock.h"
#include "platform/async/Task.h"
#include "platform/desktop/Accessibility.h"
#include "system/AXReading.h"
#include "system/NotesEditorAccess.h"

namespace ondrel {

enum class AccessibilityFallbackSource {
  observer,
  application,
  window,
  windowInspection,
  focusedElement,
  contextRead,
  selectedTextGeometry,
};
std::string_view caseName(AccessibilityFallbackSource source);

// Ordered: `fullContext` is the higher mode.
enum class AccessibilityFallbackPollingMode : int { windowGeometry = 0, fullContext = 1 };
std::string_view caseName(AccessibilityFallbackPollingMode mode);

struct AccessibilityFallbackRequirement {
  AccessibilityFallbackPollingMode mode = AccessibilityFallbackPollingMode::windowGeometry;
  bool retriesSubscriptionRegistration = false;
  bool operator==(const AccessibilityFallbackRequirement&) const = default;
};

struct AccessibilityFallbackState {
  std::map<AccessibilityFallbackSource, AccessibilityFallbackRequirement> requirementsBySource;
  // An absent mode removes the source's requirement.
  void setRequirement(std::optional<AccessibilityFallbackPollingMode> mode,
                      AccessibilityFallbackSource source, bool retriesSubscriptionRegistration);
  std::optional<AccessibilityFallbackRequirement> requirement(
      AccessibilityFallbackSource source) const;
  // The highest mode required; absent without requirements.
  std::optional<AccessibilityFallbackPollingMode> pollingMode() const;
  std::set<AccessibilityFallbackSource> retryingSources() const;
  bool operator==(const AccessibilityFallbackState&) const = default;
};

class AccessibilityMonitor : public std::enable_shared_from_this<AccessibilityMonitor> {
 public:
  // How the table of contents found the editor.
  enum class NotesTextAreaLookupPath { systemFocus, appFocus, windowSearch };

  struct EditorFrame {
    AXUIElement element;
    Rect frame;  // desktop coordinates
  };
  struct NotesWindowResolution {
    std::optional<EditorFrame> editor;
    bool isContentWindow = false;
  };
  struct NotesWindowInspectionCacheState {
    enum class Result { contentWithEditor, contentWithoutEditor, auxiliary };
    std::optional<Result> result;
    bool isComplete = false;
  };
  struct NotesWindowInspectionRecoveryState {
    int pollsUntilInspection = 0;
    int nextPollInterval = 1;
    // Whether a fallback poll should search the window again (backed off while it has no editor).
    bool advance(const std::optional<NotesWindowInspectionCacheState::Result>& result);
  };
  struct InspectionOutcome {
    std::optional<EditorFrame> editor;
    bool isContentWindow = false;
    bool isComplete = false;
  };
  struct FocusedWindowContextRead {
    AXRead<std::optional<AXUIElement>> focusedElement;
    AXRead<std::optional<AXUIElement>> window;
    AXRead<std::optional<std::string>> focusedRole;
    AXRead<std::optional<Rect>> windowFrame;  // Accessibility coordinates
    bool isBusy() const;
  };
  struct EditorSnapshotRead {
    std::optional<std::string> selectedText;
    std::optional<Rect> selectedTextFrame;
    NotesFormatCommandSet selectedFormatCommands;
    std::optional<std::string> currentLine;
    std::vector<AXError> errors;
  };
  struct FocusedWindowContext {
    std::optional<Rect> editorFrame;
    std::optional<Rect> windowFrame;
    bool isContentWindow = false;
  };

  static constexpr auto kFallbackPollingInterval = std::chrono::milliseconds(350);
  static constexpr std::chrono::milliseconds kSubscriptionRetryDelays[] = {
      std::chrono::milliseconds(500), std::chrono::milliseconds(1000),
      std::chrono::milliseconds(2000), std::chrono::milliseconds(4000),
      std::chrono::milliseconds(8000)};
  static constexpr auto kMinimumEventDrivenRefreshInterval = std::chrono::milliseconds(100);
  static constexpr auto kSlowEventDrivenRefreshThreshold = std::chrono::milliseconds(50);
  static constexpr auto kSlowTableOfContentsReadThreshold = std::chrono::milliseconds(100);
  static constexpr int kMaximumContextReadRetryCount = 2;
  static constexpr int kMaximumWindowInspectionRetryCount = 2;
  static constexpr double kMinimumEditorSide = 80;
  static constexpr int kWindowSearchBudget = 280;

  static std::shared_ptr<AccessibilityMonitor> create();
  ~AccessibilityMonitor();

  // Set by the coordinator; called on the main thread.
  std::function<void(const NotesAccessibilityContext&)> onFocusedElementChanged;
  std::function<void()> onPotentialNoteIdentityChanged;

  // Begins or re-targets observation of the Notes process; always ends with a published context.
  void start(int notesProcessIdentifier);
  // Ends observation and forgets everything learned about the process. Publishes nothing.
  void stop();

  // The full read of the context (the coordinator passes false).
  void refreshContext(bool allowsContextReadRetry);
  // Event-driven refreshes wait until `duration` from now (a hold never shortens an earlier one).
  void holdEventDrivenRefreshes(platform::Duration duration);

  // Editor access, shared with the features that write into the note; made with the monitor.
  const std::shared_ptr<NotesEditorAccess>& notesEditor() const { return notesEditor_; }
  bool refocusNotesEditor() { return notesEditor_->refocus(); }
  bool isNotesTextAreaFocused() { return notesEditor_->isTextAreaFocused(); }
  std::optional<Rect> boundsOfTextBeforeCaret(std::int64_t count) {
    return notesEditor_->boundsOfTextBeforeCaret(count);
  }
  FocusedWindowContext readFocusedWindowContext();
  std::optional<Rect> readNotesWindowFrame();
  // The note editor element, for the coordinator's features.
  std::optional<AXUIElement> resolveNotesEditorElement() { return notesEditor_->editorElement(); }
  // The Notes application's focused element (after a change of the Notes process, its caches are
  // forgotten first).
  std::optional<AXUIElement> notesFocusedElement() { return notesEditor_->focusedElement(); }

  // The headings of the open note, and the jump to one of them (false when the note changed
  // before the heading's end since `snapshotText` was read, or Notes could not be reached).
  std::optional<NotesTableOfContentsSnapshot> readTableOfContents();
  std::pair<std::optional<AXUIElement>, NotesTextAreaLookupPath>
  findNotesTextAreaForTableOfContents();
  bool selectTableOfContentsLocation(std::int64_t location, std::int64_t length,
                                     const std::string& snapshotText);

  // State, for the coordinator and tests.
  const std::optional<NotesAccessibilityContext>& lastContext() const { return lastContext_; }
  bool isObservationActive() const { return isObservationActive_; }
  std::optional<int> activeNotesProcessIdentifier() const {
    return notesEditor_->targetProcessIdentifier();
  }
  const AccessibilityFallbackState& fallbackState() const { return fallbackState_; }
  bool isPolling() const { return fallbackPollingTimer_.isValid(); }
  bool hasSubscriptionRetryPending() const { return subscriptionRetryTask_.isValid(); }
  bool hasObserver() const { return observer_ != nullptr; }
  const NotesWindowInspectionCacheState& windowInspectionCache() const {
    return windowInspectionCache_;
  }

 private:
  AccessibilityMonitor();

  // Process and window resolution.
  AXRead<std::optional<AXUIElement>> resolveFocusedStandardWindow(const AXUIElement& application);
  FocusedWindowContextRead makeFocusedWindowContextRead(const AXUIElement& application);
  InspectionOutcome inspectWindow(const AXUIElement& window,
                                  const std::optional<Rect>& windowFrame);
  void beginWindowInspection(const AXUIElement& window);
  NotesWindowResolution storeWindowInspection(const std::optional<EditorFrame>& editor,
                                              bool isContentWindow, bool isComplete,
                                              const AXUIElement& window);
  std::optional<EditorFrame> revalidateCachedEditor(const AXUIElement& window,
                                                    const std::optional<Rect>& windowFrame);
  NotesWindowResolution resolveNotesWindow(const AXUIElement& window,
                                           const std::optional<Rect>& windowFrame,
                                           const std::optional<AXUIElement>& focusedElement,
                                           bool focusedIsTextArea);
  void resetWindowInspection();
  void resetWindowInspectionRetry();
  void invalidateWindowInspection();

  // Refresh and publication.
  EditorSnapshotRead readEditorSnapshot(const AXUIElement& element);
  void publishContext(const NotesAccessibilityContext& context);
  void handleBusyRead(bool allowsContextReadRetry);
  void refreshWindowGeometry();

  // Observation.
  void registerApplicationNotifications(const AXUIElement& element);
  void unregisterApplicationNotifications(const AXUIElement& element);
  void registerWindowNotifications(const AXUIElement& element);
  void unregisterWindowNotifications(const AXUIElement& element);
  void registerFocusedElementNotifications(const AXUIElement& element,
                                           const std::optional<std::string>& role);
  void unregisterFocusedElementNotifications(const AXUIElement& element);
  void unregisterWindowAndFocusedNotifications();
  void updateObservedElements(const std::optional<AXUIElement>& window,
                              const std::optional<AXUIElement>& focusedElement,
                              const std::optional<std::string>& focusedRole);
  std::optional<AccessibilityFallbackRequirement> addNotification(
      std::string_view name, const AXUIElement& element, AccessibilityFallbackPollingMode mode);
  void removeSourceRequirement(AccessibilityFallbackSource source, int line);

  // Event-driven refresh.
  void handleNotification(const std::string& name);
  void scheduleEventDrivenRefresh(bool immediate, AccessibilityFallbackPollingMode mode);
  platform::Duration eventDrivenRefreshDelay() const;
  platform::Task<void> runPendingRefresh(platform::Duration delay,
                                         AccessibilityFallbackPollingMode mode);
  void scheduleContextReadRetry();
  void scheduleWindowInspectionRetry(const AXUIElement& window);

  // Fallback.
  void setRequirement(std::optional<AccessibilityFallbackPollingMode> mode,
                      AccessibilityFallbackSource source, bool retries, int line);
  void recordSubscriptionResults(
      const std::vector<std::optional<AccessibilityFallbackRequirement>>& results,
      AccessibilityFallbackSource source, int line);
  void logFallbackTransition(AccessibilityFallbackSource source,
                             const std::optional<AccessibilityFallbackRequirement>& previous,
                             int line);
  void scheduleSubscriptionRetry();
  void updateFallbackPolling();
  void retrySubscriptions();
  void pollingTick();
  void resetFallbackState();

  platform::MonotonicTime now() const;

  platform::Logger logger_{"AccessibilityMonitor"};
  std::shared_ptr<platform::AXObserver> observer_;
  bool isObservationActive_ = false;
  // Points at the observed process (absent while none is); remembers the editor.
  const std::shared_ptr<NotesEditorAccess> notesEditor_ = std::make_shared<NotesEditorAccess>();
  std::optional<int> observerProcessIdentifier_;
  std::optional<AXUIElement> observedApplicationElement_;
  std::optional<AXUIElement> observedWindowElement_;
  std::optional<AXUIElement> observedFocusedElement_;
  platform::Task<void> fallbackPollingTimer_;
  AccessibilityFallbackState fallbackState_;
  platform::Task<void> subscriptionRetryTask_;
  int subscriptionRetryAttempt_ = 0;
  platform::Task<void> pendingRefreshTask_;
  bool pendingRefreshIsImmediate_ = false;
  std::optional<AccessibilityFallbackPollingMode> pendingRefreshMode_;
  platform::Task<void> contextReadRetryTask_;
  int contextReadRetryCount_ = 0;
  platform::Task<void> windowInspectionRetryTask_;
  int windowInspectionRetryCount_ = 0;
  std::optional<platform::MonotonicTime> lastEventDrivenRefreshInstant_;
  std::optional<platform::MonotonicTime> eventDrivenRefreshHoldDeadline_;
  std::optional<NotesAccessibilityContext> lastContext_;
  std::optional<AXUIElement> lastInspectedWindowElement_;
  std::optional<NotesWindowResolution> stableWindowResolution_;
  NotesWindowInspectionCacheState windowInspectionCache_;
  NotesWindowInspectionRecoveryState windowInspectionRecoveryState_;
};

std::string_view caseName(AccessibilityMonitor::NotesTextAreaLookupPath path);

}  // namespace ondrel
