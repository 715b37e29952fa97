/*
 * Gives each thread a queue of jobs that run works through until stop is called, while the main
 * loop passes its jobs to postToMain and has no queue of its own to run. Sources point weakly at
 * their loop and loops weakly at their sources, so neither keeps the other alive. A source's mutex
 * and a loop's mutex are taken one after the other, never nested, which rules out a deadlock
 * between the two.
 */
#include "platform/desktop/RunLoop.h"

#include <algorithm>

#include "platform/async/Runtime.h"

namespace ondrel::platform {

std::shared_ptr<RunLoop> RunLoopSource::runLoop() const {
  std::lock_guard lock(mutex_);
  return loop_.lock();
}

bool RunLoopSource::perform(Job job) const {
  auto loop = runLoop();
  if (!loop) return false;
  loop->perform(std::move(job));
  return true;
}

std::shared_ptr<RunLoop> RunLoop::current() {
  thread_local std::shared_ptr<RunLoop> loop(new RunLoop(false));
  return loop;
}

std::shared_ptr<RunLoop> RunLoop::main() {
  static std::shared_ptr<RunLoop> loop(new RunLoop(true));
  return loop;
}

RunLoop::~RunLoop() = default;

void RunLoop::addSource(const std::shared_ptr<RunLoopSource>& source) {
  if (!source) return;
  // A source belongs to one loop at a time, so it leaves the previous one before its pointer is
  // changed.
  if (auto previous = source->runLoop(); previous && previous.get() != this) {
    previous->removeSource(source);
  }
  {
    std::lock_guard lock(source->mutex_);
    source->loop_ = weak_from_this();
  }
  std::lock_guard lock(mutex_);
  // Erasing the source before appending it keeps a repeated add from listing it twice, and clears
  // out expired entries on the way.
  std::erase_if(sources_, [&](const auto& s) { return s.expired() || s.lock() == source; });
  sources_.push_back(source);
}

void RunLoop::removeSource(const std::shared_ptr<RunLoopSource>& source) {
  if (!source) return;
  {
    std::lock_guard lock(source->mutex_);
    // The pointer is reset only if it still names this loop, so a source that has moved elsewhere
    // keeps its new one.
    if (source->loop_.lock().get() == this) source->loop_.reset();
  }
  std::lock_guard lock(mutex_);
  std::erase_if(sources_, [&](const auto& s) { return s.expired() || s.lock() == source; });
}

bool RunLoop::containsSource(const std::shared_ptr<RunLoopSource>& source) const {
  std::lock_guard lock(mutex_);
  return std::any_of(sources_.begin(), sources_.end(),
                     [&](const auto& s) { return s.lock() == source; });
}

void RunLoop::perform(Job job) {
  if (isMain_) {
    postToMain(std::move(job));
    return;
  }
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  changed_.notify_all();
}

void RunLoop::run() {
  if (isMain_) return;
  std::unique_lock lock(mutex_);
  running_ = true;
  while (!stopRequested_) {
    if (jobs_.empty()) {
      // Waking proves nothing by itself, so the loop goes round to check the stop flag and the
      // queue again.
      changed_.wait(lock);
      continue;
    }
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    // Jobs run unlocked so that they can call perform or stop on this same loop, both of which
    // take the mutex.
    lock.unlock();
    job();
    // Destroys the job's captures before the lock is taken again, since their destructors may call
    // back into the loop.
    job = nullptr;
    lock.lock();
  }
  running_ = false;
  // Cleared on the way out so the loop can run again. A stop that arrives before run stays set and
  // makes that run return without running a job.
  stopRequested_ = false;
  // Jobs nobody will run are dropped here, outside the lock, so their waiters hear of it.
  std::deque<Job> dropped;
  dropped.swap(jobs_);
  // Needed because dropped is declared after lock and so is destroyed first, which would otherwise
  // happen with the mutex held.
  lock.unlock();
}

void RunLoop::stop() {
  if (isMain_) return;
  std::lock_guard lock(mutex_);
  stopRequested_ = true;
  changed_.notify_all();
}

bool RunLoop::isRunning() const {
  if (isMain_) return true;
  std::lock_guard lock(mutex_);
  return running_;
}

}  // namespace ondrel::platform
