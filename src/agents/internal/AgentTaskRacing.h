#pragma once
// Waiting for a task with a limit, or without tying the task to the waiter's cancellation.
//
// `awaitWithin` waits for `task`; when `limit` passes first (on the runtime clock) it throws
// `timeoutError`. A cancelled waiter stops at once with CancellationError. With `ownsTask`, the
// task is cancelled whenever the waiter stops before it finished (limit or cancellation);
// otherwise it goes on for whoever else waits for it.
#include <atomic>
#include <exception>
#include <memory>
#include <optional>

#include "platform/async/Clock.h"
#include "platform/async/Continuation.h"
#include "platform/async/Runtime.h"
#include "platform/async/Task.h"

namespace ondrel {

template <typename T, typename E>
platform::Task<T> awaitWithin(platform::Task<T> task, std::optional<platform::Duration> limit,
                              E timeoutError, bool ownsTask) {
  auto clock = platform::Runtime::clockPtr();
  auto timer = std::make_shared<std::atomic<platform::TimerId>>(0);
  std::exception_ptr failure;
  std::optional<T> value;
  try {
    // Captured by value: once the timer holds the slot it may resume this task, which then ends
    // on another thread while the rest of this runs.
    value.emplace(co_await platform::withContinuation<T>([task, limit, timeoutError, clock,
                                                          timer](platform::Continuation<T> slot) {
      if (limit) {
        timer->store(clock->schedule(clock->now() + *limit,
                                     [slot, timeoutError] { slot.resumeThrowing(timeoutError); }));
      }
      platform::spawn([task, slot]() -> platform::Task<void> {
        try {
          slot.resume(co_await task.value());
        } catch (...) {
          slot.resumeWithException(std::current_exception());
        }
      }).detach();
    }));
  } catch (...) {
    failure = std::current_exception();
  }
  if (auto id = timer->load()) clock->cancelTimer(id);
  if (failure) {
    if (ownsTask && !task.isDone()) task.cancel();
    std::rethrow_exception(failure);
  }
  co_return std::move(*value);
}

}  // namespace ondrel
