#include "platform/Logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

namespace ondrel::platform {
namespace {

// A logger kept in a static serves a thread that goes on logging while the process exits (the
// network loop's thread is detached when its last user lets go of it on that thread): the exit
// destroys statics under that thread. In a re-executed child, so that the exit is the child's.
TEST(LoggerTest, AStaticLoggerServesAThreadThatLogsWhileTheProcessExits) {
  const std::string savedStyle = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static const Logger logger("LoggerExitTest");
        static std::atomic<bool> logged{false};
        Logger::setStderrEnabled(false);
        std::thread([] {
          for (;;) {
            logger.info("still running");
            // Relaxed: the exit must not be ordered after the thread's logging.
            logged.store(true, std::memory_order_relaxed);
          }
        }).detach();
        while (!logged.load(std::memory_order_relaxed)) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, savedStyle);
}

}  // namespace
}  // namespace ondrel::platform
