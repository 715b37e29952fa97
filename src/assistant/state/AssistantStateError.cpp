/*
 * Picks the localized sentence for an error code once, at construction, so `what()` can hand out a
 * pointer into a string the exception itself owns.
 */
#include "assistant/state/AssistantStateError.h"

#include "platform/Localization.h"

namespace ondrel {
namespace {

std::string messageFor(AssistantStateErrorCode code) {
  switch (code) {
    case AssistantStateErrorCode::noteLimitExceeded:
      return platform::localized("Up to 8 notes per message");
    case AssistantStateErrorCode::fileReadUnknown:
      return platform::localized("The file couldn’t be opened.");
  }
  // Reached only for a value outside the enumerators; the message is then empty.
  return {};
}

}  // namespace

AssistantStateError::AssistantStateError(AssistantStateErrorCode code)
    : code_(code), message_(messageFor(code)) {}

}  // namespace ondrel
