#pragma once
// The one interface of every AI provider and provider decorator.
//
// `stream` returns at once and never fails itself: it creates the stream, starts one task that
// produces the events, and registers a termination handler that cancels that task, so a consumer
// that stops reading stops the work. Failures end the stream with an error (there is no error
// event); `completed` marks a successful answer. May be called from any thread.
#include <functional>
#include <memory>
#include <vector>

#include "ai/core/AIStreamEvent.h"
#include "ai/core/AIStreamRequest.h"
#include "platform/async/AsyncStream.h"
#include "platform/async/Task.h"

namespace ondrel {

using AIEventStream = platform::AsyncThrowingStream<AIStreamEvent>;
using AIEventContinuation = platform::ThrowingStreamContinuation<AIStreamEvent>;

class AIStreamProvider {
 public:
  virtual ~AIStreamProvider() = default;
  virtual AIEventStream stream(AIStreamRequest request) = 0;
};

// The task body of providers that receive a whole answer at once: on success yields the events and
// `completed`; on failure yields what `eventsOnError` returns and ends the stream with the error.
platform::Task<void> relayCollectedEvents(
    std::function<platform::Task<std::vector<AIStreamEvent>>()> operation,
    AIEventContinuation continuation,
    std::function<std::vector<AIStreamEvent>(std::exception_ptr)> eventsOnError);

// Starts `body` for the stream's producer and cancels it when the stream terminates.
AIEventStream makeProviderStream(std::function<platform::Task<void>(AIEventContinuation)> body);

}  // namespace ondrel
