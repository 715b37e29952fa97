/*
 * Implements the shared core of a task: cancellation, the list of waiters, the one-time start and
 * a registry of live tasks. The core's mutex settles the races: a cancel handler or waiter is
 * either stored before the task is cancelled or done, or refused so that the caller goes on by
 * itself. Awaiting a task starts it if nobody has, otherwise queues the awaiting coroutine to be
 * resumed on its own executor. Sleeping builds on the same handler, with a timer and a cancel
 * competing to finish one shared operation.
 */
#include "platform/async/Task.h"

#include <unordered_map>

namespace ondrel::platform {

// Rethrowing is how the type inside an `exception_ptr` is tested; `error` must not be null.
bool isCancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const CancellationError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace ondrel::platform

namespace ondrel::platform::detail {

namespace {
// Weak pointers keep the registry from prolonging a task's life; the raw address is the key
// because the destructor can no longer lock a weak one.
struct LiveTasks {
  std::mutex mutex;
  std::unordered_map<TaskCore*, std::weak_ptr<TaskCore>> tasks;
};
LiveTasks& liveTasks() {
  static LiveTasks* live = new LiveTasks();  // immortal: tasks may end during process exit
  return *live;
}
}  // namespace

TaskCore::TaskCore() = default;

// Registered only once its owner exists: reading a half-built core's weak self from another
// thread would race with make_shared.
void TaskCore::track(const std::shared_ptr<TaskCore>& core) {
  auto& live = liveTasks();
  std::lock_guard lock(live.mutex);
  live.tasks.emplace(core.get(), core);
}

TaskCore::~TaskCore() {
  auto& live = liveTasks();
  std::lock_guard lock(live.mutex);
  live.tasks.erase(this);
}

void TaskCore::cancel() {
  std::move_only_function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex that `setCancelHandler` also takes, so a handler is either stored in
    // time to be taken here or refused. Only the first cancel gets past this line.
    if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
    handler = std::move(cancelHandler_);
    cancelHandler_ = nullptr;
  }
  // Runs on the cancelling thread after unlocking, so it may call back into this core.
  if (handler) handler();
}

bool TaskCore::setCancelHandler(std::move_only_function<void()> handler) {
  std::lock_guard lock(mutex_);
  if (cancelled_.load(std::memory_order_acquire)) return false;
  cancelHandler_ = std::move(handler);
  return true;
}

void TaskCore::clearCancelHandler() {
  // Declared outside the locked block so the handler's captures are destroyed after the mutex is
  // released.
  std::move_only_function<void()> old;
  {
    std::lock_guard lock(mutex_);
    old = std::move(cancelHandler_);
    cancelHandler_ = nullptr;
  }
}

bool TaskCore::addWaiter(std::coroutine_handle<> handle, std::shared_ptr<Executor> executor) {
  std::lock_guard lock(mutex_);
  // Checked under the lock in which `complete` sets the flag and takes the list, so a waiter is
  // either handed over there or told false here, never lost.
  if (done_.load(std::memory_order_acquire)) return false;
  waiters_.push_back({handle, std::move(executor)});
  return true;
}

std::vector<TaskCore::Waiter> TaskCore::complete() {
  std::vector<Waiter> waiters;
  std::move_only_function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    done_.store(true, std::memory_order_release);
    waiters.swap(waiters_);
    handler = std::move(cancelHandler_);
    cancelHandler_ = nullptr;
  }
  return waiters;
}

std::coroutine_handle<> TaskCore::claimStart() {
  // Only the first caller receives the handle; later ones get an empty one, so the coroutine is
  // not started twice.
  if (started_.exchange(true, std::memory_order_acq_rel)) return {};
  return std::exchange(start_, {});
}

void TaskCore::cancelAllLiveTasks() {
  std::vector<std::shared_ptr<TaskCore>> tasks;
  {
    auto& live = liveTasks();
    std::lock_guard lock(live.mutex);
    for (auto& [core, weak] : live.tasks) {
      if (auto strong = weak.lock()) tasks.push_back(std::move(strong));
    }
  }
  // Cancelled after the registry lock is released: a handler or a dropped reference may destroy a
  // core, whose destructor takes that same mutex.
  for (auto& task : tasks) task->cancel();
}

std::size_t TaskCore::liveTaskCount() {
  auto& live = liveTasks();
  std::lock_guard lock(live.mutex);
  return live.tasks.size();
}

namespace {
// A coroutine that runs once, from `suspendUntilDone`'s returned handle, and frees itself at its
// end.
struct WaiterPublisher {
  struct promise_type {
    WaiterPublisher get_return_object() noexcept {
      return {std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }
  };
  std::coroutine_handle<promise_type> handle;
};

// Runs on the awaiting thread right after the awaiting frame suspended; touches only its own frame
// once the waiter is published.
WaiterPublisher publishWaiter(std::shared_ptr<TaskCore> task, std::coroutine_handle<> waiter,
                              std::shared_ptr<Executor> executor) {
  // Ended meanwhile: the waiter goes on from its executor.
  if (!task->addWaiter(waiter, executor)) resumeOn(executor, waiter);
  co_return;
}
}  // namespace

// The returned handle is what the thread runs next: the task itself if it had not started, the
// waiter if the task is done, or else a small coroutine that registers the waiter. Registering
// here directly would let another thread resume and free the awaiting frame while this call still
// uses it.
std::coroutine_handle<> suspendUntilDone(const std::shared_ptr<TaskCore>& task,
                                         std::coroutine_handle<> waiter,
                                         const std::shared_ptr<Executor>& executor) {
  if (auto start = task->claimStart()) {
    // Not started, and now run by nobody else: it cannot end before it runs here.
    if (!task->addWaiter(waiter, executor)) return waiter;
    return start;
  }
  if (task->isDone()) return waiter;
  return publishWaiter(task, waiter, executor).handle;
}

void resumeOn(const std::shared_ptr<Executor>& executor, std::coroutine_handle<> handle) {
  executor->post([handle] { handle.resume(); });
}

std::shared_ptr<Executor> executorForNewTask() {
  Executor* current = currentExecutor();
  auto main = Runtime::main();
  if (!current || current == main.get()) return main;
  auto background = Runtime::background();
  if (current == background.get()) return background;
  // `current` is a raw pointer, so shared ownership is recovered from the object. Other kinds of
  // executor fall back to main.
  if (auto* serial = dynamic_cast<SerialExecutor*>(current)) return serial->shared_from_this();
  return main;
}

bool SleepAwaiter::suspend(std::coroutine_handle<> h, std::shared_ptr<Executor> home,
                           std::shared_ptr<TaskCore> taskCore, std::shared_ptr<Operation> op,
                           Duration duration) {
  // Held by the handler too, so the timer is cancelled on the clock that scheduled it even after
  // an `install`.
  auto clock = Runtime::clockPtr();
  bool installed = taskCore->setCancelHandler([op, clock, home, h] {
    {
      std::lock_guard lock(op->mutex);
      if (op->finished) return;
      op->finished = true;
      op->cancelled = true;
      if (!op->timerSet) return;  // the registration sees the flag and does not suspend
      clock->cancelTimer(op->timer);
    }
    resumeOn(home, h);
  });
  // Held across `schedule`, so a timer firing at once waits until `timerSet` is written. A cancel
  // that came before this lock has set `cancelled`, and the sleep ends without suspending; after
  // it, whichever of timer and cancel sets `finished` first does the only resume.
  std::lock_guard lock(op->mutex);
  if (!installed || op->cancelled) {
    op->finished = true;
    op->cancelled = true;
    return false;
  }
  op->timer = clock->schedule(clock->now() + duration, [op, home, h] {
    {
      std::lock_guard lock(op->mutex);
      if (op->finished) return;
      op->finished = true;
    }
    resumeOn(home, h);
  });
  op->timerSet = true;
  return true;
}

void SleepAwaiter::await_resume() {
  if (core) core->clearCancelHandler();
  std::lock_guard lock(op->mutex);
  // Thrown only when the cancel won. If the timer finished first, the sleep returns normally even
  // though the task may be cancelled by now, so callers check for that separately.
  if (op->cancelled) throw CancellationError();
}

}  // namespace ondrel::platform::detail
