#pragma once
// What the composer's note-context chip shows of the panel's note context: the kind of capture, a
// short title, its symbol and the size of the capture. A selection wins over the note's text,
// which wins over the current line; a context with only a note title still names the note.
// Pure; main executor (it reads the current locale).
#include <optional>

#include "ai/core/chat/AINoteContext.h"
#include "assistant/chrome/AttachmentLabels.h"

namespace ondrel {

std::optional<NoteContextChipModel> noteContextSummary(const AINoteContext& context);

}  // namespace ondrel
