#pragma once
// The notes an answer's completed notes searches found: the list (first occurrence of each note
// URL), which also decides the notes the answer may cite, and the section under the answer (a
// "%lld notes" header, one card per note that opens it in Apple Notes, collapsed to three cards
// with a toggle when there are more). Main executor only.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ai/core/chat/ChatMessage.h"
#include "assistant/conversation/AssistantConversationViewState.h"
#include "notes/NoteSource.h"
#include "ui/Node.h"

namespace ondrel {

std::vector<NoteSource> foundNoteSources(const ChatMessage& message);

// `excerpts`: note id → excerpt, for this message.
ui::Node foundNotesSection(const ChatMessage& message, const std::vector<NoteSource>& notes,
                           const std::map<std::string, std::string>& excerpts,
                           const std::shared_ptr<AssistantConversationViewState>& view,
                           bool reduceMotion);

// Opens the note in Apple Notes; the alert sound when its URL cannot open a note.
void openNoteSource(const NoteSource& note);

}  // namespace ondrel
