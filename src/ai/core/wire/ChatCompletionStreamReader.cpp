/*
 * Turns the data fields of a streamed reply into stream events. readChatCompletionEvents pulls the
 * fields one by one and hands each to handleChatCompletionData, which reports usage first and then
 * picks among delta text, reasoning and a whole message. The answered flag lives in the reading
 * loop and is passed by reference through every chunk, so a whole message cannot repeat text that
 * was already streamed.
 */
#include "ai/core/wire/ChatCompletionStreamReader.h"

#include <array>

#include "ai/core/AIReportedUsage.h"
#include "ai/core/wire/ChatCompletionMessage.h"
#include "ai/core/wire/SSEParser.h"

namespace ondrel {

namespace {

// Folds a missing holder, missing content and empty text into one case, so an empty delta never
// counts as an answer.
std::optional<std::string> nonEmptyContent(const JSONValue::Object* holder) {
  if (!holder) return std::nullopt;
  auto text = ChatCompletionChunk::contentText(holder->find("content"));
  if (!text || text->empty()) return std::nullopt;
  return text;
}

}  // namespace

// Takes one key only, so reasoning sent under two names is not doubled. An empty
// "reasoning_content" does not hide a filled "reasoning".
std::optional<std::string> chatCompletionReasoningText(const JSONValue::Object& deltaOrMessage) {
  static constexpr std::array<std::string_view, 3> kKeys{"reasoning_content", "reasoning",
                                                         "reasoning_text"};
  for (auto key : kKeys) {
    const JSONValue* value = deltaOrMessage.find(key);
    if (value && value->asString() && !value->asString()->empty()) return *value->asString();
  }
  return std::nullopt;
}

void handleChatCompletionData(std::string_view data, const AIEventContinuation& continuation,
                              const ChatCompletionStreamReading& reading, bool& answered) {
  auto chunk = parseJSONObject(data);
  // Called before the error check, so the observer also sees the chunk that ends the reply.
  if (reading.observe) reading.observe(chunk ? &*chunk : nullptr);
  if (!chunk) return;
  if (chunk->contains("error")) {
    std::exception_ptr error =
        reading.streamFailed ? reading.streamFailed(ChatCompletionAPIErrorResponse::message(data))
                             : std::make_exception_ptr(std::runtime_error(
                                   ChatCompletionAPIErrorResponse::message(data)));
    // Thrown rather than yielded, so it leaves readChatCompletionEvents as its failure.
    // streamFailed must return a non-null pointer, since rethrowing a null one is undefined.
    std::rethrow_exception(error);
  }
  // Comes before the choice is read because the branches below return early.
  if (auto usage = AIReportedUsage::fromChatCompletionChunk(*chunk)) {
    continuation.yield(AIStreamEvent::usageReported(std::move(*usage)));
  }
  const JSONValue::Object* delta = ChatCompletionChunk::firstChoiceDelta(*chunk);
  auto reasoning = delta ? chatCompletionReasoningText(*delta) : std::nullopt;
  if (auto text = nonEmptyContent(delta)) {
    answered = true;
    continuation.yield(AIStreamEvent::assistantMessageDelta(std::move(*text)));
    if (reading.reasoning == ChatCompletionStreamReading::Reasoning::besideText && reasoning)
      continuation.yield(AIStreamEvent::reasoningSummaryDelta(std::move(*reasoning)));
    return;
  }
  if (reading.reasoning == ChatCompletionStreamReading::Reasoning::insteadOfText && reasoning) {
    continuation.yield(AIStreamEvent::reasoningSummaryDelta(std::move(*reasoning)));
    return;
  }
  // After a delta "Hi", a closing message "Hi there" is dropped.
  if (!answered) {
    if (auto text = nonEmptyContent(ChatCompletionChunk::firstChoiceMessage(*chunk))) {
      answered = true;
      continuation.yield(AIStreamEvent::assistantMessage(std::move(*text)));
    }
  }
  // insteadOfText has already returned if there was reasoning, so this serves besideText.
  if (reasoning) continuation.yield(AIStreamEvent::reasoningSummaryDelta(std::move(*reasoning)));
}

platform::Task<bool> readChatCompletionEvents(platform::AsyncThrowingStream<std::string> bytes,
                                              AIEventContinuation continuation,
                                              ChatCompletionStreamReading reading) {
  bool answered = false;
  auto events = SSEParser::events(std::move(bytes));
  while (auto event = co_await events.next()) {
    if (event->data == "[DONE]") break;
    handleChatCompletionData(event->data, continuation, reading, answered);
  }
  co_return answered;
}

}  // namespace ondrel
