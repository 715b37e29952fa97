#pragma once
// Tasks: coroutines with cooperative cancellation, in place of the platform's structured
// concurrency.
//
// A function returning `Task<T>` is a coroutine. Calling it schedules its body on the executor that
// is current on the calling thread (the main executor when none is), so it starts on its own even
// if nobody awaits it, and never runs inline inside the call. Awaiting it from another task runs it
// at once when it has not started yet. After every suspension a task resumes on its home executor.
//
// Cancellation is cooperative: `cancel()` sets a flag and wakes the task if it is suspended in a
// cancellable await (`sleepFor`, `AsyncStream::next`, `withContinuation`, awaiting a `Task`). Such
// an await in a cancelled task throws `CancellationError`. Cancelling a task also cancels the task
// it is awaiting; the awaiting task then waits for that one to end.
//
// Handles are cheap shared references; dropping every handle does not stop the task (it runs
// detached). Coroutines take their parameters by value and never capture by reference: a lambda
// coroutine's captures live in the lambda object, so start closures with `spawn`/`spawnOn`, which
// keep the closure alive in the task.
#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/async/Clock.h"
#include "platform/async/Executor.h"
#include "platform/async/Runtime.h"

namespace ondrel::platform {

class CancellationError : public std::exception {
 public:
  const char* what() const noexcept override { return "The operation was cancelled."; }
};

// True when `error` (never null) holds a CancellationError or a type derived from it.
bool isCancellation(const std::exception_ptr& error);

namespace detail {

// State shared by a task's frame and its handles.
class TaskCore {
 public:
  TaskCore();
  ~TaskCore();
  TaskCore(const TaskCore&) = delete;
  TaskCore& operator=(const TaskCore&) = delete;

  void cancel();
  bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }
  bool isDone() const { return done_.load(std::memory_order_acquire); }

  // Installs the handler that wakes the task from its current await. False (and nothing installed)
  // when the task is already cancelled.
  bool setCancelHandler(std::move_only_function<void()> handler);
  void clearCancelHandler();

  // Registers a waiter; false when the task is already done (the caller continues at once).
  bool addWaiter(std::coroutine_handle<> handle, std::shared_ptr<Executor> executor);
  // Marks the task done and returns the waiters to resume.
  struct Waiter {
    std::coroutine_handle<> handle;
    std::shared_ptr<Executor> executor;
  };
  std::vector<Waiter> complete();

  // The frame waiting for its first run; whoever claims it first runs it.
  void setStartHandle(std::coroutine_handle<> handle) { start_ = handle; }
  std::coroutine_handle<> claimStart();

  std::exception_ptr exception;

  // Makes the task known to `cancelAllLiveTasks`.
  static void track(const std::shared_ptr<TaskCore>& core);
  // Cancels every task alive in the process (test teardown).
  static void cancelAllLiveTasks();
  static std::size_t liveTaskCount();

 private:
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> done_{false};
  std::atomic<bool> started_{false};
  std::coroutine_handle<> start_;
  mutable std::mutex mutex_;  // guards cancelHandler_ and waiters_
  std::move_only_function<void()> cancelHandler_;
  std::vector<Waiter> waiters_;
};

template <typename T>
struct TaskResultCore : TaskCore {
  std::optional<T> value;
};
template <>
struct TaskResultCore<void> : TaskCore {};

void resumeOn(const std::shared_ptr<Executor>& executor, std::coroutine_handle<> handle);
std::shared_ptr<Executor> executorForNewTask();

// Suspends `waiter` until `task` ends; returns the handle its `await_suspend` hands on. Once the
// waiter is published, the task may end on another thread and resume the waiter there, which may
// run to its end and free its frame, while the awaiting thread is still returning from
// `await_suspend`. The code a compiler emits after a handle-returning `await_suspend` may still
// store the returned handle in the awaiting frame (clang 16 does in Debug builds, for an await in a
// loop), so a task that may already be running is never published from there: the handle
// returned is that of a small coroutine of its own that publishes the waiter once the awaiting
// frame is suspended. A task that has not started is run at once (symmetric transfer); nothing
// else can end it before that.
std::coroutine_handle<> suspendUntilDone(const std::shared_ptr<TaskCore>& task,
                                         std::coroutine_handle<> waiter,
                                         const std::shared_ptr<Executor>& executor);

// Passed as the first parameter of a coroutine, names its home executor.
struct ExecutorTag {
  std::shared_ptr<Executor> executor;
};

struct PromiseBase {
  std::shared_ptr<Executor> home;
  std::shared_ptr<TaskCore> coreBase;

  struct InitialAwaiter {
    bool await_ready() const noexcept { return false; }
    template <typename P>
    void await_suspend(std::coroutine_handle<P> h) const noexcept {
      auto& promise = h.promise();
      promise.coreBase->setStartHandle(h);
      auto core = promise.coreBase;
      promise.home->post([core] {
        if (auto start = core->claimStart()) start.resume();
      });
    }
    void await_resume() const noexcept {}
  };

  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <typename P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) const noexcept {
      std::shared_ptr<TaskCore> core = h.promise().coreBase;
      h.destroy();
      auto waiters = core->complete();
      std::coroutine_handle<> next = std::noop_coroutine();
      for (auto& waiter : waiters) {
        if (next == std::noop_coroutine() && waiter.executor->isCurrent()) {
          next = waiter.handle;
        } else {
          resumeOn(waiter.executor, waiter.handle);
        }
      }
      return next;
    }
    void await_resume() const noexcept {}
  };

  InitialAwaiter initial_suspend() noexcept { return {}; }
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { coreBase->exception = std::current_exception(); }
};

template <typename P>
concept TaskPromise = std::is_base_of_v<PromiseBase, P>;

template <typename T>
struct PromiseStorage : PromiseBase {
  std::shared_ptr<TaskResultCore<T>> core = std::make_shared<TaskResultCore<T>>();
  template <typename U>
  void return_value(U&& value) {
    core->value.emplace(std::forward<U>(value));
  }
};
template <>
struct PromiseStorage<void> : PromiseBase {
  std::shared_ptr<TaskResultCore<void>> core = std::make_shared<TaskResultCore<void>>();
  void return_void() {}
};

}  // namespace detail

template <typename T = void>
class [[nodiscard]] Task {
 public:
  using Core = detail::TaskResultCore<T>;

  struct promise_type : detail::PromiseStorage<T> {
    using detail::PromiseStorage<T>::core;
    using detail::PromiseBase::coreBase;
    using detail::PromiseBase::home;
    promise_type() { init(detail::executorForNewTask()); }
    template <typename... Args>
    promise_type(detail::ExecutorTag tag, Args&&...) {
      init(tag.executor);
    }
    // Member coroutines: the object parameter comes first.
    template <typename Self, typename... Args>
    promise_type(Self&&, detail::ExecutorTag tag, Args&&...) {
      init(tag.executor);
    }
    void init(std::shared_ptr<Executor> executor) {
      home = std::move(executor);
      coreBase = core;
      detail::TaskCore::track(coreBase);
    }
    Task get_return_object() { return Task(core); }
  };

  Task() = default;

  void cancel() const {
    if (core_) core_->cancel();
  }
  bool isCancelled() const { return core_ && core_->isCancelled(); }
  bool isDone() const { return core_ && core_->isDone(); }
  bool isValid() const { return core_ != nullptr; }
  // Drops this handle; the task goes on.
  void detach() { core_.reset(); }
  // Identity: two handles of the same task compare equal.
  bool operator==(const Task& other) const { return core_ == other.core_; }

  // The result of a finished task (rethrows its error). Only after `isDone()`. A result that cannot
  // be copied (a stream, say) is moved out: such a task has one reader.
  T result() const {
    if (core_->exception) std::rethrow_exception(core_->exception);
    if constexpr (!std::is_void_v<T>) return takeValue(*core_);
  }

  struct Awaiter {
    std::shared_ptr<Core> core;
    std::shared_ptr<detail::TaskCore> awaitingCore;
    bool await_ready() const noexcept { return core->isDone(); }
    template <detail::TaskPromise P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) {
      auto& promise = h.promise();
      awaitingCore = promise.coreBase;
      auto child = core;
      std::weak_ptr<Core> weakChild = child;
      // Installed before the waiter is published, so no cancellation can slip between the two.
      if (!awaitingCore->setCancelHandler([weakChild] {
            if (auto c = weakChild.lock()) c->cancel();
          })) {
        child->cancel();
      }
      return detail::suspendUntilDone(child, h, promise.home);
    }
    T await_resume() {
      if (awaitingCore) awaitingCore->clearCancelHandler();
      if (core->exception) std::rethrow_exception(core->exception);
      if constexpr (!std::is_void_v<T>) return takeValue(*core);
    }
  };
  Awaiter operator co_await() const { return Awaiter{core_, nullptr}; }

  // Waits for a task that several parties share (a load in flight that callers join): cancelling
  // the waiting task neither cancels this one nor ends the wait. Plain `co_await task` is for a
  // task that belongs to the awaiting one and is cancelled with it.
  struct ValueAwaiter {
    std::shared_ptr<Core> core;
    bool await_ready() const noexcept { return core->isDone(); }
    template <detail::TaskPromise P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) {
      return detail::suspendUntilDone(core, h, h.promise().home);
    }
    T await_resume() {
      if (core->exception) std::rethrow_exception(core->exception);
      if constexpr (!std::is_void_v<T>) return takeValue(*core);
    }
  };
  ValueAwaiter value() const { return ValueAwaiter{core_}; }

 private:
  explicit Task(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  static T takeValue(Core& core)
    requires(!std::is_void_v<T>)
  {
    if constexpr (std::is_copy_constructible_v<T>) {
      return *core.value;
    } else {
      return std::move(*core.value);
    }
  }
  std::shared_ptr<Core> core_;
};

namespace detail {
template <typename F>
using SpawnResult = std::invoke_result_t<F&>;

template <typename R, typename F>
R runClosure(ExecutorTag, F f) {
  co_return co_await std::invoke(f);
}
template <typename F>
Task<void> runVoidClosure(ExecutorTag, F f) {
  co_await std::invoke(f);
}
}  // namespace detail

// Starts a closure returning a Task on `executor`; the closure lives as long as the task.
template <typename F>
auto spawnOn(std::shared_ptr<Executor> executor, F f) -> detail::SpawnResult<F> {
  using R = detail::SpawnResult<F>;
  if constexpr (std::is_same_v<R, Task<void>>) {
    return detail::runVoidClosure(detail::ExecutorTag{std::move(executor)}, std::move(f));
  } else {
    return detail::runClosure<R>(detail::ExecutorTag{std::move(executor)}, std::move(f));
  }
}
// Starts a closure returning a Task on the current executor (main when none).
template <typename F>
auto spawn(F f) -> detail::SpawnResult<F> {
  return spawnOn(detail::executorForNewTask(), std::move(f));
}
template <typename F>
auto spawnOnMain(F f) -> detail::SpawnResult<F> {
  return spawnOn(Runtime::main(), std::move(f));
}
template <typename F>
auto spawnOnBackground(F f) -> detail::SpawnResult<F> {
  return spawnOn(Runtime::background(), std::move(f));
}

// --- Awaitables -------------------------------------------------------------------------------

namespace detail {
struct CancellationQuery {
  bool cancelled = false;
  bool await_ready() const noexcept { return false; }
  template <TaskPromise P>
  bool await_suspend(std::coroutine_handle<P> h) noexcept {
    cancelled = h.promise().coreBase->isCancelled();
    return false;
  }
  bool await_resume() const noexcept { return cancelled; }
};
struct CancellationCheck : CancellationQuery {
  void await_resume() const {
    if (cancelled) throw CancellationError();
  }
};

struct SleepAwaiter {
  Duration duration;
  struct Operation {
    std::mutex mutex;
    bool finished = false;
    bool cancelled = false;
    bool timerSet = false;
    TimerId timer = 0;
  };
  std::shared_ptr<Operation> op = std::make_shared<Operation>();
  std::shared_ptr<TaskCore> core;

  bool await_ready() const noexcept { return false; }
  template <TaskPromise P>
  bool await_suspend(std::coroutine_handle<P> h) {
    core = h.promise().coreBase;
    return suspend(h, h.promise().home, core, op, duration);
  }
  static bool suspend(std::coroutine_handle<> h, std::shared_ptr<Executor> home,
                      std::shared_ptr<TaskCore> taskCore, std::shared_ptr<Operation> op,
                      Duration duration);
  void await_resume();
};

struct ExecutorHop {
  std::shared_ptr<Executor> target;
  bool await_ready() const noexcept { return target->isCurrent(); }
  template <TaskPromise P>
  void await_suspend(std::coroutine_handle<P> h) {
    h.promise().home = target;
    resumeOn(target, h);
  }
  void await_resume() const noexcept {}
};
}  // namespace detail

// True when the calling task has been cancelled: `if (co_await isCancelled()) ...`.
inline detail::CancellationQuery isCancelled() { return {}; }
// Throws CancellationError when the calling task has been cancelled.
inline detail::CancellationCheck checkCancellation() { return {}; }

// Suspends for `duration` on the runtime clock; throws CancellationError when cancelled meanwhile.
inline detail::SleepAwaiter sleepFor(Duration duration) { return detail::SleepAwaiter{duration}; }
template <typename Rep, typename Period>
detail::SleepAwaiter sleepFor(std::chrono::duration<Rep, Period> duration) {
  return detail::SleepAwaiter{std::chrono::duration_cast<Duration>(duration)};
}

// Moves the calling task to `executor` (its new home) and continues there.
inline detail::ExecutorHop resumeOn(std::shared_ptr<Executor> executor) {
  return {std::move(executor)};
}
inline detail::ExecutorHop onMain() { return {Runtime::main()}; }

// Runs the blocking function `fn` on the background pool and returns its result (or rethrows its
// exception) on the calling task's executor. Not interrupted by cancellation: `fn` runs to its end.
template <typename F>
Task<std::invoke_result_t<F&>> onBackground(F fn) {
  using R = std::invoke_result_t<F&>;
  co_await resumeOn(Runtime::background());
  if constexpr (std::is_void_v<R>) {
    fn();
  } else {
    co_return fn();
  }
}

}  // namespace ondrel::platform
