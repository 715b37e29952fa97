#pragma once
// The state of a note reference chip in the prompt: the note's text is read, still loading, or its
// read failed. `shortened` is for a reference shown in part; the status map never gives it.
#include <map>
#include <string>
#include <vector>

#include "assistant/mentions/AssistantNoteMentionState.h"

namespace ondrel {

enum class AssistantNoteReferenceStatus { ready, loading, failed, shortened };

// "Note", "Loading note", "Could not load", "Shortened" (localized).
std::string label(AssistantNoteReferenceStatus status);

// One status per attachment, by note id: failed when its read failed, loading while it has no
// text, else ready.
std::map<std::string, AssistantNoteReferenceStatus> noteReferenceStatuses(
    const std::vector<AssistantNoteMentionState::Attachment>& attachments);

}  // namespace ondrel
