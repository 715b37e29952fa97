/*
 * Ties a producer task to the stream it fills, so that ending either one ends the other. Only the
 * error paths finish the stream here; a turn that succeeds finishes its continuation itself.
 */
#include "ai/core/wire/ResponsesProviderStream.h"

namespace ondrel {

AIEventStream makeResponsesProviderStream(
    std::function<platform::Task<void>(AIEventContinuation)> turn,
    std::function<std::exception_ptr(std::exception_ptr)> translateError) {
  auto [stream, continuation] = platform::makeThrowingStream<AIStreamEvent>();
  auto task = platform::spawn([turn = std::move(turn), translateError = std::move(translateError),
                               continuation]() -> platform::Task<void> {
    try {
      co_await turn(continuation);
    } catch (const platform::CancellationError&) {
      continuation.finish();
    } catch (...) {
      auto error = std::current_exception();
      // Cancellation is caught earlier, so translateError is not called for it.
      continuation.finishWithException(translateError ? translateError(error) : error);
    }
  });
  continuation.onTermination([task](platform::StreamTermination) { task.cancel(); });
  return std::move(stream);
}

}  // namespace ondrel
