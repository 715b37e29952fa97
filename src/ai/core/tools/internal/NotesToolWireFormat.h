#pragma once
// Puts the `query_notes` tool into a provider's JSON request body before every request of a
// tool-calling turn, in the body's own wire form. Idempotent for a given `offersTool`.
#include <cstdint>

#include "ai/core/models/AIProvider.h"
#include "ai/core/wire/JSONValue.h"

namespace ondrel {

enum class NotesToolWireFormat : std::uint8_t {
  responses = 0,
  chatCompletions = 1,
  anthropicMessages = 2
};

// `offersTool`: whether the model may call the tool in this request. OpenRouter keeps the tool
// declared either way (with "tool_choice" "none" when nothing else can be called).
void notesToolRequestBody(JSONValue::Object& body, AIProvider provider, NotesToolWireFormat format,
                          bool offersTool);
// The Anthropic Messages form: the tool is always declared.
void notesToolDefinitionJSON(JSONValue::Object& body, bool offersTool);
// True unless the entry names `query_notes` (top-level "name", else "function"."name").
bool isNotNotesQueryTool(const JSONValue::Object& entry);

}  // namespace ondrel
