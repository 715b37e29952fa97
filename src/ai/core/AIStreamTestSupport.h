#pragma once
// Test support: a provider with a scripted answer and a consumer that collects a whole stream.
// Used only by the tests of this library and the libraries above it.
#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "ai/core/AIStreamProvider.h"
#include "platform/async/Clock.h"

namespace ondrel::testing {

// Yields `events`, then ends with `failure` (or normally). With `waitsForever` it yields the events
// and then waits until cancelled, noting the cancellation.
class ScriptedAIStreamProvider final : public AIStreamProvider {
 public:
  explicit ScriptedAIStreamProvider(std::vector<AIStreamEvent> events = {},
                                    std::exception_ptr failure = nullptr, bool waitsForever = false)
      : state_(std::make_shared<State>()),
        events_(std::move(events)),
        failure_(std::move(failure)),
        waitsForever_(waitsForever) {}

  AIEventStream stream(AIStreamRequest request) override {
    state_->requests.push_back(std::move(request));
    return makeProviderStream(
        [state = state_, events = events_, failure = failure_,
         forever = waitsForever_](AIEventContinuation continuation) -> platform::Task<void> {
          for (const auto& event : events) continuation.yield(event);
          if (forever) {
            try {
              co_await platform::sleepFor(std::chrono::hours(24));
            } catch (const platform::CancellationError&) {
              state->cancelled = true;
              throw;
            }
          }
          if (failure) std::rethrow_exception(failure);
          continuation.finish();
        });
  }

  const std::vector<AIStreamRequest>& requests() const { return state_->requests; }
  bool wasCancelled() const { return state_->cancelled; }

 private:
  struct State {
    std::vector<AIStreamRequest> requests;
    std::atomic<bool> cancelled = false;
  };
  std::shared_ptr<State> state_;
  std::vector<AIStreamEvent> events_;
  std::exception_ptr failure_;
  bool waitsForever_;
};

struct ConsumedStream {
  std::vector<AIStreamEvent> events;
  std::exception_ptr failure;

  template <typename E>
  std::optional<E> failureAs() const {
    if (!failure) return std::nullopt;
    try {
      std::rethrow_exception(failure);
    } catch (const E& error) {
      return error;
    } catch (...) {
    }
    return std::nullopt;
  }
};

inline platform::Task<ConsumedStream> consumeStream(AIEventStream stream) {
  ConsumedStream consumed;
  try {
    while (auto event = co_await stream.next()) consumed.events.push_back(std::move(*event));
  } catch (...) {
    consumed.failure = std::current_exception();
  }
  co_return consumed;
}

}  // namespace ondrel::testing
