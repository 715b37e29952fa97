/*
 * Relays a base provider's events while gathering its usage reports, which go to the store in a
 * single record call per stream. The recorded flag links the two places that can make that call,
 * so whichever is reached first makes it. The consumer's stream is ended only after that.
 */
#include "ai/core/UsageRecordingAIStreamProvider.h"

#include "platform/async/Runtime.h"

namespace ondrel {

std::shared_ptr<UsageRecordingAIStreamProvider> UsageRecordingAIStreamProvider::make(
    AIProvider provider, std::shared_ptr<AIStreamProvider> base,
    std::shared_ptr<AIUsageStore> store) {
  // The constructor is private, so make_shared cannot reach it. Shared ownership is needed because
  // stream calls shared_from_this to keep the object alive while the coroutine runs.
  return std::shared_ptr<UsageRecordingAIStreamProvider>(
      new UsageRecordingAIStreamProvider(provider, std::move(base), std::move(store)));
}

AIEventStream UsageRecordingAIStreamProvider::stream(AIStreamRequest request) {
  auto self = shared_from_this();
  return makeProviderStream([self, request = std::move(request)](AIEventContinuation continuation) {
    return run(self, request, std::move(continuation));
  });
}

platform::Task<void> UsageRecordingAIStreamProvider::run(
    std::shared_ptr<UsageRecordingAIStreamProvider> self, AIStreamRequest request,
    AIEventContinuation continuation) {
  const auto start = platform::Runtime::clock().now();
  std::vector<AIReportedUsage> usages;
  bool recorded = false;
  // Not a coroutine itself, so the elapsed and wall times are read when it is called, not when its
  // task is awaited.
  auto record = [&]() -> platform::Task<void> {
    auto kind =
        request.performanceContext ? request.performanceContext->kind : AIPerformanceKind::request;
    auto& clock = platform::Runtime::clock();
    return self->store_->record(self->provider_, request.model, kind, request.reasoningEffort,
                                usages, clock.now() - start, clock.wallNow());
  };
  std::exception_ptr failure;
  auto base = self->base_->stream(request);
  try {
    while (auto event = co_await base.next()) {
      if (const auto* usage = event->as<AIStreamEvent::UsageReported>()) {
        usages.push_back(usage->usage);
        continue;
      }
      if (event->is<AIStreamEvent::Completed>() && !recorded) {
        // Set before the await, so a record that throws here is not tried again below.
        recorded = true;
        co_await record();
      }
      continuation.yield(std::move(*event));
    }
  } catch (...) {
    // Kept for later, because C++ does not allow co_await inside a handler and the recording below
    // must still run.
    failure = std::current_exception();
  }
  if (!recorded) {
    recorded = true;
    // Recorded even when this task was cancelled: the stream still counts as a request.
    auto recording = record();
    // A cancelled await throws without ending the recording, so the same task is awaited again
    // until it is done.
    while (!recording.isDone()) {
      try {
        co_await recording;
      } catch (const platform::CancellationError&) {
        continue;
      }
    }
  }
  if (failure) {
    continuation.finishWithException(failure);
  } else {
    continuation.finish();
  }
}

}  // namespace ondrel
