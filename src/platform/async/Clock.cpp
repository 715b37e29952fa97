/*
 * Keeps timers in order of deadline and runs their jobs, on a background thread in SystemClock and
 * on the caller's thread in ManualClock. TimerQueue does no locking, so both clocks guard it with
 * mutex_. A due job is taken out under the lock and run after unlocking, which lets it schedule or
 * cancel timers on the same clock.
 */
#include "platform/async/Clock.h"

namespace ondrel::platform {

namespace detail {

TimerId TimerQueue::add(MonotonicTime deadline, Job job) {
  TimerId id = nextId_++;
  timers_.emplace(deadline, std::make_pair(id, std::move(job)));
  return id;
}

bool TimerQueue::remove(TimerId id) {
  // The queue is ordered by deadline, not id, hence the linear scan. False also covers a timer
  // already popped, whose job may be running.
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->second.first == id) {
      timers_.erase(it);
      return true;
    }
  }
  return false;
}

std::optional<MonotonicTime> TimerQueue::earliest() const {
  if (timers_.empty()) return std::nullopt;
  return timers_.begin()->first;
}

std::optional<std::pair<MonotonicTime, Job>> TimerQueue::popDue(MonotonicTime limit) {
  // The limit is inclusive: a timer due exactly at it is popped.
  if (timers_.empty() || timers_.begin()->first > limit) return std::nullopt;
  auto first = timers_.begin();
  std::pair<MonotonicTime, Job> due{first->first, std::move(first->second.second)};
  timers_.erase(first);
  return due;
}

}  // namespace detail

// --- SystemClock ----------------------------------------------------------------------------

SystemClock::SystemClock() : thread_([this] { timerLoop(); }) {}

SystemClock::~SystemClock() {
  {
    std::lock_guard lock(mutex_);
    shuttingDown_ = true;
  }
  changed_.notify_all();
  // Waits for a job in progress; timers still queued are not run.
  thread_.join();
}

MonotonicTime SystemClock::now() const { return std::chrono::steady_clock::now(); }
WallTime SystemClock::wallNow() const { return std::chrono::system_clock::now(); }

TimerId SystemClock::schedule(MonotonicTime deadline, Job job) {
  TimerId id;
  {
    std::lock_guard lock(mutex_);
    id = timers_.add(deadline, std::move(job));
  }
  // Without this, a loop sleeping until a deadline 10 s away would run a new 1 s timer 9 s late.
  changed_.notify_all();
  return id;
}

bool SystemClock::cancelTimer(TimerId id) {
  std::lock_guard lock(mutex_);
  return timers_.remove(id);
}

void SystemClock::timerLoop() {
  std::unique_lock lock(mutex_);
  while (!shuttingDown_) {
    auto earliest = timers_.earliest();
    if (!earliest) {
      changed_.wait(lock);
      continue;
    }
    auto due = timers_.popDue(std::chrono::steady_clock::now());
    if (!due) {
      // A wake-up may come early, from a new timer or for no reason, so the loop looks at the
      // queue again.
      changed_.wait_until(lock, *earliest);
      continue;
    }
    lock.unlock();
    due->second();
    // Destroys the job, and whatever it captured, before the lock is taken again.
    due.reset();
    lock.lock();
  }
}

// --- ManualClock ----------------------------------------------------------------------------

ManualClock::ManualClock(WallTime start)
    : monotonic_(std::chrono::steady_clock::time_point(std::chrono::hours(24))),
      wallStart_(start),
      monotonicStart_(monotonic_) {}

MonotonicTime ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return monotonic_;
}

WallTime ManualClock::wallNow() const {
  std::lock_guard lock(mutex_);
  return wallStart_ + std::chrono::duration_cast<WallTime::duration>(monotonic_ - monotonicStart_);
}

TimerId ManualClock::schedule(MonotonicTime deadline, Job job) {
  std::lock_guard lock(mutex_);
  return timers_.add(deadline, std::move(job));
}

bool ManualClock::cancelTimer(TimerId id) {
  std::lock_guard lock(mutex_);
  return timers_.remove(id);
}

bool ManualClock::fireNextDue(MonotonicTime limit) {
  std::optional<std::pair<MonotonicTime, Job>> due;
  {
    std::lock_guard lock(mutex_);
    due = timers_.popDue(limit);
    if (!due) return false;
    // Time moves to the deadline before the job runs, so now() inside it is not earlier than that;
    // an overdue timer leaves the time alone.
    if (due->first > monotonic_) monotonic_ = due->first;
  }
  due->second();
  return true;
}

void ManualClock::setNow(MonotonicTime time) {
  std::lock_guard lock(mutex_);
  // Time never goes back, and no timer fires here; fireNextDue does that.
  if (time > monotonic_) monotonic_ = time;
}

std::size_t ManualClock::pendingTimers() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

}  // namespace ondrel::platform
