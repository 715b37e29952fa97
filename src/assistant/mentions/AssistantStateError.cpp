/*
 * Gives each assistant state error code its localized message, worked out once when the error is
 * constructed and kept beside the code.
 */
#include "assistant/mentions/AssistantStateError.h"

#include "platform/Localization.h"

namespace ondrel {
namespace {

std::string messageFor(AssistantStateErrorCode code) {
  switch (code) {
    case AssistantStateErrorCode::noteLimitExceeded:
      return platform::localized("Up to 8 notes per message");
    case AssistantStateErrorCode::fileReadUnknown:
      return platform::localized("The file couldn’t be opened.");
    case AssistantStateErrorCode::fileNoSuchFile:
      return platform::localized("The file doesn’t exist.");
  }
  // An enum value without a case gets an empty message.
  return {};
}

}  // namespace

AssistantStateError::AssistantStateError(AssistantStateErrorCode code)
    : code_(code), message_(messageFor(code)) {}

}  // namespace ondrel
