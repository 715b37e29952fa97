#pragma once
// The fixed texts a chat turn of the assistant panel sends to every provider (the system prompt
// with today's date, the default answering preferences, the "## Attachments" note) and the texts
// the panel shows when a turn ends without an answer or has lost its attachments. Pure functions.
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "ai/core/AIModelInput.h"
#include "ai/core/chat/ChatMessage.h"
#include "platform/UserMessage.h"
#include "platform/async/Clock.h"

namespace ondrel {

// The five default answering preferences, one per line, no trailing line feed.
extern const std::string_view kAssistantDefaultPreferences;

// The system prompt for a turn made on `date`; the date is written in `locale` (e.g. "en_US").
std::string assistantSystemPrompt(platform::WallTime date, std::string_view locale);
// The formatting locale of the user's interface language.
std::string assistantPromptLocale();

// Trimmed; none when nothing is left.
std::optional<std::string> trimmedCustomInstructions(std::string_view instructions);

// The model input for a user message already in the conversation (a turn run again): its stored
// turn input when it has one, else its text as the request.
AIModelInput modelInputForStoredUserMessage(const ChatMessage& message,
                                            std::string_view customInstructions,
                                            platform::WallTime date, std::string_view locale);

// What the attached files are, for `noteImageCount` note images and `uploadCount` user uploads;
// empty when nothing is attached.
std::string attachmentsPromptSection(std::int64_t noteImageCount, std::int64_t uploadCount);

// Shown when a turn's note images or attachment files can no longer be used.
std::string unavailableAttachmentsMessage();

// A turn whose stream completed without any answer to show.
class AIAssistantEmptyResponseError : public platform::UserFacingError {
 public:
  explicit AIAssistantEmptyResponseError(std::string message)
      : UserFacingError(message), message_(std::move(message)) {}
  const std::string& message() const { return message_; }

  // The text for the finished assistant message, chosen from what the turn did; none when the
  // message shows an answer (or there is no message).
  static std::optional<std::string> message(const ChatMessage* assistantMessage);

 private:
  std::string message_;
};

// A turn whose provider stream ended without reporting that the answer was complete (a dropped
// connection or a cut-off stream): what arrived stays, but the turn failed and can be retried.
class AIAssistantIncompleteResponseError : public std::exception {
 public:
  AIAssistantIncompleteResponseError();
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace ondrel
