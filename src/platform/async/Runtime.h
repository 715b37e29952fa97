#pragma once
// The process-wide runtime: the main executor, the background pool and the clock.
//
// Production code reaches them only through these accessors. `TestEnvironment` swaps in a manual
// clock and a main executor driven by the test thread for its lifetime.
#include <memory>

#include "platform/async/Clock.h"
#include "platform/async/Executor.h"

namespace ondrel::platform {

class Runtime {
 public:
  static std::shared_ptr<MainExecutor> main();
  static std::shared_ptr<BackgroundExecutor> background();
  static Clock& clock();
  static std::shared_ptr<Clock> clockPtr();

  // Replaces the clock and main executor; used by the test environment. Returns the previous ones.
  struct Installed {
    std::shared_ptr<MainExecutor> main;
    std::shared_ptr<Clock> clock;
  };
  static Installed install(Installed next);
};

// Convenience: post a job to the main executor.
inline void postToMain(Job job) { Runtime::main()->post(std::move(job)); }

}  // namespace ondrel::platform
