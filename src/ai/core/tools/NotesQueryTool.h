#pragma once
// The `query_notes` function tool: its definition as the model sees it, the recognition and
// validation of its calls, and their execution — at most one query per assistant response.
//
// The definition is kept in a neutral form (no provider's request types): each wire form is made
// from its JSON encoding. Everything here is stateless except the caller's NotesQueryToolState.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ai/core/AIProviderResponseItem.h"
#include "ai/core/AIStreamProvider.h"
#include "ai/core/tools/NotesQueryFunctionCall.h"
#include "ai/core/wire/JSONValue.h"
#include "notes/NotesQueryService.h"
#include "platform/async/Task.h"

namespace ondrel {

// A function tool as the Responses format declares it.
struct FunctionToolDefinition {
  struct Property {
    std::string type;
    std::string description;
    std::optional<std::vector<std::string>> enumValues;  // written as "enum"
    std::optional<std::int64_t> minimum;
    std::optional<std::int64_t> maximum;
    bool operator==(const Property&) const = default;
  };
  std::string name;
  std::string description;
  std::map<std::string, Property> properties;
  std::vector<std::string> required;
  bool operator==(const FunctionToolDefinition&) const = default;

  // {"type": "function", "name", "description", "parameters": the object schema}; no "strict".
  JSONValue toJSON() const;
  JSONValue parametersJSON() const;
};

// The tool's state for one assistant response, shared by every execution of that response.
struct NotesQueryToolState {
  std::shared_ptr<const NotesQueryService> service;
  bool queryUsed = false;
  int rejectedCount = 0;
  // Whether the model may still call the tool in this response.
  bool toolCallable() const { return service && !queryUsed && rejectedCount < 2; }
};

struct NotesQueryToolOutput {
  std::string callID;
  std::string output;
  bool operator==(const NotesQueryToolOutput&) const = default;
};

namespace NotesQueryTool {

const FunctionToolDefinition& toolDefinition();

std::vector<NotesQueryFunctionCall> functionCalls(const std::vector<AIProviderResponseItem>& items);
// None when the item is not a `query_notes` call; throws NotesQueryToolError without a call id.
std::optional<NotesQueryFunctionCall> parseFunctionCall(const AIProviderResponseItem& item);
std::variant<NotesQueryToolRequest, NotesQueryArgumentError> parseArguments(std::string_view text);
std::optional<std::string> normalizeDateArgument(std::string_view text);
// The first instant of that day in the current time zone; none unless the text is a real,
// zero-padded "yyyy-MM-dd" date.
std::optional<platform::WallTime> parseCalendarDate(std::string_view text);

// One output per call, in call order; fails only with a cancellation error.
platform::Task<std::vector<NotesQueryToolOutput>> execute(std::vector<NotesQueryFunctionCall> calls,
                                                          AIEventContinuation continuation,
                                                          NotesQueryToolState& state);
std::string encodeResultOutput(const NotesQueryResult& result);
AIStreamEvent failedToolCallEvent(const NotesQueryFunctionCall& call,
                                  ChatMessage::ToolCall::Kind kind,
                                  std::optional<std::string> query);
std::vector<NoteSource> noteSources(const NotesQueryResult& result);
std::map<std::string, std::string> noteExcerpts(const NotesQueryResult& result);

}  // namespace NotesQueryTool

}  // namespace ondrel
