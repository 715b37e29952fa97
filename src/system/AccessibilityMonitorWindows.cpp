// How the monitor finds its way in Notes: the focused standard window, the search of a window
// for the note editor with its budget, the cache of what the search found and its revalidation,
// and the window reads the coordinator makes.
#include <optional>

#include "system/AccessibilityMonitor.h"
#include "system/internal/AccessibilityMonitorInternal.h"

namespace ondrel {

using namespace accessibility_monitor_internal;

namespace {

bool isAtLeastEditorSized(const Rect& frame) {
  return frame.width() >= AccessibilityMonitor::kMinimumEditorSide &&
         frame.height() >= AccessibilityMonitor::kMinimumEditorSide;
}

bool intersects(const Rect& a, const Rect& b) { return !a.intersection(b).isNull(); }

// An unknown window frame waives the overlap test, and the size alone decides.
bool acceptableEditorFrame(const Rect& frame, const std::optional<Rect>& windowFrame) {
  return isAtLeastEditorSized(frame) && (!windowFrame || intersects(frame, *windowFrame));
}

}  // namespace

// --- Process and window resolution ---------------------------------------------------------------

AXRead<std::optional<AXUIElement>> AccessibilityMonitor::resolveFocusedStandardWindow(
    const AXUIElement& application) {
  const auto window = readElementAttribute(application, AXAttribute::kFocusedWindow);
  // The error is passed on, so callers can tell a busy application from one without a focused
  // window.
  if (!window.value) return {std::nullopt, window.error};
  const auto role = readStringAttribute(*window.value, AXAttribute::kRole);
  const auto subrole = readStringAttribute(*window.value, AXAttribute::kSubrole);
  if (role.isBusy() || subrole.isBusy()) return {std::nullopt, AXError::cannotComplete};
  if (role.value == AXRole::kWindow && subrole.value == AXRole::kStandardWindow)
    return {window.value, AXError::success};
  // Another kind of window, such as a dialog, is a definite answer: no value but success, so it
  // causes no retry.
  return {std::nullopt, AXError::success};
}

AccessibilityMonitor::FocusedWindowContextRead AccessibilityMonitor::makeFocusedWindowContextRead(
    const AXUIElement& application) {
  FocusedWindowContextRead read;
  read.focusedElement = readElementAttribute(application, AXAttribute::kFocusedUIElement);
  read.window = resolveFocusedStandardWindow(application);
  // Without a focused element or a window the dependent read is not made and keeps its default.
  if (read.focusedElement.value)
    read.focusedRole = readStringAttribute(*read.focusedElement.value, AXAttribute::kRole);
  if (read.window.value) read.windowFrame = readFrame(*read.window.value);
  return read;
}

// Walks the window depth first, last child first, for a text area of acceptable size and for a
// split group. Either one marks a content window; both together end the search at once. The budget
// counts examined elements, so it bounds the calls made to Notes in a large window.
AccessibilityMonitor::InspectionOutcome AccessibilityMonitor::inspectWindow(
    const AXUIElement& window, const std::optional<Rect>& windowFrame) {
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
    // A busy element may hide the editor or its children, so the search goes on but its negative
    // result no longer counts as final.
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
  // A found editor settles the matter, so the outcome is complete even if the budget ran out or a
  // read was busy.
  if (editor) return {editor, true, true};
  // Finding no editor is conclusive only if the stack was emptied and no read was busy.
  return {std::nullopt, sawSplitGroup, stack.empty() && complete};
}

// Drops everything known of the previous window, its stable resolution included. Otherwise an
// unfinished search of the new window could return the old window's editor.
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
    const std::optional<EditorFrame>& editor, bool isContentWindow, bool isComplete,
    const AXUIElement& window) {
  lastInspectedWindowElement_ = window;
  windowInspectionCache_.result = isContentWindow ? (editor ? CacheResult::contentWithEditor
                                                            : CacheResult::contentWithoutEditor)
                                                  : CacheResult::auxiliary;
  windowInspectionCache_.isComplete = isComplete;
  // Only complete results become the stable resolution, which later stands in for unfinished ones.
  if (isComplete) stableWindowResolution_ = NotesWindowResolution{editor, isContentWindow};
  if (!isComplete && isObservationActive_) {
    setRequirement(Mode::windowGeometry, Source::windowInspection, false, __LINE__);
  } else {
    setRequirement(std::nullopt, Source::windowInspection, false, __LINE__);
  }
  // Retries end once an editor is found or observation stops. A complete search that found no
  // editor is retried too, within the same limit, which catches an editor that appears late.
  if ((isContentWindow && editor) || !isObservationActive_) {
    windowInspectionRecoveryState_ = {};
    windowInspectionRetryTask_.cancel();
    windowInspectionRetryTask_ = {};
    windowInspectionRetryCount_ = 0;
  } else {
    scheduleWindowInspectionRetry(window);
  }
  // An unfinished result is cached as such, but the caller gets the last complete one if there is
  // any. So an editor whose frame is busy for a moment does not vanish from the published context.
  if (isComplete || !stableWindowResolution_) return {editor, isContentWindow};
  return *stableWindowResolution_;
}

// Accepts the remembered editor only if it is still a text area, has an acceptable frame and
// belongs to this window. A busy read is not told apart here: it gives nothing, as a lost editor
// does.
std::optional<AccessibilityMonitor::EditorFrame> AccessibilityMonitor::revalidateCachedEditor(
    const AXUIElement& window, const std::optional<Rect>& windowFrame) {
  const auto remembered = notesEditor_->rememberedEditor();
  if (!remembered) return std::nullopt;
  const AXUIElement editor = *remembered;
  if (readStringAttribute(editor, AXAttribute::kRole).value != AXRole::kTextArea)
    return std::nullopt;
  const auto frame = readFrame(editor).value;
  if (!frame) return std::nullopt;
  const Rect screen = convertAXRectToScreenRect(*frame);
  if (!acceptableEditorFrame(screen, windowFrame)) return std::nullopt;
  // Without this test a remembered editor of another Notes window could pass for this one's when
  // the two windows overlap.
  if (readElementAttribute(editor, AXAttribute::kWindow).value != window) return std::nullopt;
  return EditorFrame{editor, screen};
}

// Searches the whole window when it is new or the cache is empty. Otherwise a focused text area
// answers directly, and failing that the cached result does, which costs a few reads at most.
AccessibilityMonitor::NotesWindowResolution AccessibilityMonitor::resolveNotesWindow(
    const AXUIElement& window, const std::optional<Rect>& windowFrame,
    const std::optional<AXUIElement>& focusedElement, bool focusedIsTextArea) {
  const auto fullSearch = [&] {
    const auto outcome = inspectWindow(window, windowFrame);
    if (outcome.editor) notesEditor_->rememberEditor(outcome.editor->element);
    return storeWindowInspection(outcome.editor, outcome.isContentWindow, outcome.isComplete,
                                 window);
  };
  if (lastInspectedWindowElement_ != window) {
    beginWindowInspection(window);
    return fullSearch();
  }
  if (!windowInspectionCache_.result) return fullSearch();
  if (focusedElement && focusedIsTextArea) {
    const auto frame = readFrame(*focusedElement);
    // Something with the role of a text area has the focus, so this stays a content window. Its
    // place is unknown for now, hence the incomplete result and the fallback to the stable one.
    if (frame.isBusy()) return storeWindowInspection(std::nullopt, true, false, window);
    if (frame.value) {
      const Rect screen = convertAXRectToScreenRect(*frame.value);
      if (acceptableEditorFrame(screen, windowFrame)) {
        notesEditor_->rememberEditor(*focusedElement);
        return storeWindowInspection(EditorFrame{*focusedElement, screen}, true, true, window);
      }
    }
  }
  switch (*windowInspectionCache_.result) {
    case CacheResult::auxiliary:
      // A complete negative is repeated without any reads until the cache is emptied; an
      // incomplete one gives way to the stable resolution.
      if (windowInspectionCache_.isComplete || !stableWindowResolution_)
        return {std::nullopt, false};
      return *stableWindowResolution_;
    case CacheResult::contentWithEditor: {
      // If the check fails, the result is stored as content without an editor and incomplete.
      // While observing, that raises geometry polling and a new search, and the caller meanwhile
      // gets the last stable editor.
      const auto editor = revalidateCachedEditor(window, windowFrame);
      return storeWindowInspection(editor, true, editor.has_value(), window);
    }
    case CacheResult::contentWithoutEditor:
      if (windowInspectionCache_.isComplete || !stableWindowResolution_)
        return {std::nullopt, true};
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
  // With no window remembered, the next resolveNotesWindow takes even the same window for a new
  // one.
  lastInspectedWindowElement_.reset();
  stableWindowResolution_.reset();
  windowInspectionCache_ = {};
}

// Renews the retry allowance only; the window, the cache, the stable resolution and the
// windowInspection requirement stay as they are.
void AccessibilityMonitor::resetWindowInspectionRetry() {
  windowInspectionRetryTask_.cancel();
  windowInspectionRetryTask_ = {};
  windowInspectionRetryCount_ = 0;
  windowInspectionRecoveryState_ = {};
}

void AccessibilityMonitor::invalidateWindowInspection() {
  if (lastInspectedWindowElement_) windowInspectionCache_ = {};
}

// --- Window reads --------------------------------------------------------------------------------

AccessibilityMonitor::FocusedWindowContext AccessibilityMonitor::readFocusedWindowContext() {
  auto application = notesEditor_->applicationElement();
  if (!application) application = notesEditor_->lastApplicationElement();
  if (!application) return {};
  const auto read = makeFocusedWindowContextRead(*application);
  if (read.isBusy()) {
    // A read made outside an observation leaves no polling requirement behind. The frames last
    // published, if any, stand in for the busy read.
    if (isObservationActive_)
      setRequirement(Mode::fullContext, Source::contextRead, false, __LINE__);
    if (!lastContext_) return {};
    return {lastContext_->editorFrame, lastContext_->windowFrame,
            lastContext_->isNotesContentWindow};
  }
  if (!read.window.value) return {};
  std::optional<Rect> windowFrame;
  if (read.windowFrame.value) windowFrame = convertAXRectToScreenRect(*read.windowFrame.value);
  const auto resolution =
      resolveNotesWindow(*read.window.value, windowFrame, read.focusedElement.value,
                         read.focusedRole.value == AXRole::kTextArea);
  return {resolution.editor ? std::optional<Rect>(resolution.editor->frame) : std::nullopt,
          windowFrame, resolution.isContentWindow};
}

// Reads the frame without resolving the window, so it starts no search and leaves the inspection
// cache alone. A busy read falls back to the last published frame, while a definite lack of a
// standard window gives none.
std::optional<Rect> AccessibilityMonitor::readNotesWindowFrame() {
  auto application = notesEditor_->applicationElement();
  if (!application) application = notesEditor_->lastApplicationElement();
  if (!application) return std::nullopt;
  const auto busy = [&]() -> std::optional<Rect> {
    if (isObservationActive_)
      setRequirement(Mode::fullContext, Source::contextRead, false, __LINE__);
    return lastContext_ ? lastContext_->windowFrame : std::nullopt;
  };
  const auto window = resolveFocusedStandardWindow(*application);
  if (!window.value) return window.isBusy() ? busy() : std::nullopt;
  const auto frame = readFrame(*window.value);
  if (frame.isBusy()) return busy();
  if (frame.value) return convertAXRectToScreenRect(*frame.value);
  return std::nullopt;
}

}  // namespace ondrel
