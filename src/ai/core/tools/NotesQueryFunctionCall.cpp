/*
 * Holds the wording of the query errors: a short code for the log and a full sentence for the
 * model, both chosen by the same case. It also forwards the search for calls to `NotesQueryTool`.
 */
#include "ai/core/tools/NotesQueryFunctionCall.h"

#include "ai/core/tools/NotesQueryTool.h"

namespace ondrel {

const char* NotesQueryProviderError::what() const noexcept {
  return "The AI provider returned an incomplete or invalid tool response. Try again.";
}

std::string NotesQueryArgumentError::code() const {
  switch (case_) {
    case Case::invalidDate:
      // Here `field_` is a whole argument name, such as `created_after`.
      return "invalid_date:" + field_;
    case Case::emptyDateRange:
      return "empty_date_range:" + field_;
    case Case::malformedArguments:
      return "malformed_arguments";
    case Case::unsupportedMode:
      return "unsupported_mode";
    case Case::missingFilter:
      return "missing_filter";
  }
  // Reached only by a value outside the enumerators; each listed case returns above.
  return {};
}

std::string NotesQueryArgumentError::message() const {
  switch (case_) {
    case Case::invalidDate:
      return field_ + " must be a calendar date formatted as YYYY-MM-DD.";
    case Case::emptyDateRange:
      // Here `field_` is only the stem: "created" gives "created_after must be earlier than
      // created_before".
      return field_ + "_after must be earlier than " + field_ + "_before, which is exclusive.";
    case Case::malformedArguments:
      return "The arguments were not a valid JSON object.";
    case Case::unsupportedMode:
      return "mode must be \"count\" or \"candidates\".";
    case Case::missingFilter:
      return "Provide query text, a date range, or both.";
  }
  return {};
}

std::vector<NotesQueryFunctionCall> notesQueryFunctionCalls(
    const std::vector<AIProviderResponseItem>& items) {
  return NotesQueryTool::functionCalls(items);
}

}  // namespace ondrel
