// The coordinator's decisions for the floating launcher: which other surfaces keep it (and the
// formatting toolbar) away, for which Notes context it shows, and where the Notes window is for the
// panels placed beside it.
#include "app/AppController.h"
#include "system/AXReading.h"

namespace ondrel {

bool AppController::isAILauncherBlocked() const {
  return commandPalettePanelController_->isShowing() || quickOpenPanelController_->isShowing() ||
         isInlineAISessionActive_.peek() || inlineAITask_.isValid() ||
         backlinksPanelController_->isPresented() ||
         tableOfContentsPanelController_->isPresented() || slashQuery_.peek().has_value();
}

void AppController::updateAILauncher(bool useEligibleContext) {
  if (aiLauncherVisibility_.peek() == AILauncherVisibility::never ||
      aiLauncherActions_.peek().empty() || isAILauncherBlocked()) {
    aiLauncherController_->hide();
    return;
  }
  // Beside the assistant it opened the launcher stays where it was, even away from Notes.
  std::optional<NotesAccessibilityContext> candidate;
  bool mayReadWindowContext = true;
  if (retainsAILauncherForAssistant_.peek() && isAIAssistantVisible_.peek()) {
    candidate = lastEligibleAILauncherContext_;
  } else if (!isNotesFrontmost_.peek()) {
    candidate.reset();
  } else if (useEligibleContext && lastEligibleAILauncherContext_) {
    candidate = lastEligibleAILauncherContext_;
    mayReadWindowContext = false;
  } else if (notesAccessibilityContext_.peek()) {
    candidate = notesAccessibilityContext_.peek();
  } else {
    candidate = readAILauncherContext();
  }
  if (!candidate || !shouldShowAILauncher(*candidate)) {
    aiLauncherController_->hide();
    return;
  }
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
  std::weak_ptr<AppController> weak = weak_from_this();
  aiLauncherController_->update(editorFrame, candidate->windowFrame, actions,
                                [weak](AILauncherAction action) {
                                  if (auto self = weak.lock()) self->handleAILauncherAction(action);
                                });
  afterAILauncherUpdate();
}

platform::Rect AppController::aiLauncherAnchorFrame(bool useEligibleContext) {
  if (useEligibleContext && lastEligibleAILauncherContext_ &&
      lastEligibleAILauncherContext_->windowFrame) {
    return *lastEligibleAILauncherContext_->windowFrame;
  }
  if (const auto window = accessibilityMonitor_->readNotesWindowFrame()) return *window;
  if (const auto editor = accessibilityMonitor_->readFocusedWindowContext().editorFrame)
    return *editor;
  return visibleFrameOfScreenUnderMouse();
}

NotesAccessibilityContext AppController::readAILauncherContext() {
  ++aiLauncherContextReads_;
  const bool editorFocused = isNotesTextAreaFocusedCached_.peek();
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
  if (const auto editor = accessibilityMonitor_->resolveNotesEditorElement()) {
    context.selectedText = readSelectedText(*editor, false);
  }
  return context;
}

}  // namespace ondrel
