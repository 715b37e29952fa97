/*
 * Finds the element to write into by asking the target process first, then the last process
 * reached, then the remembered element, and reads or changes the selection there.
 * `applicationElement` is the step that turns the target into the remembered process, so `refocus`
 * has nothing to return to until a call has gone through it. The questions about focus look at the
 * target alone, while the edits go through `editorElement` and can reach an editor in the
 * background. Failures come back as an absent value, false or an empty text, without the
 * Accessibility error.
 */
#include "system/NotesEditorAccess.h"

#include <algorithm>

#include "platform/desktop/Accessibility.h"
#include "platform/desktop/Workspace.h"

namespace ondrel {

using platform::Accessibility;
namespace AXAttribute = platform::AXAttribute;
namespace AXRole = platform::AXRole;

namespace {

bool isProcessRunning(int pid) {
  return platform::Workspace::shared().runningApplication(pid).has_value();
}

// An unreadable role, as from an element that no longer exists, equals neither constant and so
// counts as no text element.
bool isTextElement(const AXUIElement& element) {
  const auto role = readStringAttribute(element, AXAttribute::kRole).value;
  return role == AXRole::kTextArea || role == AXRole::kTextField;
}

}  // namespace

// --- The process ---------------------------------------------------------------------------------

void NotesEditorAccess::forgetProcessCaches() {
  // The editor is cleared before the callback runs, so the callback already sees none. The process
  // identifier is left to the callers, which set or reset it afterwards.
  editor_.reset();
  if (onProcessForgotten) onProcessForgotten();
}

std::optional<AXUIElement> NotesEditorAccess::applicationElement() {
  // Returns before touching the caches: a missing or finished target leaves the remembered process
  // available to `lastApplicationElement`.
  if (!targetProcessIdentifier_ || !isProcessRunning(*targetProcessIdentifier_))
    return std::nullopt;
  // An empty `lastProcessIdentifier_` differs from the target too, so the first process ever
  // reached also triggers the callback. Going from 100 to 200 forgets the editor of 100; reaching
  // 200 again keeps what was found there.
  if (lastProcessIdentifier_ != targetProcessIdentifier_) forgetProcessCaches();
  lastProcessIdentifier_ = targetProcessIdentifier_;
  return AXUIElement::application(*targetProcessIdentifier_);
}

std::optional<AXUIElement> NotesEditorAccess::lastApplicationElement() {
  if (lastProcessIdentifier_ && isProcessRunning(*lastProcessIdentifier_)) {
    return AXUIElement::application(*lastProcessIdentifier_);
  }
  forgetProcessCaches();
  lastProcessIdentifier_.reset();
  return std::nullopt;
}

// --- Focus ---------------------------------------------------------------------------------------

std::optional<AXUIElement> NotesEditorAccess::focusedElement() {
  const auto application = applicationElement();
  if (!application) return std::nullopt;
  return readElementAttribute(*application, AXAttribute::kFocusedUIElement).value;
}

std::optional<AXUIElement> NotesEditorAccess::editorElement() {
  if (auto focused = focusedElement(); focused && isTextElement(*focused)) {
    editor_ = focused;
    return focused;
  }
  // `focusedElement` has already made a running target the remembered process, so this asks a
  // different process only when the target is absent or has quit.
  if (auto application = lastApplicationElement()) {
    const auto focused = readElementAttribute(*application, AXAttribute::kFocusedUIElement).value;
    if (focused && isTextElement(*focused)) {
      editor_ = focused;
      return focused;
    }
  }
  // If the remembered process has quit, the call above has cleared `editor_`, so this fallback
  // never answers with an element of a finished process. The role is read again because the
  // element may have vanished while its process runs.
  if (editor_ && isTextElement(*editor_)) return editor_;
  return std::nullopt;
}

bool NotesEditorAccess::isTextAreaFocused() {
  if (!Accessibility::isProcessTrusted()) return false;
  const auto focused = focusedElement();
  return focused && readStringAttribute(*focused, AXAttribute::kRole).value == AXRole::kTextArea;
}

bool NotesEditorAccess::refocus() {
  if (!Accessibility::isProcessTrusted()) return false;
  if (!lastProcessIdentifier_) return false;
  const auto running = platform::Workspace::shared().runningApplication(*lastProcessIdentifier_);
  if (!running) return false;
  // Stricter than `editorElement`, which may have remembered a text field: the focus is given back
  // to a text area only.
  if (!editor_ || readStringAttribute(*editor_, AXAttribute::kRole).value != AXRole::kTextArea) {
    return false;
  }
  const auto application = lastApplicationElement();
  // Also protects the dereference of `editor_` below: if the process quit since the check above,
  // `lastApplicationElement` has just cleared it.
  if (!application) return false;
  platform::Workspace::shared().activate(*running);
  const AXUIElement editor = *editor_;
  const AXError focusedWrite = Accessibility::setAttributeValue(
      *application, AXAttribute::kFocusedUIElement, AXObject::element(editor));
  const AXError focusWrite =
      Accessibility::setAttributeValue(editor, AXAttribute::kFocused, AXObject::boolean(true));
  if (focusedWrite != AXError::success || focusWrite != AXError::success) return false;
  // Accepted writes do not prove that the focus moved, so it is read back; an unreadable focus
  // compares unequal and gives false. The activation is not undone on failure.
  const auto focused = readElementAttribute(*application, AXAttribute::kFocusedUIElement).value;
  return focused == editor &&
         readStringAttribute(editor, AXAttribute::kRole).value == AXRole::kTextArea;
}

// --- The selection -------------------------------------------------------------------------------

std::optional<NotesEditorAccess::Selection> NotesEditorAccess::focusedTextAreaSelection() {
  const auto focused = focusedElement();
  if (!focused) return std::nullopt;
  if (readStringAttribute(*focused, AXAttribute::kRole).value != AXRole::kTextArea) {
    return std::nullopt;
  }
  const auto range = readSelectedTextRange(*focused);
  if (range.error != AXError::success || !range.value || range.value->length < 1) {
    return std::nullopt;
  }
  return Selection{*focused, *range.value};
}

std::optional<std::string> NotesEditorAccess::selectedText() {
  const auto editor = editorElement();
  if (!editor) return std::nullopt;
  return readSelectedText(*editor, true);
}

bool NotesEditorAccess::replaceSelection(const std::string& text) {
  const auto editor = editorElement();
  if (!editor) return false;
  const auto range = readSelectedTextRange(*editor);
  // A length of 0 is a bare caret, where setting the selected text would insert instead of
  // replace.
  if (range.error != AXError::success || !range.value || range.value->length == 0) return false;
  return Accessibility::setAttributeValue(*editor, AXAttribute::kSelectedText,
                                          AXObject::string(text)) == AXError::success;
}

bool NotesEditorAccess::insertAfterSelection(const std::string& text) {
  const auto editor = editorElement();
  if (!editor) return false;
  return insertTextAfterSelection(*editor, text);
}

std::optional<Rect> NotesEditorAccess::boundsOfTextBeforeCaret(std::int64_t count) {
  if (count < 1) return std::nullopt;
  const auto editor = editorElement();
  if (!editor) return std::nullopt;
  const auto range = readSelectedTextRange(*editor).value;
  if (!range) return std::nullopt;
  // Clamped at the start of the text: a caret at 3 with `count` 5 gives start 0 and length 3,
  // while a caret at 10 with `count` 4 gives 6 and 4. With a selection, the units before its
  // beginning are measured.
  const std::int64_t start = std::max<std::int64_t>(range->location - count, 0);
  const auto bounds = boundsForRange(*editor, start, range->location - start);
  if (!bounds) return std::nullopt;
  return convertAXRectToScreenRect(*bounds);
}

std::string NotesEditorAccess::text(const AXUIElement& editor) {
  return readStringAttribute(editor, AXAttribute::kValue).value.value_or("");
}

bool NotesEditorAccess::collapseSelectionToEnd(const AXUIElement& editor) {
  // The qualifier is needed: unqualified, the name would find this member and call itself without
  // end.
  return ondrel::collapseSelectionToEnd(editor);
}

}  // namespace ondrel
