/*
 * Picks the query_notes calls out of a reply's items and parses their arguments. A missing call id
 * throws for the whole reply, while unusable arguments are noted in argumentError, so that the
 * call still reaches the caller.
 */
#include "ai/core/NotesQueryFunctionCall.h"

namespace ondrel {

std::vector<NotesQueryFunctionCall> notesQueryFunctionCalls(
    const std::vector<AIProviderResponseItem>& items) {
  std::vector<NotesQueryFunctionCall> calls;
  for (const auto& item : items) {
    const JSONValue* type = item.payload.member("type");
    const JSONValue* name = item.payload.member("name");
    if (!type || !type->asString() || *type->asString() != "function_call") continue;
    if (!name || !name->asString() || *name->asString() != kNotesQueryToolName) continue;
    const JSONValue* callID = item.payload.member("call_id");
    if (!callID || !callID->asString() || callID->asString()->empty()) throw NotesQueryToolError();
    NotesQueryFunctionCall call;
    call.callID = *callID->asString();
    const JSONValue* id = item.payload.member("id");
    // Falls back to the call id only when the item's id is absent or not a string; an empty id is
    // kept.
    call.id = id && id->asString() ? *id->asString() : call.callID;
    const JSONValue* arguments = item.payload.member("arguments");
    std::string text = arguments && arguments->asString() ? *arguments->asString() : "";
    // Missing, non-string and empty arguments all become an empty object and so yield a request.
    // Text such as "[1]" parses but is not an object, so it yields the error instead.
    if (text.empty()) text = "{}";
    auto parsed = parseJSON(text);
    if (parsed && parsed->isObject()) {
      call.request = std::move(*parsed);
    } else {
      call.argumentError = "The query_notes arguments are not a JSON object.";
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

}  // namespace ondrel
