// The ondrel executable: the application on the simulated desktop, until it quits or receives
// SIGINT or SIGTERM, which end it through the normal termination sequence.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/AppDelegate.h"
#include "app/ApplicationSupport.h"
#include "platform/Logger.h"
#include "platform/async/Runtime.h"
#include "platform/desktop/Application.h"

namespace {

// Signals are taken synchronously on a thread of their own so the handler-safety rules never apply
// to the code that reacts to them.
void stopOnTerminationSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    int received = 0;
    sigwait(&signals, &received);
    ondrel::platform::Runtime::main()->post([received] {
      ondrel::platform::Logger("Application")
          .notice("Received signal, stopping", {ondrel::platform::Logger::pub(received)});
      ondrel::platform::Application::shared().terminate();
      ondrel::platform::Runtime::main()->stop();
    });
    // A second signal while shutting down means the user wants the process gone now, even if
    // termination is stuck; exit as the default action would have.
    int second = 0;
    sigwait(&signals, &second);
    std::fprintf(stderr, "Received a second signal during shutdown, exiting\n");
    std::_Exit(128 + second);
  }).detach();
}

}  // namespace

int main() {
  using namespace ondrel;
  stopOnTerminationSignals();
  platform::Logger logger("Application");
  logger.notice("Ondrel started");
  auto& application = platform::Application::shared();
  if (ProcessInfo::isRunningTests()) {
    // A bare host for test runners: no delegate, no scene, no services.
    application.setActivationPolicy(platform::ActivationPolicy::accessory);
    platform::Runtime::main()->run();
    logger.notice("Ondrel stopped");
    return 0;
  }

  auto delegate = AppDelegate::create();
  std::weak_ptr<AppDelegate> weak = delegate;
  application.willTerminate = [weak] {
    if (auto d = weak.lock()) d->applicationWillTerminate();
    // Quitting from the menu ends the run loop too; a signal has already asked for that.
    platform::Runtime::main()->post([] { platform::Runtime::main()->stop(); });
  };
  platform::Runtime::main()->post([delegate] { delegate->applicationDidFinishLaunching(); });
  platform::Runtime::main()->run();
  // Work started before the stop (a Notes store check, a file write) still runs on the pool; it
  // must end before the statics it reads are destroyed on return.
  platform::Runtime::background()->waitUntilIdle(std::chrono::seconds(5));
  logger.notice("Ondrel stopped");
  return 0;
}
