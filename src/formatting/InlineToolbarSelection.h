#pragma once
// Which Notes selections the formatting toolbar is for. Pure; any thread.
#include <optional>

#include "notes/interaction/NotesAccessibilityContext.h"

namespace ondrel {

// The selection's identity, when the Notes editor has the focus (an "AXTextArea") and the
// selected text has characters once attachments (U+FFFC) are removed and white space and line
// breaks trimmed. It keys the toolbar's suppression, its kept position and its menu-state cache.
std::optional<NotesAccessibilityContext::InlineToolbarSelectionIdentity>
inlineToolbarSelectionIdentity(const NotesAccessibilityContext& context);
// The same test, and a selection rectangle that is not empty: the toolbar can be placed.
bool qualifiesForInlineToolbar(const NotesAccessibilityContext& context);

}  // namespace ondrel
