#pragma once
// One `query_notes` call found in a provider's reply, the validated request it carries (or why
// its arguments were rejected), and the errors of the function-tool loops.
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/core/AIProviderResponseItem.h"
#include "notes/NotesQuery.h"

namespace ondrel {

class NotesQueryProviderError : public std::exception {
 public:
  enum class Code { invalidResponse };
  explicit NotesQueryProviderError(Code code = Code::invalidResponse) : code(code) {}
  const char* what() const noexcept override;
  bool operator==(const NotesQueryProviderError& other) const { return code == other.code; }
  Code code;
};

// A `query_notes` call without a call identifier. The Responses providers report it as their
// own "response failed" error with this text.
class NotesQueryToolError : public std::exception {
 public:
  const char* what() const noexcept override {
    return "Apple Notes query returned a missing call ID.";
  }
};

// Why a call's arguments were rejected. A value sent back to the model, never thrown.
class NotesQueryArgumentError {
 public:
  enum class Case {
    invalidDate,
    emptyDateRange,
    malformedArguments,
    unsupportedMode,
    missingFilter
  };
  static NotesQueryArgumentError invalidDate(std::string field) {
    return {Case::invalidDate, std::move(field)};
  }
  static NotesQueryArgumentError emptyDateRange(std::string field) {
    return {Case::emptyDateRange, std::move(field)};
  }
  static NotesQueryArgumentError malformedArguments() { return {Case::malformedArguments, {}}; }
  static NotesQueryArgumentError unsupportedMode() { return {Case::unsupportedMode, {}}; }
  static NotesQueryArgumentError missingFilter() { return {Case::missingFilter, {}}; }

  Case kind() const { return case_; }
  const std::string& field() const { return field_; }
  // Short, for the log.
  std::string code() const;
  // A sentence addressed to the model.
  std::string message() const;
  bool operator==(const NotesQueryArgumentError&) const = default;

 private:
  NotesQueryArgumentError(Case c, std::string field) : case_(c), field_(std::move(field)) {}
  Case case_;
  std::string field_;
};

struct NotesQueryToolRequest {
  NotesQuery query;
  // Stands for the query in the conversation's tool-call row.
  std::string displayText;
  bool operator==(const NotesQueryToolRequest&) const = default;
};

struct NotesQueryFunctionCall {
  std::string id;      // the item's own id, else the call id
  std::string callID;  // echoed with the tool output
  // Exactly one of the two is present.
  std::optional<NotesQueryToolRequest> request;
  std::optional<NotesQueryArgumentError> argumentError;
  bool operator==(const NotesQueryFunctionCall&) const = default;
};

inline constexpr std::string_view kNotesQueryToolName = "query_notes";

// The `query_notes` calls among Responses-style "function_call" items, in order. Throws
// NotesQueryToolError for such an item without "call_id".
std::vector<NotesQueryFunctionCall> notesQueryFunctionCalls(
    const std::vector<AIProviderResponseItem>& items);

}  // namespace ondrel
