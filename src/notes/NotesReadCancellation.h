#pragma once
// Lets a blocking store read on a background thread notice that the task it serves was cancelled.
//
// `co_await NotesReadCancellation::current()` inside a task captures that task (weakly); `check()`
// then throws CancellationError once the task, or a task awaiting it, has been cancelled.
#include <coroutine>
#include <functional>
#include <memory>

#include "platform/async/Task.h"

namespace ondrel {

class NotesReadCancellation {
 public:
  NotesReadCancellation() = default;  // never cancelled
  explicit NotesReadCancellation(std::function<bool()> isCancelled)
      : isCancelled_(std::move(isCancelled)) {}

  bool isCancelled() const { return isCancelled_ && isCancelled_(); }
  void check() const {
    if (isCancelled()) throw platform::CancellationError();
  }

  struct Awaiter {
    std::weak_ptr<platform::detail::TaskCore> core;
    bool await_ready() const noexcept { return false; }
    template <platform::detail::TaskPromise P>
    bool await_suspend(std::coroutine_handle<P> h) noexcept {
      core = h.promise().coreBase;
      return false;
    }
    NotesReadCancellation await_resume() const {
      return NotesReadCancellation([core = core] {
        const auto task = core.lock();
        return task && task->isCancelled();
      });
    }
  };
  static Awaiter current() { return {}; }

 private:
  std::function<bool()> isCancelled_;
};

}  // namespace ondrel
