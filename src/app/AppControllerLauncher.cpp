// The coordinator's rules for the floating launcher that are not about placing it: which other
// surfaces keep it away, and a Notes context read straight from Accessibility for when no
// published context is at hand.
#include "app/AppController.h"
#include "system/AXReading.h"

namespace ondrel {

bool AppController::isAILauncherBlockedByOtherSurface() const {
  return commandPalettePanelController_->isShowing() || isInlineAISessionActive_.peek() ||
         inlineAITask_.isValid() || slashQuery_.peek().has_value();
}

NotesAccessibilityContext AppController::readAILauncherContext() {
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
