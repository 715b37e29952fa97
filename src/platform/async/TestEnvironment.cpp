/*
 * Installs a runtime that the constructing thread drives by hand, and puts the old one back at the
 * end. Both advance and the destructor drain work through runUntilIdle, while runUntil polls a
 * condition instead. Deadlines use the real steady clock, since the manual one moves only when
 * told to.
 */
#include "platform/async/TestEnvironment.h"

#include <stdexcept>

namespace ondrel::platform {

TestEnvironment::TestEnvironment()
    : clock_(std::make_shared<ManualClock>()), main_(std::make_shared<MainExecutor>()) {
  main_->adoptCurrentThread();
  previous_ = Runtime::install({main_, clock_});
}

TestEnvironment::~TestEnvironment() {
  // Comes before the drain, which then runs what the cancelled tasks still have to do while this
  // runtime is installed.
  detail::TaskCore::cancelAllLiveTasks();
  try {
    runUntilIdle(std::chrono::seconds(10));
  } catch (...) {
    // A hung background job is reported by the test that caused it; teardown goes on.
  }
  Runtime::install(previous_);
}

void TestEnvironment::runUntilIdle(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + watchdog(limit);
  auto background = Runtime::background();
  for (;;) {
    main_->runPending();
    if (background->outstandingJobs() == 0) {
      // A background job may have posted here after runPending returned and before the count read
      // 0.
      if (main_->hasPendingJobs()) continue;
      // Quiet: what waits for the loop to be so by the manual clock's time runs now.
      if (main_->runQuietJobsDue(clock_->now()) == 0) return;
      continue;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("the runtime did not become idle in time");
    }
    if (!background->waitUntilIdle(std::chrono::milliseconds(1))) {
      main_->waitForJob(std::chrono::milliseconds(1));
    }
  }
}

void TestEnvironment::advance(Duration duration) {
  auto target = clock_->now() + duration;
  for (;;) {
    // Drained before each timer, so one that woken work sets within the target still fires in this
    // call.
    runUntilIdle();
    if (!clock_->fireNextDue(target)) break;
  }
  clock_->setNow(target);
  runUntilIdle();
}

bool TestEnvironment::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + watchdog(limit);
  for (;;) {
    main_->runPending();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    main_->waitForJob(std::chrono::milliseconds(2));
  }
}

}  // namespace ondrel::platform
