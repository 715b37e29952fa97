#pragma once
// How each streamed event of a chat turn changes the streaming assistant message: answer text and
// its deltas, the reasoning summary, tool calls (with the note excerpts they found), web sources
// merged by URL key, the provider's replayable items and generated images. Main executor; the image
// write is the caller's (it goes to the chat image store).
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ai/core/AIStreamEvent.h"
#include "ai/core/chat/ChatMessage.h"
#include "ai/core/transport/AIPerformanceTrace.h"

namespace ondrel {

// What a turn's stream has produced so far.
struct TurnStreamProgress {
  std::int64_t outputCharacterCount = 0;  // user-perceived characters of answer text
  bool didReceiveText = false;            // an answer text or a non-empty delta arrived
};

// Stores a generated image as the message's `index`-th (1-based); none when it could not be
// written.
using GeneratedImageSaver = std::function<std::optional<ChatMessage::ImageAttachment>(
    const std::string& data, const std::string& mimeSubtype, std::int64_t index)>;

// Applies one event to `message`. The note excerpts a tool call reports are merged into
// `noteExcerpts` (a newer excerpt replaces an older one for the same note).
void applyStreamEvent(ChatMessage& message, const AIStreamEvent& event,
                      TurnStreamProgress& progress, AIPerformanceTrace& trace,
                      std::map<std::string, std::string>& noteExcerpts,
                      const GeneratedImageSaver& saveImage);

// Adds sources by URL key: a page already listed is merged in place, a new one appended; sources
// that are blank or not http(s) are skipped.
void mergeWebSources(ChatMessage& message,
                     const std::vector<ChatMessage::WebSearchSource>& sources);

// Every tool call still running gets `status`.
void finishRunningToolCalls(ChatMessage& message, ChatMessage::ToolCall::Status status);

}  // namespace ondrel
