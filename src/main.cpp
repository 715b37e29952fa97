// The ondrel executable: runs the main executor until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <thread>

#include "platform/Logger.h"
#include "platform/async/Runtime.h"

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
      ondrel::platform::Logger("Application").notice("Received signal, stopping", {ondrel::platform::Logger::pub(received)});
      ondrel::platform::Runtime::main()->stop();
    });
  }).detach();
}

}  // namespace

int main() {
  stopOnTerminationSignals();
  ondrel::platform::Logger logger("Application");
  logger.notice("Ondrel started");
  ondrel::platform::Runtime::main()->run();
  logger.notice("Ondrel stopped");
  return 0;
}
