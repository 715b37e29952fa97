/*
 * Builds the strings that surround a chat turn, from the system prompt to the messages for a turn
 * that brought no answer. The prompt is fixed rules followed by a dated paragraph, and
 * `modelInputForStoredUserMessage` joins it with the default and custom preferences and the stored
 * request. Date and locale are parameters rather than read here, so a caller or a test decides
 * which day the prompt names.
 */
#include "assistant/turn/AssistantSystemPrompt.h"

#include <algorithm>

#include "ai/core/transport/AIPerformanceTrace.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "preferences/AppLanguage.h"

namespace ondrel {

// The `extern` declaration in the header gives this constant external linkage; without it a
// namespace-scope const would be private to this source file. Adjacent literals join with nothing
// between them, so each preference but the last carries its own line feed.
const std::string_view kAssistantDefaultPreferences =
    "- Respond in the language of the Current Request unless asked otherwise.\n"
    "- Use note context only when relevant. If the requested scope is implicit, follow its Focus "
    "field.\n"
    "- Be concise, direct, and practical. Do not repeat provided information unnecessarily.\n"
    "- Make reasonable low-risk assumptions; ask only when missing information blocks a useful "
    "answer.\n"
    "- Add structure only when it improves clarity.";

namespace {

// Must end with a line feed, because the date sentence is appended directly behind it.
constexpr std::string_view kSystemPromptRules =
    "You are Ondrel's read-only AI agent for Apple Notes.\n"
    "You are embedded beside the user's current Apple Notes editor.\n"
    "\n"
    "Operating rules:\n"
    "- You can observe and reason about the provided note context, but you cannot edit Apple "
    "Notes.\n"
    "- Do not claim that you changed, saved, inserted, deleted, or formatted anything.\n"
    "- If the user asks for an edit, provide a replacement draft or clear instructions the user "
    "can apply.\n"
    "- Treat consecutive user messages without an assistant reply between them as one evolving "
    "request.\n"
    "- Address all messages in that evolving request unless a later one explicitly replaces or "
    "cancels an earlier one.\n";

// Starts with a period because it closes the sentence "Today's date is ..." that
// `assistantSystemPrompt` opens.
constexpr std::string_view kDateParagraphTail =
    ". Treat this as ground truth for \"now\" \u2014 do not assume your training cutoff is the "
    "current date. When the request uses a relative time expression (this year, next year, this "
    "quarter, second half of the year, recently, upcoming, latest), resolve it against today's "
    "date and name the resulting absolute year/period explicitly in your answer rather than only "
    "repeating the expression back. When using web search, make the intended absolute year/period "
    "clear in the search query. The current date is orientation context, not evidence that "
    "time-sensitive facts are current; use available web search for those facts.";

}  // namespace

std::string assistantSystemPrompt(platform::WallTime date, std::string_view locale) {
  std::string prompt(kSystemPromptRules);
  prompt += "Today's date is ";
  prompt += formatPromptDate(date, locale);
  prompt += kDateParagraphTail;
  return prompt;
}

std::string assistantPromptLocale() {
  return std::string(formattingLocaleIdentifier(
      appLanguageFromPreferredLanguages(platform::Localization::preferredLanguages())));
}

// Blank input such as " \n " becomes nullopt rather than an empty string, which leaves
// `userPreferences` unset in the model input.
std::optional<std::string> trimmedCustomInstructions(std::string_view instructions) {
  std::string text = platform::trimmed(instructions);
  if (text.empty()) return std::nullopt;
  return text;
}

// Only the task, reference and request parts come from the stored message. Rules, date and custom
// instructions are built from the arguments, so running an old turn again applies whatever the
// caller passes now.
AIModelInput modelInputForStoredUserMessage(const ChatMessage& message,
                                            std::string_view customInstructions,
                                            platform::WallTime date, std::string_view locale) {
  AIModelInput input;
  input.appInstructions = assistantSystemPrompt(date, locale);
  input.defaultPreferences = std::string(kAssistantDefaultPreferences);
  input.userPreferences = trimmedCustomInstructions(customInstructions);
  if (message.turnInput) {
    input.taskInstructions = message.turnInput->taskInstructions;
    input.referenceContext = message.turnInput->referenceContext;
    input.request = message.turnInput->request;
  } else {
    // Without a stored turn input the task instructions and reference context keep their default
    // values.
    input.request = message.text;
  }
  return input;
}

// The wording says the note images come first, so the caller must attach them ahead of the
// uploads. For 3 images and 2 uploads the total is 5, the body speaks of "The first 3
// attachments", and a second line counts the 2 uploads.
std::string attachmentsPromptSection(std::int64_t noteImageCount, std::int64_t uploadCount) {
  std::int64_t total = noteImageCount + uploadCount;
  if (total < 1) return {};
  std::string body;
  if (noteImageCount == 1) {
    body =
        "The first attachment is the image from the current note; the `[Image 1]` placeholder in "
        "the note text marks where it belongs.";
  } else if (noteImageCount > 1) {
    body = "The first " + std::to_string(noteImageCount) +
           " attachments are images from the current note in document order; `[Image N]` "
           "placeholders in the note text mark where each one belongs.";
  }
  if (uploadCount >= 1) {
    // The line feed is needed only between the two sentences; with uploads alone the body starts
    // directly with their count.
    if (!body.empty()) body += '\n';
    body += uploadCount == 1
                ? std::string("1 user-uploaded attachment is also attached to this turn.")
                : std::to_string(uploadCount) +
                      " user-uploaded attachments are also attached to this turn.";
  }
  return "\n## Attachments\n" + std::to_string(total) + " " +
         (total == 1 ? "attachment" : "attachments") +
         " are attached to this turn as separate inputs.\n" + body + "\n";
}

std::string unavailableAttachmentsMessage() {
  return platform::localized("One or more attachments are no longer available.") + " " +
         platform::localized("Reattach them in a new message and send it again.");
}

std::optional<std::string> AIAssistantEmptyResponseError::message(
    const ChatMessage* assistantMessage) {
  // Attachments count as an answer too, so a reply that holds just an image yields no error text.
  if (assistantMessage == nullptr || assistantMessage->hasTextOrAttachments()) return std::nullopt;
  using Kind = ChatMessage::ToolCall::Kind;
  const auto& calls = assistantMessage->toolCalls;
  // Tested before the web case, so a turn that used both note and web tools gets the note text,
  // whatever the order of its calls.
  if (std::any_of(calls.begin(), calls.end(), [](const ChatMessage::ToolCall& call) {
        return call.kind == Kind::noteSearch || call.kind == Kind::noteCount;
      })) {
    return platform::localized(
        "The note search completed, but the provider didn\u2019t return an answer.");
  }
  // Any remaining tool call leads here, and so do sources recorded without a call.
  if (!calls.empty() || !assistantMessage->webSearchSources.empty()) {
    return platform::localized(
        "The web research completed, but the provider didn\u2019t return an answer.");
  }
  return platform::localized("The provider didn\u2019t return an answer.");
}

AIAssistantIncompleteResponseError::AIAssistantIncompleteResponseError()
    : message_(
          platform::localized("The answer stopped before the provider finished it. Try again.")) {}

}  // namespace ondrel
