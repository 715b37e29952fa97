/*
 * Runs posted jobs on a loop thread, on a pool that grows, or one at a time on top of another
 * executor. The queues share one path: posting stores the job under a mutex, and a runner moves it
 * out, unlocks, runs it and destroys it, so a job may post again without deadlock. A thread-local
 * pointer names the executor active on the thread, and the `isCurrent` checks read it. A serial
 * queue owns no thread: the job that finds it inactive makes it post a drain to its target, which
 * empties the queue.
 */
#include "platform/async/Executor.h"

#include <algorithm>

namespace ondrel::platform {

namespace {
thread_local Executor* tCurrentExecutor = nullptr;
}

Executor* currentExecutor() { return tCurrentExecutor; }

namespace detail {
// Keeps the earlier value so scopes can nest: a serial queue's job on a pool thread hides the pool
// while it runs, and the pool is current again afterwards.
CurrentExecutorScope::CurrentExecutorScope(Executor* executor) : previous_(tCurrentExecutor) {
  tCurrentExecutor = executor;
}
CurrentExecutorScope::~CurrentExecutorScope() { tCurrentExecutor = previous_; }
}  // namespace detail

// --- MainExecutor ---------------------------------------------------------------------------

MainExecutor::MainExecutor() : owner_(std::this_thread::get_id()) {}

void MainExecutor::post(Job job) {
  {
    std::lock_guard lock(queueMutex_);
    queue_.push_back(std::move(job));
  }
  // Wakes every waiter because `run` and `waitForJob` share this condition with different
  // predicates.
  queueChanged_.notify_all();
}

bool MainExecutor::isCurrent() const {
  // Both tests are needed: the owner thread outside a loop scope is not running a job, and a scope
  // on a thread that was never adopted does not count either.
  return owner_.load() == std::this_thread::get_id() && tCurrentExecutor == this;
}

void MainExecutor::adoptCurrentThread() { owner_.store(std::this_thread::get_id()); }

std::uint64_t MainExecutor::addJobObserver(std::function<void()> observer) {
  std::lock_guard lock(observersMutex_);
  observers_.emplace_back(++nextObserver_,
                          std::make_shared<std::function<void()>>(std::move(observer)));
  publishObservers();
  return nextObserver_;
}

void MainExecutor::removeJobObserver(std::uint64_t id) {
  std::lock_guard lock(observersMutex_);
  std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
  publishObservers();
}

// Builds a new list instead of editing the old one, because `ranJob` may be walking the old one
// without the lock.
void MainExecutor::publishObservers() {
  auto list = std::make_shared<ObserverList>();
  for (const auto& entry : observers_) list->push_back(entry.second);
  observerList_ = std::move(list);
  observed_ = !observers_.empty();
}

void MainExecutor::ranJob() {
  // Spares the mutex after each job when nobody observes. The flag is only a hint; the list itself
  // is read under the lock.
  if (!observed_.load(std::memory_order_relaxed)) return;
  std::shared_ptr<const ObserverList> observers;
  {
    std::lock_guard lock(observersMutex_);
    observers = observerList_;
  }
  // Called with the mutex released, so an observer may add or remove observers, itself included;
  // the snapshot keeps it alive until the walk ends.
  for (const auto& observer : *observers) (*observer)();
}

void MainExecutor::postWhenQuiet(std::chrono::steady_clock::time_point notBefore, Job job) {
  {
    std::lock_guard lock(queueMutex_);
    quiet_.emplace(notBefore, std::move(job));
  }
  queueChanged_.notify_all();
}

std::size_t MainExecutor::runQuietJobsDue(std::chrono::steady_clock::time_point now) {
  detail::CurrentExecutorScope scope(this);
  std::size_t count = 0;
  for (;;) {
    Job job;
    {
      std::lock_guard lock(queueMutex_);
      // Checked again before each job: with quiet jobs at 10 ms and 20 ms and `now` at 15 ms, one
      // runs and the count is 1. If a quiet job posts an ordinary one, the loop stops there too.
      if (!queue_.empty() || quiet_.empty() || quiet_.begin()->first > now) return count;
      job = std::move(quiet_.begin()->second);
      quiet_.erase(quiet_.begin());
    }
    job();
    job = nullptr;
    ++count;
  }
}

void MainExecutor::run() {
  adoptCurrentThread();
  detail::CurrentExecutorScope scope(this);
  for (;;) {
    Job job;
    bool quiet = false;
    {
      std::unique_lock lock(queueMutex_);
      // With nothing queued, a quiet job falls due when the wait for a job reaches its time.
      while (!stopRequested_ && queue_.empty()) {
        if (quiet_.empty()) {
          queueChanged_.wait(lock);
          continue;
        }
        // Copied, since the wait below releases the lock and the entry may be gone or no longer
        // first on waking; each pass reads the earliest time afresh.
        const auto due = quiet_.begin()->first;
        if (std::chrono::steady_clock::now() >= due) {
          job = std::move(quiet_.begin()->second);
          quiet_.erase(quiet_.begin());
          quiet = true;
          break;
        }
        queueChanged_.wait_until(lock, due);
      }
      if (!quiet) {
        // A stop takes effect only once the queue is empty, so jobs already posted, and those they
        // post, still run. Quiet jobs are not waited for and stay stored. Clearing the flag lets
        // `run` be called again.
        if (stopRequested_ && queue_.empty()) {
          stopRequested_ = false;
          return;
        }
        job = std::move(queue_.front());
        queue_.pop_front();
      }
    }
    job();
    job = nullptr;  // what the job held goes before the observers look
    if (!quiet) ranJob();
  }
}

void MainExecutor::stop() {
  {
    std::lock_guard lock(queueMutex_);
    stopRequested_ = true;
  }
  queueChanged_.notify_all();
}

std::size_t MainExecutor::runPending() {
  detail::CurrentExecutorScope scope(this);
  std::size_t count = 0;
  for (;;) {
    Job job;
    {
      std::lock_guard lock(queueMutex_);
      if (queue_.empty()) return count;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
    job = nullptr;
    ranJob();
    ++count;
  }
}

bool MainExecutor::waitForJob(std::chrono::milliseconds timeout) {
  std::unique_lock lock(queueMutex_);
  // The predicate filters out wake-ups from `stop` and `postWhenQuiet`, which queue no ordinary
  // job.
  return queueChanged_.wait_for(lock, timeout, [&] { return !queue_.empty(); });
}

bool MainExecutor::hasPendingJobs() const {
  std::lock_guard lock(queueMutex_);
  return !queue_.empty();
}

// --- BackgroundExecutor ---------------------------------------------------------------------

BackgroundExecutor::BackgroundExecutor(std::size_t maxThreads)
    : maxThreads_(std::max<std::size_t>(1, maxThreads)) {}

// Workers leave only when they find the queue empty, so jobs still queued are run before the joins
// finish.
BackgroundExecutor::~BackgroundExecutor() {
  {
    std::lock_guard lock(mutex_);
    shuttingDown_ = true;
  }
  workAvailable_.notify_all();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void BackgroundExecutor::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    // Counted when posted, not when started, so `waitUntilIdle` cannot see zero while a job is
    // between queue and worker.
    ++outstanding_;
    // Blocking work must not starve: grow while every thread is busy.
    if (idleThreads_ < queue_.size() && threads_.size() < maxThreads_) {
      // Compared with the queue length because a notified worker still counts as idle until it
      // wakes: with two idle threads, two queued jobs add no thread, a third does. The new worker
      // blocks on the mutex until this call releases it.
      threads_.emplace_back([this] { workerLoop(); });
    }
  }
  workAvailable_.notify_one();
}

bool BackgroundExecutor::isCurrent() const { return tCurrentExecutor == this; }

std::size_t BackgroundExecutor::outstandingJobs() const {
  std::lock_guard lock(mutex_);
  return outstanding_;
}

bool BackgroundExecutor::waitUntilIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return becameIdle_.wait_for(lock, timeout, [&] { return outstanding_ == 0; });
}

void BackgroundExecutor::workerLoop() {
  detail::CurrentExecutorScope scope(this);
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idleThreads_;
    workAvailable_.wait(lock, [&] { return shuttingDown_ || !queue_.empty(); });
    --idleThreads_;
    if (queue_.empty()) return;  // shutting down
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // destroy captures before the job counts as done
    lock.lock();
    // A job that posts another raises the count before its own decrement: 1, 2, then 1, so no
    // false idle shows in between.
    if (--outstanding_ == 0) becameIdle_.notify_all();
  }
}

// --- SerialExecutor -------------------------------------------------------------------------

SerialExecutor::SerialExecutor(std::string label, std::shared_ptr<Executor> target)
    : label_(std::move(label)), target_(std::move(target)) {}

// `draining_` keeps at most one drain posted or running, which is what makes jobs run singly and
// in order. The queue must be owned by a `shared_ptr`, as the drain holds one to keep it alive.
void SerialExecutor::post(Job job) {
  bool startDrain = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    if (!draining_) {
      draining_ = true;
      startDrain = true;
    }
  }
  if (startDrain) {
    auto target = target_;
    if (!target) target = std::static_pointer_cast<Executor>(defaultTarget());
    target->post([self = shared_from_this()] { self->drain(); });
  }
}

bool SerialExecutor::isCurrent() const {
  return runningOn_.load() == std::this_thread::get_id() && tCurrentExecutor == this;
}

void SerialExecutor::drain() {
  for (;;) {
    Job job;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) {
        // Cleared under the same lock that saw the queue empty. Otherwise a job posted in between
        // would find `draining_` set, start no drain and stay stranded.
        draining_ = false;
        return;
      }
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    runningOn_.store(std::this_thread::get_id());
    {
      detail::CurrentExecutorScope scope(this);
      job();
      // Destroyed inside the scope, so destructors of captured objects still see this queue as
      // current.
      job = nullptr;
    }
    runningOn_.store(std::thread::id{});
  }
}

}  // namespace ondrel::platform
