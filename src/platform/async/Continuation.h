#pragma once
// One-shot continuations: bridge a callback-style operation into a task.
//
//   std::string text = co_await withContinuation<std::string>([](Continuation<std::string> c) {
//     startSomething([c](std::string result) { c.resume(std::move(result)); });
//   });
//
// The first `resume`/`resumeThrowing` wins; later calls are ignored. If the awaiting task is
// cancelled first, the await throws CancellationError and the optional `onCancel` runs (to stop the
// operation). A continuation dropped without being resumed ends the await with
// `ContinuationDroppedError`.
//
// `start` may go on using what it captured by value after handing the continuation on (it runs
// from a copy of its own). What it captured by reference belongs to the awaiting task, which the
// continuation may resume and end on another thread at once: read such things before that.
#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/async/Task.h"

namespace ondrel::platform {

class ContinuationDroppedError : public std::exception {
 public:
  const char* what() const noexcept override { return "The operation ended without a result."; }
};

namespace detail {
template <typename T>
struct ContinuationState {
  std::mutex mutex;
  bool completed = false;
  bool cancelled = false;
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
  std::exception_ptr error;
  std::coroutine_handle<> handle;
  std::shared_ptr<Executor> executor;

  // Returns true when this call completed the state.
  template <typename Fill>
  bool complete(Fill fill) {
    std::coroutine_handle<> h;
    std::shared_ptr<Executor> e;
    {
      std::lock_guard lock(mutex);
      if (completed) return false;
      completed = true;
      fill(*this);
      h = std::exchange(handle, {});
      e = executor;
    }
    if (h) resumeOn(e, h);
    return true;
  }
};

template <typename T>
struct ContinuationToken {
  explicit ContinuationToken(std::shared_ptr<ContinuationState<T>> s) : state(std::move(s)) {}
  ContinuationToken(const ContinuationToken&) = delete;
  ContinuationToken& operator=(const ContinuationToken&) = delete;
  std::shared_ptr<ContinuationState<T>> state;
  ~ContinuationToken() {
    state->complete([](auto& s) { s.error = std::make_exception_ptr(ContinuationDroppedError()); });
  }
};
}  // namespace detail

template <typename T>
class Continuation {
 public:
  template <typename U = T>
    requires(!std::is_void_v<U>)
  void resume(U value) const {
    token_->state->complete([&](auto& s) { s.value.emplace(std::move(value)); });
  }
  void resume() const
    requires std::is_void_v<T>
  {
    token_->state->complete([](auto& s) { s.value = true; });
  }
  // The error is moved into the state, never copied: the resumed task must hold its last reference
  // (exception objects are reference counted where sanitizers cannot see it).
  template <typename E>
  void resumeThrowing(E error) const {
    token_->state->complete([&](auto& s) { s.error = std::make_exception_ptr(std::move(error)); });
  }
  void resumeWithException(std::exception_ptr error) const {
    token_->state->complete([&](auto& s) { s.error = std::move(error); });
  }

 private:
  explicit Continuation(std::shared_ptr<detail::ContinuationState<T>> state)
      : token_(std::make_shared<detail::ContinuationToken<T>>(std::move(state))) {}
  std::shared_ptr<detail::ContinuationToken<T>> token_;

 public:
  static Continuation make(std::shared_ptr<detail::ContinuationState<T>> state) {
    return Continuation(std::move(state));
  }
};

namespace detail {
template <typename T, typename F>
struct ContinuationAwaiter {
  F start;
  std::move_only_function<void()> onCancel;
  std::shared_ptr<ContinuationState<T>> state = std::make_shared<ContinuationState<T>>();
  std::shared_ptr<TaskCore> task;

  bool await_ready() const noexcept { return false; }
  template <TaskPromise P>
  bool await_suspend(std::coroutine_handle<P> h) {
    // Everything is taken out of the awaiter first: once the cancel handler is installed, or
    // `start` has handed the continuation on, another thread may resume the task and end it,
    // freeing its frame and this awaiter with it, while this call (and `start`) still runs. So
    // `start` runs from a copy of its own, whose captures live until it returns.
    task = h.promise().coreBase;
    auto taskCore = task;
    auto shared = state;
    F begin = std::move(start);
    auto cancelAction = std::make_shared<std::move_only_function<void()>>(std::move(onCancel));
    {
      std::lock_guard lock(shared->mutex);
      shared->handle = h;
      shared->executor = h.promise().home;
    }
    std::weak_ptr<ContinuationState<T>> weak = shared;
    auto onCancelled = [weak, cancelAction] {
      auto s = weak.lock();
      if (!s) return;
      if (s->complete([](auto& st) { st.cancelled = true; })) {
        if (*cancelAction) (*cancelAction)();
      }
    };
    bool installed = taskCore->setCancelHandler(onCancelled);
    if (!installed) {
      std::lock_guard lock(shared->mutex);
      shared->completed = true;
      shared->cancelled = true;
      shared->handle = {};
      return false;
    }
    begin(Continuation<T>::make(std::move(shared)));
    // If `start` completed synchronously, the resume was posted; suspension is still correct.
    return true;
  }
  T await_resume() {
    if (task) task->clearCancelHandler();
    std::unique_lock lock(state->mutex);
    if (state->cancelled) throw CancellationError();
    // Taken out so the error is released on this thread, not by whoever drops the state last.
    if (auto error = std::exchange(state->error, nullptr)) {
      lock.unlock();
      std::rethrow_exception(error);
    }
    if constexpr (!std::is_void_v<T>) return std::move(*state->value);
  }
};
}  // namespace detail

// Suspends until `start`'s continuation is resumed. `onCancel` runs when the task is cancelled
// first.
template <typename T, typename F>
detail::ContinuationAwaiter<T, F> withContinuation(
    F start, std::move_only_function<void()> onCancel = nullptr) {
  return detail::ContinuationAwaiter<T, F>{std::move(start), std::move(onCancel),
                                           std::make_shared<detail::ContinuationState<T>>(),
                                           nullptr};
}

}  // namespace ondrel::platform
