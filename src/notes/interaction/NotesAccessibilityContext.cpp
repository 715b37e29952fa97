/*
 * Defines equality for an accessibility context and for the selection identity inside it, with
 * textEqual for the texts and plain comparison for frames, flags and commands.
 */
#include "notes/interaction/NotesAccessibilityContext.h"

#include "notes/interaction/TextEquality.h"

namespace ondrel {

// The selected text alone is not enough: the same word elsewhere differs by its frame or line.
bool NotesAccessibilityContext::InlineToolbarSelectionIdentity::operator==(
    const InlineToolbarSelectionIdentity& other) const {
  return textEqual(selectedText, other.selectedText) &&
         selectedTextFrame == other.selectedTextFrame &&
         textEqual(currentLine, other.currentLine) && textEqual(focusedRole, other.focusedRole) &&
         isNotesEditorFocused == other.isNotesEditorFocused;
}

// A field added to the struct has to be added here, or a change in that field alone would go
// unnoticed.
bool NotesAccessibilityContext::operator==(const NotesAccessibilityContext& other) const {
  return textEqual(focusedRole, other.focusedRole) &&
         textEqual(focusedSubrole, other.focusedSubrole) &&
         isNotesEditorFocused == other.isNotesEditorFocused &&
         textEqual(selectedText, other.selectedText) &&
         selectedTextFrame == other.selectedTextFrame &&
         selectedFormatCommands == other.selectedFormatCommands &&
         textEqual(currentLine, other.currentLine) &&
         isNotesContentWindow == other.isNotesContentWindow && editorFrame == other.editorFrame &&
         windowFrame == other.windowFrame;
}

}  // namespace ondrel
