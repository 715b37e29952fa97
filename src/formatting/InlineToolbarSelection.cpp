/*
 * Tests a Notes accessibility context in two stages: focus, role and visible text give a selection
 * its identity, and a rectangle with an area then lets it qualify for the toolbar.
 */
#include "formatting/InlineToolbarSelection.h"

#include "platform/TextTrimming.h"

namespace ondrel {

namespace {

bool hasVisibleCharacters(const std::string& text) {
  std::string withoutAttachments;
  constexpr std::string_view kAttachment = "\xEF\xBF\xBC";  // U+FFFC
  for (std::size_t i = 0; i < text.size();) {
    // Near the end substr returns a shorter piece, which cannot equal the three bytes, so no
    // bounds check is needed.
    if (std::string_view(text).substr(i, kAttachment.size()) == kAttachment) {
      i += kAttachment.size();
    } else {
      withoutAttachments.push_back(text[i++]);
    }
  }
  return !platform::isBlank(withoutAttachments);
}

}  // namespace

std::optional<NotesAccessibilityContext::InlineToolbarSelectionIdentity>
inlineToolbarSelectionIdentity(const NotesAccessibilityContext& context) {
  if (!context.isNotesEditorFocused || context.focusedRole != "AXTextArea" ||
      !context.selectedText || !hasVisibleCharacters(*context.selectedText)) {
    return std::nullopt;
  }
  // The rectangle is copied even when it is missing, so a selection can have an identity and still
  // not qualify.
  return NotesAccessibilityContext::InlineToolbarSelectionIdentity{
      *context.selectedText, context.selectedTextFrame, context.currentLine, context.focusedRole,
      context.isNotesEditorFocused};
}

bool qualifiesForInlineToolbar(const NotesAccessibilityContext& context) {
  return inlineToolbarSelectionIdentity(context) && context.selectedTextFrame &&
         context.selectedTextFrame->size.width > 0 && context.selectedTextFrame->size.height > 0;
}

}  // namespace ondrel
