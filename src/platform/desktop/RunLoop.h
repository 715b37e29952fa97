#pragma once
// Run loops of the simulated desktop: a thread that wants callbacks from the system (an event tap,
// an Accessibility observer) adds the object's run-loop source to its run loop and runs it.
//
// `RunLoop::current()` is the calling thread's loop, made on first use; `run()` performs the jobs
// its sources bring until `stop()`. `RunLoop::main()` stands for the main thread's loop: its jobs
// are main-executor jobs, and it is never run or stopped by hand. Jobs posted to a loop that never
// runs them are destroyed when it stops or goes away, so whoever waits on one can notice. Safe from
// any thread.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/async/Executor.h"

namespace ondrel::platform {

class RunLoop;

// What an object hands to a run loop so that its callbacks run there. A source belongs to at most
// one loop at a time.
class RunLoopSource {
 public:
  // The loop it was added to, while it is there.
  std::shared_ptr<RunLoop> runLoop() const;
  bool isAttached() const { return runLoop() != nullptr; }
  // Runs `job` on the loop the source is on; false (and the job is dropped) when it is on none.
  bool perform(Job job) const;

 private:
  friend class RunLoop;
  mutable std::mutex mutex_;
  std::weak_ptr<RunLoop> loop_;
};

class RunLoop : public std::enable_shared_from_this<RunLoop> {
 public:
  static std::shared_ptr<RunLoop> current();
  static std::shared_ptr<RunLoop> main();
  ~RunLoop();

  // In the common modes; a source already on another loop moves here.
  void addSource(const std::shared_ptr<RunLoopSource>& source);
  void removeSource(const std::shared_ptr<RunLoopSource>& source);
  bool containsSource(const std::shared_ptr<RunLoopSource>& source) const;

  // Performs jobs until `stop()`; a `stop()` that came before `run()` ends the next run at once.
  void run();
  void stop();
  bool isRunning() const;
  bool isMain() const { return isMain_; }

  void perform(Job job);

 private:
  explicit RunLoop(bool isMain) : isMain_(isMain) {}
  const bool isMain_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  std::vector<std::weak_ptr<RunLoopSource>> sources_;
  bool running_ = false;
  bool stopRequested_ = false;
};

}  // namespace ondrel::platform
