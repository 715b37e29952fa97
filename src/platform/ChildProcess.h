#pragma once
// A child process with pipes to its standard input and output.
//
// Launched with posix_spawn; the child's standard error goes to the null device. Its output is
// read without blocking on the network thread (`NetworkLoop`): `onOutput` gets every chunk in
// order, one call at a time, and an empty chunk once at end of file, after which reading stops.
// The exit is observed through a pidfd on the same thread; `onExit` runs once with the exit
// status, after the child has been reaped. Signals go through the pidfd, and none is sent once the
// child has been reaped, so a signal never reaches a process that reused the number.
//
// Writing to the child's input is a plain blocking write from the caller's thread. SIGPIPE is
// ignored process-wide from the first launch on, so a child that closed its input makes the write
// fail with EPIPE instead of killing the application.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel::platform {

class NetworkLoop;

struct ChildProcessError {
  int posixError = 0;
  std::string message;  // English, for logs
  bool operator==(const ChildProcessError&) const = default;
};

struct ChildProcessOptions {
  std::string executable;              // a path; no search of PATH
  std::vector<std::string> arguments;  // without the program name
  // The whole environment of the child; nullopt inherits the parent's.
  std::optional<std::map<std::string, std::string>> environment;
  std::string workingDirectory;  // empty: the parent's
  bool pipeInput = true;         // else the null device
  bool pipeOutput = true;        // else the null device
};

class ChildProcess : public std::enable_shared_from_this<ChildProcess> {
 public:
  using OutputHandler = std::function<void(std::string_view bytes)>;
  using ExitHandler = std::function<void(int status)>;

  // The handlers are set before the child starts, so nothing it does is missed. Either may be
  // empty. They hold what they need; the process keeps them until it has exited.
  static std::expected<std::shared_ptr<ChildProcess>, ChildProcessError> launch(
      ChildProcessOptions options, OutputHandler onOutput, ExitHandler onExit);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool isRunning() const;
  // The wait status decoded: the exit code, or 128 + the signal number; nullopt while it runs.
  std::optional<int> terminationStatus() const;

  // Writes all bytes to the child's input. Fails with EPIPE once the child closed it, EBADF after
  // `closeInput`.
  std::expected<void, ChildProcessError> write(std::string_view bytes);
  // Closes the write end of the input pipe (idempotent). Never waits for a write in progress: a
  // write blocked on a full pipe closes the end itself when it returns.
  void closeInput();
  // Stops delivering output: no `onOutput` call begins after this (a call already running
  // finishes). Safe from inside `onOutput`.
  void stopReading();
  // Sends `signal` while the child has not been reaped; false when it had already exited.
  bool sendSignal(int signal);

  // Ignores SIGPIPE for the whole process (done by `launch`; exposed for writers of other pipes).
  static void ignoreBrokenPipeSignal();

 private:
  ChildProcess() = default;
  struct LoopSide;
  void startWatching();
  void readOutput();
  void reap();
  void closeInputLocked();

  pid_t pid_ = -1;
  int pidfd_ = -1;  // closed only after the object is gone, so signals never race its reuse
  std::shared_ptr<NetworkLoop> loop_;
  std::shared_ptr<LoopSide> loopSide_;  // touched on the loop thread only

  mutable std::mutex mutex_;  // guards the fields below
  bool reaped_ = false;
  std::optional<int> status_;
  bool reading_ = true;
  bool closeInputRequested_ = false;
  ExitHandler onExit_;

  std::mutex writeMutex_;  // one write at a time; the input fd is closed only while holding it
  int inputFd_ = -1;
  OutputHandler onOutput_;  // called on the loop thread only
};

}  // namespace ondrel::platform
