#pragma once
// A deterministic runtime for tests.
//
// For its lifetime it installs a `ManualClock` and a fresh main executor that the test thread
// drives: nothing on the main executor runs until the test calls `runUntilIdle`, `advance`,
// `runUntil` or `wait`. The background pool stays real; `runUntilIdle` waits for it to fall quiet.
// On destruction every live task is cancelled and drained, and the previous runtime is restored.
// Only one may exist at a time.
#include <chrono>
#include <functional>
#include <memory>

#include "platform/async/Clock.h"
#include "platform/async/Executor.h"
#include "platform/async/Runtime.h"
#include "platform/async/Task.h"

namespace ondrel::platform {

// A limit of real time that a test waits with is a watchdog: it only catches a hang (a peer that
// never answers, a task that never ends) and never decides what the test expects. A sanitized
// build runs the same work many times slower, more so on a busy machine, so its watchdogs are
// longer by this factor. A limit under a second is no watchdog but the test's own pace (run for a
// moment, then move the manual clock) or a check that nothing happens within a moment, and stays
// as it is.
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr int kWatchdogScale = 10;
#else
inline constexpr int kWatchdogScale = 1;
#endif

// `limit` as a watchdog of this build.
template <typename Rep, typename Period>
constexpr std::chrono::duration<Rep, Period> watchdog(std::chrono::duration<Rep, Period> limit) {
  return limit < std::chrono::seconds(1) ? limit : limit * kWatchdogScale;
}

class TestEnvironment {
 public:
  TestEnvironment();
  ~TestEnvironment();
  TestEnvironment(const TestEnvironment&) = delete;
  TestEnvironment& operator=(const TestEnvironment&) = delete;

  ManualClock& clock() { return *clock_; }
  MainExecutor& mainExecutor() { return *main_; }

  // Runs main-executor jobs and waits for background jobs until neither has anything left, and
  // then what waits for the loop to be quiet (`MainExecutor::postWhenQuiet`) by the manual clock.
  // Throws std::runtime_error if that takes longer than `watchdog(limit)` of real time (a hung
  // job).
  void runUntilIdle(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Moves the manual clock forward, firing due timers in order and running what they wake.
  void advance(Duration duration);
  template <typename Rep, typename Period>
  void advance(std::chrono::duration<Rep, Period> duration) {
    advance(std::chrono::duration_cast<Duration>(duration));
  }
  // Runs the main executor until `done()` holds or `watchdog(limit)` of real time passes (for real
  // I/O: sockets, child processes). Returns whether `done()` held.
  bool runUntil(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Runs until the task has finished and returns its result (rethrows its error).
  template <typename T>
  T wait(const Task<T>& task, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    if (!runUntil([&] { return task.isDone(); }, limit))
      throw std::runtime_error("task did not finish in time");
    return task.result();
  }

 private:
  std::shared_ptr<ManualClock> clock_;
  std::shared_ptr<MainExecutor> main_;
  Runtime::Installed previous_;
};

}  // namespace ondrel::platform
