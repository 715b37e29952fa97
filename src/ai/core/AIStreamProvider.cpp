/*
 * Connects coroutines to event streams: one function runs a body as the producer of a new stream,
 * the other sends the collected results of an operation into one.
 */
#include "ai/core/AIStreamProvider.h"

namespace ondrel {

platform::Task<void> relayCollectedEvents(
    std::function<platform::Task<std::vector<AIStreamEvent>>()> operation,
    AIEventContinuation continuation,
    std::function<std::vector<AIStreamEvent>(std::exception_ptr)> eventsOnError) {
  // Carries the error out of the handler, so the events for it are yielded before the stream ends.
  std::exception_ptr failure;
  try {
    auto events = co_await operation();
    for (auto& event : events) continuation.yield(std::move(event));
    continuation.yield(AIStreamEvent::completed());
    continuation.finish();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    for (auto& event : eventsOnError(failure)) continuation.yield(std::move(event));
    continuation.finishWithException(failure);
  }
}

// An escaping exception ends the stream, but a body that returns normally must have finished it
// itself.
AIEventStream makeProviderStream(std::function<platform::Task<void>(AIEventContinuation)> body) {
  auto [stream, continuation] = platform::makeThrowingStream<AIStreamEvent>();
  auto task = platform::spawn([body = std::move(body), continuation]() -> platform::Task<void> {
    try {
      co_await body(continuation);
    } catch (...) {
      continuation.finishWithException(std::current_exception());
    }
  });
  // Ties the producer to its stream: termination cancels the task.
  continuation.onTermination([task](platform::StreamTermination) { task.cancel(); });
  return std::move(stream);
}

}  // namespace ondrel
