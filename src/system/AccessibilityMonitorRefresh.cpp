// The monitor's refreshes: the full read of the context and the window-geometry read, their
// publication, and the event-driven refreshes (throttled, merged, held) with the retries of busy
// reads and unfinished window searches.
#include <algorithm>

#include "platform/async/MainTimers.h"
#include "platform/async/Runtime.h"
#include "system/AccessibilityMonitor.h"
#include "system/internal/AccessibilityMonitorInternal.h"

namespace ondrel {

using namespace accessibility_monitor_internal;

// --- Context refresh -----------------------------------------------------------------------------

void AccessibilityMonitor::refreshContext(bool allowsContextReadRetry) {
  // Missing trust and a missing application element end alike: the pending retry is dropped, its
  // count starts over and the empty context goes to publishContext, so text and frames read
  // earlier do not outlive the access to them.
  const auto application =
      Accessibility::isProcessTrusted() ? notesEditor_->applicationElement() : std::nullopt;
  if (!application) {
    contextReadRetryTask_.cancel();
    contextReadRetryTask_ = {};
    contextReadRetryCount_ = 0;
    publishContext({});
    return;
  }
  const auto read = makeFocusedWindowContextRead(*application);
  // A busy read returns before anything is published or the observed elements are updated, so a
  // momentary failure is not mistaken for a closed window or a lost focus.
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
    resolution = resolveNotesWindow(*read.window.value, windowFrame, read.focusedElement.value,
                                    focusedIsTextArea);
  }
  const auto editorFrame = [&]() -> std::optional<Rect> {
    if (resolution && resolution->editor) return resolution->editor->frame;
    return std::nullopt;
  };
  // Having nothing focused is a finished read, not a failed one: it ends the retries and clears
  // the contextRead requirement. The window's kind and frames are still published, while the focus
  // and text fields keep their defaults.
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
  // A text field gets a snapshot too, so isNotesEditorFocused below is true for it as well as for
  // a text area.
  if (role == AXRole::kTextArea || role == AXRole::kTextField)
    snapshot = readEditorSnapshot(focused);
  // One busy answer, from the subrole or from any part of the snapshot, rejects the whole pass.
  // Publishing the rest could report no selection although text is selected.
  const bool busy = subrole.isBusy() ||
                    (snapshot && std::ranges::find(snapshot->errors, AXError::cannotComplete) !=
                                     snapshot->errors.end());
  if (busy) {
    handleBusyRead(allowsContextReadRetry);
    return;
  }
  // Reached only when every read above has settled. Resetting the count here lets the next busy
  // spell start again with the shortest delay.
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

// Retries come first, polling second. Once the retries are used up, or for a caller that passes
// false, the pending retry is cancelled and a fullContext requirement under contextRead takes over
// until a finished read clears it. The count goes back to zero, so a later refresh that allows
// retries has all of them again.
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

// The selected range is the key to the rest: without it the value is not read and neither
// selectedText nor currentLine is filled. The errors are collected instead of ending the read, and
// refreshContext searches them for cannotComplete.
AccessibilityMonitor::EditorSnapshotRead AccessibilityMonitor::readEditorSnapshot(
    const AXUIElement& element) {
  EditorSnapshotRead snapshot;
  const auto range = readSelectedTextRange(element);
  AXRead<std::optional<std::string>> value;
  if (range.value) value = readStringAttribute(element, AXAttribute::kValue);
  const AXError valueError = value.value ? AXError::success : value.error;
  const auto selected = readStringAttribute(element, AXAttribute::kSelectedText);
  snapshot.errors = {range.error, valueError, selected.error};
  if (range.value)
    snapshot.selectedText = resolveSelectedText(selected.value, value.value, *range.value);
  // A bare caret has an empty selection, so the two further calls for bounds and formats are
  // skipped and their errors do not count.
  if (snapshot.selectedText && !snapshot.selectedText->empty() && range.value) {
    const auto bounds = readBoundsForRange(element, range.value->location, range.value->length);
    if (bounds.value) snapshot.selectedTextFrame = convertAXRectToScreenRect(*bounds.value);
    const auto commands = readFormatCommands(element, range.value->location, range.value->length);
    snapshot.selectedFormatCommands = commands.value;
    snapshot.errors.push_back(bounds.error);
    snapshot.errors.push_back(commands.error);
  }
  // The line is cut at the range's location, so with text selected it ends where the selection
  // starts.
  if (value.value && range.value)
    snapshot.currentLine = textBeforeCaretOnCurrentLine(*value.value, range.value->location);
  return snapshot;
}

void AccessibilityMonitor::publishContext(const NotesAccessibilityContext& context) {
  // The requirement is settled before the comparison below, so it follows the selection even when
  // the context is unchanged and nobody is told. Selected text asks for geometry polling; an empty
  // or missing selection withdraws that.
  if (context.selectedText && !context.selectedText->empty()) {
    setRequirement(Mode::windowGeometry, Source::selectedTextGeometry, false, __LINE__);
  } else {
    setRequirement(std::nullopt, Source::selectedTextGeometry, false, __LINE__);
  }
  if (lastContext_ && *lastContext_ == context) return;
  // Stored before the callback runs, so a listener that asks the monitor for its last context gets
  // the one it was just handed.
  lastContext_ = context;
  if (onFocusedElementChanged) onFocusedElementChanged(context);
}
// --- Event-driven refresh ------------------------------------------------------------------------

void AccessibilityMonitor::handleNotification(const std::string& name) {
  if (!observer_) return;
  bool immediate = true;
  if (name == AXNotification::kFocusedWindowChanged) {
    if (onPotentialNoteIdentityChanged) onPotentialNoteIdentityChanged();
    // The window itself is forgotten, so the next resolution starts a new search with a full set
    // of retries and no earlier result to fall back on.
    resetWindowInspection();
  } else if (name == AXNotification::kSelectedRowsChanged) {
    if (onPotentialNoteIdentityChanged) onPotentialNoteIdentityChanged();
    resetWindowInspectionRetry();
    // Unlike the reset above, this keeps the window and its last complete resolution. If the new
    // search stays unfinished, that resolution is still returned.
    invalidateWindowInspection();
  } else if (name == AXNotification::kWindowCreated ||
             name == AXNotification::kUIElementDestroyed) {
    resetWindowInspection();
  } else if (name == AXNotification::kLayoutChanged) {
    resetWindowInspectionRetry();
    invalidateWindowInspection();
  } else if (name != AXNotification::kFocusedUIElementChanged) {
    // Whatever is not named above, such as value changes, moves and resizes, goes through the
    // throttle.
    immediate = false;
  }
  const Mode mode = name == AXNotification::kMoved || name == AXNotification::kResized
                        ? Mode::windowGeometry
                        : Mode::fullContext;
  scheduleEventDrivenRefresh(immediate, mode);
}

// Gives what is left of the minimum interval, counted from the start of the last event-driven
// refresh. With an interval of 100 ms and a start 30 ms ago the delay is 70 ms; without an earlier
// refresh it is zero.
Duration AccessibilityMonitor::eventDrivenRefreshDelay() const {
  if (!lastEventDrivenRefreshInstant_) return Duration::zero();
  const Duration elapsed = now() - *lastEventDrivenRefreshInstant_;
  if (elapsed < kMinimumEventDrivenRefreshInterval)
    return kMinimumEventDrivenRefreshInterval - elapsed;
  return Duration::zero();
}

void AccessibilityMonitor::scheduleEventDrivenRefresh(bool immediate, Mode mode) {
  if (pendingRefreshTask_.isValid() && pendingRefreshMode_) {
    // The pending refresh stands if it reads at least as much and comes at least as soon. The
    // comparison relies on fullContext ranking above windowGeometry in Mode, so reordering the
    // enumerators would break the merging.
    if (*pendingRefreshMode_ >= mode && (!immediate || pendingRefreshIsImmediate_)) return;
    pendingRefreshTask_.cancel();
    pendingRefreshTask_ = {};
  }
  pendingRefreshIsImmediate_ = immediate;
  pendingRefreshMode_ = mode;
  // The delay is measured from the last start, not from this request, so replacing a throttled
  // task does not push its time back.
  const Duration delay = immediate ? Duration::zero() : eventDrivenRefreshDelay();
  pendingRefreshTask_ = runPendingRefresh(delay, mode);
}

// The task holds the monitor weakly and locks it only between waits, so a sleeping refresh does
// not keep it alive. A cancelled sleep is swallowed, and the isCancelled checks then end the task.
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
        // The deadline is read afresh on each pass. With a hold to 380 ms that is extended to 580
        // ms meanwhile, the task wakes at 380, finds 200 ms left and sleeps again.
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
    // The pending state is emptied before the refresh runs; otherwise a request made during it
    // would count as covered by a refresh that has already begun.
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

// A hold can be lengthened but not shortened: a candidate that ends earlier than the current
// deadline is ignored.
void AccessibilityMonitor::holdEventDrivenRefreshes(Duration duration) {
  const auto candidate = now() + duration;
  if (!eventDrivenRefreshHoldDeadline_ || candidate > *eventDrivenRefreshHoldDeadline_) {
    eventDrivenRefreshHoldDeadline_ = candidate;
  }
}

// Renews the frames and the window's kind and carries the focus, text and format fields over from
// the last context. That saves the full text reads, but needs a last context to copy.
void AccessibilityMonitor::refreshWindowGeometry() {
  const auto application =
      Accessibility::isProcessTrusted() ? notesEditor_->applicationElement() : std::nullopt;
  if (!application) {
    refreshContext(false);
    return;
  }
  const auto read = makeFocusedWindowContextRead(*application);
  if (read.isBusy()) {
    // No retry is scheduled here. The requirement asks for full reads, and the last published
    // context stands meanwhile.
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
  // When the recovery state calls for it, emptying the cache makes resolveNotesWindow below search
  // the whole window again instead of answering from the cached result.
  if (windowInspectionRecoveryState_.advance(windowInspectionCache_.result) &&
      lastInspectedWindowElement_) {
    windowInspectionCache_ = {};
  }
  const auto resolution = resolveNotesWindow(*read.window.value, windowFrame,
                                             read.focusedElement.value, focusedIsTextArea);
  std::optional<Rect> selectionFrame;
  if (lastContext_->selectedText && !lastContext_->selectedText->empty() &&
      read.focusedElement.value) {
    const auto range = readSelectedTextRange(*read.focusedElement.value);
    AXRead<std::optional<Rect>> bounds;
    if (range.value)
      bounds = readBoundsForRange(*read.focusedElement.value, range.value->location,
                                  range.value->length);
    // A busy answer keeps the previous selection frame. A read that fails for another reason
    // leaves it empty, so an outdated frame is not kept.
    if (range.isBusy() || bounds.isBusy()) {
      selectionFrame = lastContext_->selectedTextFrame;
    } else if (bounds.value) {
      selectionFrame = convertAXRectToScreenRect(*bounds.value);
    }
  }
  NotesAccessibilityContext context = *lastContext_;
  context.selectedTextFrame = selectionFrame;
  context.isNotesContentWindow = resolution.isContentWindow;
  context.editorFrame =
      resolution.editor ? std::optional<Rect>(resolution.editor->frame) : std::nullopt;
  context.windowFrame = windowFrame;
  publishContext(context);
}

void AccessibilityMonitor::scheduleContextReadRetry() {
  if (contextReadRetryTask_.isValid()) return;
  // The delay grows with the attempt: 100 ms, then 200 ms and so on. A retry already pending
  // returned above, so overlapping busy reads do not use up attempts.
  const int attempt = ++contextReadRetryCount_;
  contextReadRetryTask_ = platform::afterDelayOnMain(
      weak_from_this(), std::chrono::milliseconds(100) * attempt, [](AccessibilityMonitor& self) {
        // Emptied first, so that a read that is busy once more can schedule the next attempt.
        self.contextReadRetryTask_ = {};
        self.refreshContext(true);
      });
}

// Waits 150 ms before the first search and 300 ms before the second. The count is reset when an
// editor is found or another window is inspected, among other cases, not by the retry itself,
// which keeps a window without an editor from being searched endlessly.
void AccessibilityMonitor::scheduleWindowInspectionRetry(const AXUIElement& window) {
  if (windowInspectionRetryTask_.isValid() ||
      windowInspectionRetryCount_ >= kMaximumWindowInspectionRetryCount)
    return;
  const int attempt = ++windowInspectionRetryCount_;
  windowInspectionRetryTask_ =
      platform::afterDelayOnMain(weak_from_this(), std::chrono::milliseconds(150) * attempt,
                                 [window](AccessibilityMonitor& self) {
                                   // The retry belongs to one window; if another has been
                                   // inspected since, or the inspection was reset, it does
                                   // nothing.
                                   if (self.lastInspectedWindowElement_ != window) return;
                                   self.windowInspectionRetryTask_ = {};
                                   // With a cached result resolveNotesWindow could answer without
                                   // searching, so the cache has to go before the refresh.
                                   self.windowInspectionCache_ = {};
                                   self.refreshContext(false);
                                 });
}

}  // namespace ondrel
