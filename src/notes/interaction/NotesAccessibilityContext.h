#pragma once
// What the Accessibility monitor knows about the focused element of the Notes process at one
// moment: role, focus, the selection with its frame and active formatting, the caret's line up to
// the caret, and the editor and window frames (screen coordinates, origin at the bottom-left of
// the primary screen). A plain value; the monitor publishes a new one only when it differs from
// the last by `==`, which therefore covers every field. Texts compare as canonically equivalent
// Unicode.
#include <optional>
#include <string>

#include "notes/interaction/NotesFormatCommand.h"
#include "platform/desktop/Geometry.h"

namespace ondrel {

struct NotesAccessibilityContext {
  // The part of a context that identifies one selection for the inline formatting toolbar.
  struct InlineToolbarSelectionIdentity {
    std::string selectedText;
    std::optional<platform::Rect> selectedTextFrame;
    std::optional<std::string> currentLine;
    std::optional<std::string> focusedRole;
    bool isNotesEditorFocused = false;

    bool operator==(const InlineToolbarSelectionIdentity& other) const;
  };

  std::optional<std::string> focusedRole;  // for example "AXTextArea"
  std::optional<std::string> focusedSubrole;
  // A text element of Notes ("AXTextArea" or "AXTextField") has the focus.
  bool isNotesEditorFocused = false;
  std::optional<std::string> selectedText;
  std::optional<platform::Rect> selectedTextFrame;
  NotesFormatCommandSet selectedFormatCommands;  // active over the whole selection
  // The caret's line from its start up to the caret.
  std::optional<std::string> currentLine;
  // The focused window is a note window (it may have no editor; then `editorFrame` is absent).
  bool isNotesContentWindow = false;
  std::optional<platform::Rect> editorFrame;
  std::optional<platform::Rect> windowFrame;

  bool operator==(const NotesAccessibilityContext& other) const;
};

}  // namespace ondrel
