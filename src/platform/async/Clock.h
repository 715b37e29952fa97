#pragma once
// The runtime's clock: monotonic time, wall time and timers.
//
// Every delay, debounce, timeout and retry wait of the system goes through `Clock`, so tests can
// replace it with `ManualClock` and move time forward deterministically. Timer jobs run on the
// clock's own timer thread (`SystemClock`) or inside `ManualClock::fireDue` (tests); they should
// only post work to an executor.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/async/Executor.h"

namespace ondrel::platform {

using MonotonicTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;
using TimerId = std::uint64_t;

namespace detail {
// Pending timers in deadline order (ties in scheduling order). Not synchronised: its owner's mutex
// guards it.
class TimerQueue {
 public:
  TimerId add(MonotonicTime deadline, Job job);
  bool remove(TimerId id);
  std::optional<MonotonicTime> earliest() const;
  // Removes and returns the earliest timer due at or before `limit`.
  std::optional<std::pair<MonotonicTime, Job>> popDue(MonotonicTime limit);
  std::size_t size() const { return timers_.size(); }

 private:
  std::multimap<MonotonicTime, std::pair<TimerId, Job>> timers_;
  TimerId nextId_ = 1;
};
}  // namespace detail

class Clock {
 public:
  virtual ~Clock() = default;
  virtual MonotonicTime now() const = 0;
  virtual WallTime wallNow() const = 0;
  // Runs `job` once at or after `deadline`. Returns an id for `cancelTimer`.
  virtual TimerId schedule(MonotonicTime deadline, Job job) = 0;
  // True when the timer was still pending and will now never run.
  virtual bool cancelTimer(TimerId id) = 0;
};

class SystemClock final : public Clock {
 public:
  SystemClock();
  ~SystemClock() override;
  MonotonicTime now() const override;
  WallTime wallNow() const override;
  TimerId schedule(MonotonicTime deadline, Job job) override;
  bool cancelTimer(TimerId id) override;

 private:
  void timerLoop();

  std::mutex mutex_;
  std::condition_variable changed_;
  detail::TimerQueue timers_;
  bool shuttingDown_ = false;
  std::thread thread_;
};

// A clock that only moves when told to. Timers fire in deadline order (ties in scheduling order).
class ManualClock final : public Clock {
 public:
  // Starts at a fixed wall time (2026-01-01T00:00:00Z) unless given another.
  explicit ManualClock(WallTime start = WallTime(std::chrono::seconds(1767225600)));
  MonotonicTime now() const override;
  WallTime wallNow() const override;
  TimerId schedule(MonotonicTime deadline, Job job) override;
  bool cancelTimer(TimerId id) override;

  // Fires the earliest timer due at or before `limit`, moving time to its deadline; false when
  // none.
  bool fireNextDue(MonotonicTime limit);
  void setNow(MonotonicTime time);
  std::size_t pendingTimers() const;

 private:
  mutable std::mutex mutex_;
  MonotonicTime monotonic_;
  WallTime wallStart_;
  MonotonicTime monotonicStart_;
  detail::TimerQueue timers_;
};

}  // namespace ondrel::platform
