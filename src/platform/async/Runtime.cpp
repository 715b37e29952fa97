/*
 * Holds the process's main executor, pool and clock in a state built on first use. Accessors copy
 * a shared pointer out under the mutex, so a caller keeps what it got even if `install` swaps it
 * meanwhile.
 */
#include "platform/async/Runtime.h"

#include <mutex>

namespace ondrel::platform {

namespace {
struct RuntimeState {
  std::mutex mutex;
  std::shared_ptr<MainExecutor> main = std::make_shared<MainExecutor>();
  std::shared_ptr<BackgroundExecutor> background = std::make_shared<BackgroundExecutor>();
  std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
};

RuntimeState& state() {
  // Never destroyed: detached tasks and timers may still reach it while the process exits.
  static RuntimeState* runtime = new RuntimeState();
  return *runtime;
}
}  // namespace

std::shared_ptr<MainExecutor> Runtime::main() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.main;
}

std::shared_ptr<BackgroundExecutor> Runtime::background() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.background;
}

std::shared_ptr<Clock> Runtime::clockPtr() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.clock;
}

// The reference owns nothing; use `clockPtr` where the clock must outlast a later `install`.
Clock& Runtime::clock() { return *clockPtr(); }

Runtime::Installed Runtime::install(Installed next) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  Installed previous{s.main, s.clock};
  // A null member leaves the current one in place, and passing the returned pair back restores
  // both.
  if (next.main) s.main = std::move(next.main);
  if (next.clock) s.clock = std::move(next.clock);
  return previous;
}

std::shared_ptr<BackgroundExecutor> SerialExecutor::defaultTarget() {
  return Runtime::background();
}

}  // namespace ondrel::platform
