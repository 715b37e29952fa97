#include "platform/async/Clock.h"

namespace ondrel::platform {

// --- SystemClock ----------------------------------------------------------------------------

SystemClock::SystemClock() : thread_([this] { timerLoop(); }) {}

SystemClock::~SystemClock() {
  {
    std::lock_guard lock(mutex_);
    shuttingDown_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

MonotonicTime SystemClock::now() const { return std::chrono::steady_clock::now(); }
WallTime SystemClock::wallNow() const { return std::chrono::system_clock::now(); }

TimerId SystemClock::schedule(MonotonicTime deadline, Job job) {
  TimerId id;
  {
    std::lock_guard lock(mutex_);
    id = nextId_++;
    timers_.emplace(deadline, std::make_pair(id, std::move(job)));
  }
  changed_.notify_all();
  return id;
}

bool SystemClock::cancelTimer(TimerId id) {
  std::lock_guard lock(mutex_);
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->second.first == id) {
      timers_.erase(it);
      return true;
    }
  }
  return false;
}

void SystemClock::timerLoop() {
  std::unique_lock lock(mutex_);
  while (!shuttingDown_) {
    if (timers_.empty()) {
      changed_.wait(lock);
      continue;
    }
    auto first = timers_.begin();
    if (first->first > std::chrono::steady_clock::now()) {
      changed_.wait_until(lock, first->first);
      continue;
    }
    Job job = std::move(first->second.second);
    timers_.erase(first);
    lock.unlock();
    job();
    job = nullptr;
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
  TimerId id = nextId_++;
  timers_.emplace(deadline, std::make_pair(id, std::move(job)));
  return id;
}

bool ManualClock::cancelTimer(TimerId id) {
  std::lock_guard lock(mutex_);
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->second.first == id) {
      timers_.erase(it);
      return true;
    }
  }
  return false;
}

bool ManualClock::fireNextDue(MonotonicTime limit) {
  Job job;
  {
    std::lock_guard lock(mutex_);
    if (timers_.empty() || timers_.begin()->first > limit) return false;
    auto first = timers_.begin();
    if (first->first > monotonic_) monotonic_ = first->first;
    job = std::move(first->second.second);
    timers_.erase(first);
  }
  job();
  return true;
}

void ManualClock::setNow(MonotonicTime time) {
  std::lock_guard lock(mutex_);
  if (time > monotonic_) monotonic_ = time;
}

std::size_t ManualClock::pendingTimers() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

}  // namespace ondrel::platform
