#pragma once
// Executors: where jobs and coroutine continuations run.
//
// `Executor` is the one interface every queue of the system implements. Three kinds exist:
//  - `MainExecutor`: the main thread's serial run loop. Everything a user sees lives on it. Jobs
//  run
//    in the order they were posted (FIFO), one at a time, on the thread that runs the loop.
//  - `BackgroundExecutor`: a growable thread pool for blocking work (SQLite, files, child
//  processes).
//    Jobs may run in parallel and in any order.
//  - `SerialExecutor`: a serial queue whose jobs run one at a time, in order, on pool threads.
//  Actors
//    keep their state on one of these.
// `post` is safe from any thread. No executor ever runs a job inline inside `post`.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ondrel::platform {

using Job = std::move_only_function<void()>;

class Executor {
 public:
  virtual ~Executor() = default;
  virtual void post(Job job) = 0;
  // True when the calling thread is running a job of this executor right now.
  virtual bool isCurrent() const = 0;
};

// The executor whose job is running on this thread, or nullptr on a thread no executor owns.
Executor* currentExecutor();

namespace detail {
// Marks `executor` as current on this thread for the lifetime of the guard.
class CurrentExecutorScope {
 public:
  explicit CurrentExecutorScope(Executor* executor);
  ~CurrentExecutorScope();
  CurrentExecutorScope(const CurrentExecutorScope&) = delete;
  CurrentExecutorScope& operator=(const CurrentExecutorScope&) = delete;

 private:
  Executor* previous_;
};
}  // namespace detail

// A run loop owned by one thread. `run()` processes jobs until `stop()`; tests drain it with
// `runPending()` / `waitForJob()` through the test environment instead.
class MainExecutor final : public Executor {
 public:
  MainExecutor();
  void post(Job job) override;
  bool isCurrent() const override;

  // Runs jobs on the calling thread, which becomes the main thread, until `stop()` is called.
  void run();
  void stop();
  // Runs every job queued now and every job those jobs queue, on the calling thread; returns the
  // number of jobs run.
  std::size_t runPending();
  // Waits up to `timeout` for a job to be queued; true when one is.
  bool waitForJob(std::chrono::milliseconds timeout);
  bool hasPendingJobs() const;
  // Work that pays only once the loop has gone quiet, such as handing back what a burst of updates
  // kept for the next one: `job` runs on the loop's thread once no job is queued at or after
  // `notBefore` (a time of the system's steady clock, which `run` waits on). Under the test
  // environment the manual clock's time decides (`runQuietJobsDue`). No timer of the runtime's
  // clock is armed for it, so nothing a test waits on to drain is pending meanwhile. Such a job
  // changes nothing a user sees: the job observers are not told of it. Any thread.
  void postWhenQuiet(std::chrono::steady_clock::time_point notBefore, Job job);
  // Runs, on the calling thread, the jobs of `postWhenQuiet` due at `now` while no other job is
  // queued; returns the number run.
  std::size_t runQuietJobsDue(std::chrono::steady_clock::time_point now);
  // Makes the calling thread the one `isCurrent` recognises (used when a test thread drives the
  // loop).
  void adoptCurrentThread();

  // Everything a user sees changes only inside a job of this executor, so a reader of that state
  // (the screen page) can wait for jobs instead of polling: `observer` is called on the loop's
  // thread after every job that runs. It must not block; it may post. Any thread may add and
  // remove; after `removeJobObserver` returns the observer is never called again from a job that
  // starts later.
  std::uint64_t addJobObserver(std::function<void()> observer);
  void removeJobObserver(std::uint64_t id);

 private:
  void ranJob();
  void publishObservers();  // observersMutex_ held

  mutable std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::deque<Job> queue_;
  // The jobs of `postWhenQuiet`, in the order of their times (ties in posting order).
  std::multimap<std::chrono::steady_clock::time_point, Job> quiet_;
  bool stopRequested_ = false;
  std::atomic<std::thread::id> owner_;
  std::mutex observersMutex_;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<std::function<void()>>>> observers_;
  // What `ranJob` calls, made again on every add and remove: after a job it is taken whole, not
  // copied (a streamed delta runs about ten jobs).
  using ObserverList = std::vector<std::shared_ptr<std::function<void()>>>;
  std::shared_ptr<const ObserverList> observerList_;
  std::atomic<bool> observed_{false};
  std::uint64_t nextObserver_ = 0;
};

class BackgroundExecutor final : public Executor,
                                 public std::enable_shared_from_this<BackgroundExecutor> {
 public:
  explicit BackgroundExecutor(std::size_t maxThreads = 64);
  ~BackgroundExecutor() override;
  void post(Job job) override;
  bool isCurrent() const override;
  // Jobs queued or running; the test environment waits for this to reach zero.
  std::size_t outstandingJobs() const;
  // Blocks until no job is queued or running, or the timeout passes; true when idle.
  bool waitUntilIdle(std::chrono::milliseconds timeout);

 private:
  void workerLoop();

  const std::size_t maxThreads_;
  mutable std::mutex mutex_;
  std::condition_variable workAvailable_;
  std::condition_variable becameIdle_;
  std::deque<Job> queue_;
  std::vector<std::thread> threads_;
  std::size_t idleThreads_ = 0;
  std::size_t outstanding_ = 0;
  bool shuttingDown_ = false;
};

class SerialExecutor final : public Executor, public std::enable_shared_from_this<SerialExecutor> {
 public:
  // `label` names the queue in logs. Jobs run on `target`, one at a time.
  explicit SerialExecutor(std::string label, std::shared_ptr<Executor> target = nullptr);
  void post(Job job) override;
  bool isCurrent() const override;
  const std::string& label() const { return label_; }

  // Runs `work` on this queue and blocks the calling thread until it has run, returning its result
  // (or rethrowing what it threw). For the few places that must wait synchronously (start-up,
  // termination drains); called from a job of this queue it runs `work` inline instead of
  // deadlocking. Never call it from a job of the queue's target pool that the queue needs.
  template <typename F>
  auto sync(F&& work) -> decltype(work()) {
    using R = decltype(work());
    if (isCurrent()) return work();
    std::packaged_task<R()> task(std::forward<F>(work));
    auto result = task.get_future();
    post([&task] { task(); });
    return result.get();
  }

 private:
  void drain();
  static std::shared_ptr<BackgroundExecutor> defaultTarget();

  const std::string label_;
  std::shared_ptr<Executor> target_;
  std::mutex mutex_;
  std::deque<Job> queue_;
  bool draining_ = false;
  std::atomic<std::thread::id> runningOn_{};
};

}  // namespace ondrel::platform
