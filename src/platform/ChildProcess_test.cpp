#include "platform/ChildProcess.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace ondrel::platform {
namespace {

// What the child sent and how it ended, filled in on the network thread.
struct Observed {
  std::mutex mutex;
  std::condition_variable changed;
  std::string output;
  int endOfFileCount = 0;
  std::optional<int> exitStatus;

  ChildProcess::OutputHandler outputHandler() {
    return [this](std::string_view bytes) {
      std::lock_guard lock(mutex);
      if (bytes.empty()) ++endOfFileCount;
      output.append(bytes);
      changed.notify_all();
    };
  }
  ChildProcess::ExitHandler exitHandler() {
    return [this](int status) {
      std::lock_guard lock(mutex);
      exitStatus = status;
      changed.notify_all();
    };
  }
  // Waits for an event the child will produce; the bound only stops a hung test.
  template <typename Predicate>
  bool waitFor(Predicate predicate) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), predicate);
  }
};

std::shared_ptr<ChildProcess> launchShell(Observed& observed, const std::string& script) {
  ChildProcessOptions options;
  options.executable = "/bin/sh";
  options.arguments = {"-c", script};
  auto process = ChildProcess::launch(options, observed.outputHandler(), observed.exitHandler());
  EXPECT_TRUE(process.has_value()) << (process ? "" : process.error().message);
  return process ? *process : nullptr;
}

TEST(ChildProcessTest, EchoesInputReportsEndOfFileOnceAndTheExitStatus) {
  Observed observed;
  auto process = launchShell(observed, "cat; exit 7");
  ASSERT_TRUE(process);
  ASSERT_TRUE(process->write("hello\nworld\n").has_value());
  process->closeInput();
  ASSERT_TRUE(observed.waitFor([&] { return observed.exitStatus && observed.endOfFileCount > 0; }));
  EXPECT_EQ(observed.output, "hello\nworld\n");
  EXPECT_EQ(observed.endOfFileCount, 1);
  EXPECT_EQ(*observed.exitStatus, 7);
  EXPECT_FALSE(process->isRunning());
  EXPECT_EQ(process->terminationStatus(), 7);
}

TEST(ChildProcessTest, PassesEnvironmentArgumentsAndWorkingDirectory) {
  Observed observed;
  ChildProcessOptions options;
  options.executable = "/bin/sh";
  options.arguments = {"-c", "printf '%s|%s|%s' \"$GREETING\" \"$1\" \"$(pwd)\"", "sh",
                       "first arg"};
  options.environment = std::map<std::string, std::string>{{"GREETING", "hi there"}};
  options.workingDirectory = "/usr";
  auto process = ChildProcess::launch(options, observed.outputHandler(), observed.exitHandler());
  ASSERT_TRUE(process.has_value());
  ASSERT_TRUE(observed.waitFor([&] { return observed.exitStatus && observed.endOfFileCount > 0; }));
  EXPECT_EQ(observed.output, "hi there|first arg|/usr");
}

TEST(ChildProcessTest, AMissingExecutableFailsToLaunch) {
  ChildProcessOptions options;
  options.executable = "/nonexistent/agent";
  auto process = ChildProcess::launch(options, nullptr, nullptr);
  ASSERT_FALSE(process.has_value());
  EXPECT_EQ(process.error().posixError, ENOENT);
}

TEST(ChildProcessTest, WritingToAChildThatClosedItsInputFailsWithoutSigpipe) {
  Observed observed;
  auto process = launchShell(observed, "exec 0<&-; echo closed; sleep 30");
  ASSERT_TRUE(process);
  ASSERT_TRUE(observed.waitFor([&] { return observed.output == "closed\n"; }));
  auto result = process->write("more\n");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().posixError, EPIPE);
  EXPECT_TRUE(process->sendSignal(SIGKILL));
  ASSERT_TRUE(observed.waitFor([&] { return observed.exitStatus.has_value(); }));
  EXPECT_EQ(*observed.exitStatus, 128 + SIGKILL);
}

TEST(ChildProcessTest, NoSignalIsSentOnceTheChildWasReaped) {
  Observed observed;
  auto process = launchShell(observed, "exit 0");
  ASSERT_TRUE(process);
  ASSERT_TRUE(observed.waitFor([&] { return observed.exitStatus.has_value(); }));
  EXPECT_FALSE(process->sendSignal(SIGTERM));
}

TEST(ChildProcessTest, TheChildDoesNotInheritTheIgnoredSigpipe) {
  Observed observed;
  // The mask of ignored signals the child started with; SIGPIPE is signal 13.
  auto process = launchShell(observed, "sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status");
  ASSERT_TRUE(process);
  ASSERT_TRUE(observed.waitFor([&] { return observed.exitStatus && observed.endOfFileCount > 0; }));
  ASSERT_FALSE(observed.output.empty());
  EXPECT_EQ(std::stoull(observed.output, nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u);
}

TEST(ChildProcessTest, StoppedReadingDeliversNothingMoreButStillDrainsThePipe) {
  Observed observed;
  auto process =
      launchShell(observed, "read line; head -c 300000 /dev/zero; echo done >&2; exit 3");
  ASSERT_TRUE(process);
  process->stopReading();
  ASSERT_TRUE(process->write("go\n").has_value());
  // The child can only exit when its 300 kB were read from the pipe.
  ASSERT_TRUE(observed.waitFor([&] { return observed.exitStatus.has_value(); }));
  EXPECT_EQ(*observed.exitStatus, 3);
  EXPECT_TRUE(observed.output.empty());
}

}  // namespace
}  // namespace ondrel::platform
