#pragma once
// One background read that several callers wait for, each able to give up alone.
//
// The holder wraps a running task that produces a T and never fails (its failures are part of the
// value). `value()` may be awaited from any task on any thread, by any number of callers at once:
// each gets the read's value, or `CancellationError` as soon as its own task is cancelled, while
// the read goes on for the others. The read itself is cancelled when the last holder goes away;
// callers already waiting then receive the value the cancelled read still produces.
//
// The holder has one field, set at creation, so it can be shared between threads without a lock.
#include <exception>
#include <memory>
#include <utility>

#include "platform/async/Continuation.h"
#include "platform/async/Runtime.h"
#include "platform/async/Task.h"

namespace ondrel {

template <typename T>
class AssistantReadTask final {
 public:
  explicit AssistantReadTask(platform::Task<T> task) : task_(std::move(task)) {}
  ~AssistantReadTask() { task_.cancel(); }
  AssistantReadTask(const AssistantReadTask&) = delete;
  AssistantReadTask& operator=(const AssistantReadTask&) = delete;

  // The read's value; throws `CancellationError` when the calling task is cancelled first.
  platform::Task<T> value() const { return waitFor(task_); }

  const platform::Task<T>& task() const { return task_; }

 private:
  // Takes the task handle, not the holder: a wait that outlives every holder still completes.
  static platform::Task<T> waitFor(platform::Task<T> task) {
    co_await platform::checkCancellation();
    if (task.isDone()) co_return task.result();
    // The continuation is resumed once: by the relay with the value, or by the caller's
    // cancellation (which the continuation turns into `CancellationError`), whichever comes first.
    // An already cancelled caller never starts a relay.
    co_return co_await platform::withContinuation<T>([task](platform::Continuation<T> waiter) {
      platform::spawnOnBackground([task, waiter]() -> platform::Task<void> {
        try {
          T value = co_await task.value();
          waiter.resume(std::move(value));
        } catch (...) {
          waiter.resumeWithException(std::current_exception());
        }
      }).detach();
    });
  }

  platform::Task<T> task_;
};

}  // namespace ondrel
