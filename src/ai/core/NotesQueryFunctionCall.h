#pragma once
// The calls of the `query_notes` tool that a tool-loop pass asked for, and the one error of every
// function-tool loop. (The least form the provider core needs; the notes query tool owns the
// request type and runs the calls.)
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ai/core/AIProviderResponseItem.h"

namespace ondrel {

class NotesQueryProviderError : public std::exception {
 public:
  enum class Code { invalidResponse };
  explicit NotesQueryProviderError(Code code = Code::invalidResponse) : code(code) {}
  const char* what() const noexcept override {
    return "The AI provider returned an incomplete or invalid tool response. Try again.";
  }
  bool operator==(const NotesQueryProviderError& other) const { return code == other.code; }
  Code code;
};

class NotesQueryToolError : public std::exception {
 public:
  const char* what() const noexcept override {
    return "Apple Notes query returned a missing call ID.";
  }
};

struct NotesQueryFunctionCall {
  std::string id;
  std::string callID;
  // The parsed "arguments" object; absent when they did not parse.
  std::optional<JSONValue> request;
  std::optional<std::string> argumentError;
  bool operator==(const NotesQueryFunctionCall&) const = default;
};

inline constexpr std::string_view kNotesQueryToolName = "query_notes";

// The `query_notes` calls among Responses-style "function_call" items, in order. Throws
// NotesQueryToolError for such an item without "call_id".
std::vector<NotesQueryFunctionCall> notesQueryFunctionCalls(
    const std::vector<AIProviderResponseItem>& items);

}  // namespace ondrel
