#pragma once
// The Notes editor through Accessibility: which element is the note's editor, whether it has the
// focus, giving the focus back to it, and the reads and writes at its selection that the features
// writing into a note make.
//
// The access reaches the Notes process it is pointed at; the Accessibility monitor points it at
// the process it observes and away from it when it stops. The last process reached and the editor
// last found in it are remembered, so that the editor can take the focus again after Notes went to
// the background. When that process is replaced or has quit, both are forgotten and
// `onProcessForgotten` runs (the monitor forgets its window search there).
//
// Main thread only: every call blocks until Notes answers.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "system/AXReading.h"

namespace ondrel {

class NotesEditorAccess {
 public:
  // A selection of at least one UTF-16 unit in a text area.
  struct Selection {
    AXUIElement element;
    AXRange range;
  };

  // Called after the remembered process and editor were forgotten.
  std::function<void()> onProcessForgotten;

  // The process to reach; absent while none is observed.
  void setTargetProcess(std::optional<int> processIdentifier) {
    targetProcessIdentifier_ = processIdentifier;
  }
  std::optional<int> targetProcessIdentifier() const { return targetProcessIdentifier_; }

  // The target process's application element while it runs; reaching a process other than the
  // remembered one forgets the remembered one first.
  std::optional<AXUIElement> applicationElement();
  // The remembered process's application element while it runs; otherwise it is forgotten.
  std::optional<AXUIElement> lastApplicationElement();

  // The editor last found (by the monitor's window search or by `editorElement`).
  const std::optional<AXUIElement>& rememberedEditor() const { return editor_; }
  void rememberEditor(const AXUIElement& editor) { editor_ = editor; }

  // The target application's focused element.
  std::optional<AXUIElement> focusedElement();
  // The note editor: the focused text area or field of the target, else of the remembered
  // process, else the remembered editor while it still is one. Remembers what it answers.
  std::optional<AXUIElement> editorElement();
  // Accessibility is allowed and the target's focused element is a text area.
  bool isTextAreaFocused();
  // Activates the remembered process and focuses the remembered editor; true when the editor has
  // the focus afterwards. False without a remembered text area or once its process has quit.
  bool refocus();

  // The selection of the target's focused element when that is a text area with a readable,
  // non-empty selected range.
  std::optional<Selection> focusedTextAreaSelection();
  // The editor's selected text with the line breaks of its value.
  std::optional<std::string> selectedText();
  // Replaces the editor's selection, which must not be empty, with `text`.
  bool replaceSelection(const std::string& text);
  // Inserts `text` after the editor's selection.
  bool insertAfterSelection(const std::string& text);
  // The bounds of the `count` units before the editor's caret, in desktop coordinates; none below
  // one unit.
  std::optional<Rect> boundsOfTextBeforeCaret(std::int64_t count);

  // On an element `editorElement` answered: its whole text ("" when unreadable), and the
  // selection moved to its end (false when the selected range cannot be read).
  static std::string text(const AXUIElement& editor);
  static bool collapseSelectionToEnd(const AXUIElement& editor);

 private:
  void forgetProcessCaches();

  std::optional<int> targetProcessIdentifier_;
  std::optional<int> lastProcessIdentifier_;
  std::optional<AXUIElement> editor_;
};

}  // namespace ondrel
