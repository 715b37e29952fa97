// The floating launcher's decisions: for which Notes context it shows, and where the Notes window
// is for the panels placed beside it.
#include "panels/AILauncherFlow.h"

#include "platform/TextTrimming.h"
#include "preferences/FeatureSettings.h"
#include "system/AXReading.h"

namespace ondrel {

// Decides whether the floating launcher shows, and where, from two stored settings, the state of
// Notes and a remembered context. A call to decide picks one candidate context (remembered,
// published or freshly read), puts it to shouldShowAILauncher, then hides the controller or
// updates it with the frames and enabled actions. A context that passes is remembered; it serves
// later decisions while the assistant holds the launcher, and can anchor neighbouring panels. The
// settings are loaded before the object is handed out, so the first decision already uses them.
std::shared_ptr<AILauncherFlow> AILauncherFlow::create(Dependencies dependencies) {
  // The constructor is private, out of reach of make_shared. A shared_ptr must own the object
  // because decide takes a weak pointer to it.
  auto flow = std::shared_ptr<AILauncherFlow>(new AILauncherFlow(std::move(dependencies)));
  flow->loadSettings();
  return flow;
}

AILauncherFlow::AILauncherFlow(Dependencies dependencies)
    : dependencies_(std::move(dependencies)),
      aiLauncherController_(dependencies_.launcher),
      accessibilityMonitor_(dependencies_.accessibilityMonitor) {}

void AILauncherFlow::loadSettings() {
  aiLauncherVisibility_.set(loadAILauncherVisibility(*dependencies_.defaults));
  aiLauncherActions_.set(loadAILauncherActions(*dependencies_.defaults));
}

bool AILauncherFlow::shouldShowAILauncher(const NotesAccessibilityContext& context) const {
  // Away from Notes the launcher stays only beside the assistant it opened.
  if (!dependencies_.isNotesFrontmost() && !dependencies_.isRetainedForAssistant()) return false;
  const auto visibility = aiLauncherVisibility_.peek();
  if (visibility == AILauncherVisibility::never) return false;
  if (aiLauncherActions_.peek().empty()) return false;
  if (!context.isNotesContentWindow) return false;
  if (dependencies_.isBlocked()) return false;
  // This setting needs both the focus flag and the text area role. Under the others, a context
  // without editor focus passes at once and its selection is not looked at.
  if (visibility == AILauncherVisibility::editorFocused) {
    if (!context.isNotesEditorFocused || context.focusedRole != "AXTextArea") return false;
  } else if (!context.isNotesEditorFocused) {
    return true;
  }
  // A selection hides the launcher only if trimming leaves something of it, so one selected space
  // does not.
  if (context.focusedRole == "AXTextArea" && context.selectedText &&
      !platform::trimmedView(*context.selectedText).empty()) {
    return false;
  }
  return true;
}

void AILauncherFlow::decide(bool useEligibleContext) {
  // shouldShowAILauncher repeats these tests; making them before a candidate is chosen spares an
  // Accessibility read when the launcher cannot show.
  if (aiLauncherVisibility_.peek() == AILauncherVisibility::never ||
      aiLauncherActions_.peek().empty() || dependencies_.isBlocked()) {
    aiLauncherController_->hide();
    return;
  }
  // Beside the assistant it opened the launcher stays where it was, even away from Notes.
  std::optional<NotesAccessibilityContext> candidate;
  bool mayReadWindowContext = true;
  // Retention is tested first because the next branch leaves no candidate away from Notes. With
  // nothing remembered yet, the candidate is empty and the launcher hides.
  if (dependencies_.isRetainedForAssistant()) {
    candidate = lastEligibleAILauncherContext_;
  } else if (!dependencies_.isNotesFrontmost()) {
    candidate.reset();
  } else if (useEligibleContext && lastEligibleAILauncherContext_) {
    candidate = lastEligibleAILauncherContext_;
    mayReadWindowContext = false;
  } else if (auto published = dependencies_.notesContext()) {
    candidate = std::move(published);
  } else {
    candidate = readAILauncherContext();
  }
  if (!candidate || !shouldShowAILauncher(*candidate)) {
    aiLauncherController_->hide();
    return;
  }
  // Stored before the frame lookup, so a frame found below is not part of the remembered context.
  lastEligibleAILauncherContext_ = candidate;
  auto editorFrame = candidate->editorFrame;
  // A context without the editor's frame looks for it in the focused window, unless it is the
  // remembered one brought back without reading.
  if (!editorFrame && mayReadWindowContext) {
    ++aiLauncherContextReads_;
    editorFrame = accessibilityMonitor_->readFocusedWindowContext().editorFrame;
  }
  if (!editorFrame && !candidate->windowFrame) {
    aiLauncherController_->hide();
    return;
  }
  const auto& enabled = aiLauncherActions_.peek();
  std::vector<AILauncherAction> actions(enabled.begin(), enabled.end());
  // The callback holds the flow weakly: the flow owns the controller, so a strong pointer kept
  // there would form a cycle.
  std::weak_ptr<AILauncherFlow> weak = weak_from_this();
  aiLauncherController_->update(editorFrame, candidate->windowFrame, actions,
                                [weak](AILauncherAction action) {
                                  if (auto self = weak.lock())
                                    self->dependencies_.performAction(action);
                                });
  dependencies_.afterUpdate();
}

platform::Rect AILauncherFlow::aiLauncherAnchorFrame(bool useEligibleContext) {
  if (useEligibleContext && lastEligibleAILauncherContext_ &&
      lastEligibleAILauncherContext_->windowFrame) {
    return *lastEligibleAILauncherContext_->windowFrame;
  }
  if (const auto window = accessibilityMonitor_->readNotesWindowFrame()) return *window;
  if (const auto editor = accessibilityMonitor_->readFocusedWindowContext().editorFrame)
    return *editor;
  return dependencies_.screenUnderPointer();
}

NotesAccessibilityContext AILauncherFlow::readAILauncherContext() {
  ++aiLauncherContextReads_;
  const bool editorFocused = dependencies_.isNotesTextAreaFocused();
  // With the editorFocused setting and focus elsewhere the frame is left out; shouldShowAILauncher
  // refuses that context anyway.
  const bool keepsEditorFrame =
      editorFocused || aiLauncherVisibility_.peek() == AILauncherVisibility::alwaysWhenNotesActive;
  const auto window = accessibilityMonitor_->readFocusedWindowContext();
  NotesAccessibilityContext context;
  context.isNotesEditorFocused = editorFocused;
  context.isNotesContentWindow = window.isContentWindow;
  context.windowFrame = window.windowFrame;
  if (keepsEditorFrame) context.editorFrame = window.editorFrame;
  if (!editorFocused) return context;
  context.focusedRole = "AXTextArea";
  // If the editor element cannot be resolved, selectedText stays unset, which counts as no
  // selection.
  if (const auto editor = accessibilityMonitor_->resolveNotesEditorElement()) {
    context.selectedText = readSelectedText(*editor, false);
  }
  return context;
}

}  // namespace ondrel
