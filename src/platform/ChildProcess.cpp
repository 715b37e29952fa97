#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/NetworkLoop.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

extern char** environ;

namespace ondrel::platform {

namespace {

ChildProcessError errorFrom(int code, std::string_view what) {
  return ChildProcessError{code, std::string(what) + ": " + std::strerror(code)};
}

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfdSendSignal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

int decodeWaitStatus(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  return 128 + info.si_status;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reaps a child whose owner went away before it exited, so it never lingers as a zombie.
void reapWhenExited(const std::shared_ptr<NetworkLoop>& loop, int pidfd) {
  auto watchId = std::make_shared<NetworkLoop::WatchId>(0);
  *watchId = loop->watch(pidfd, POLLIN, [loop, pidfd, watchId](short) {
    siginfo_t info{};
    ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG);
    if (info.si_pid == 0) return;  // not yet
    loop->unwatch(*watchId);
    ::close(pidfd);
  });
}

}  // namespace

struct ChildProcess::LoopSide {
  int outputFd = -1;
  NetworkLoop::WatchId outputWatch = 0;
  NetworkLoop::WatchId exitWatch = 0;
  bool exited = false;
};

void ChildProcess::ignoreBrokenPipeSignal() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::expected<std::shared_ptr<ChildProcess>, ChildProcessError> ChildProcess::launch(
    ChildProcessOptions options, OutputHandler onOutput, ExitHandler onExit) {
  ignoreBrokenPipeSignal();

  std::array<int, 2> input{-1, -1};
  std::array<int, 2> output{-1, -1};
  auto closeAll = [&] {
    for (int* fd : {&input[0], &input[1], &output[0], &output[1]}) closeFd(*fd);
  };
  if (options.pipeInput && ::pipe2(input.data(), O_CLOEXEC) != 0) {
    return std::unexpected(errorFrom(errno, "pipe"));
  }
  if (options.pipeOutput && ::pipe2(output.data(), O_CLOEXEC) != 0) {
    int code = errno;
    closeAll();
    return std::unexpected(errorFrom(code, "pipe"));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.pipeInput) {
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (options.pipeOutput) {
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (!options.workingDirectory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
  }

  // The child starts with default signal dispositions and no blocked signals, whatever this
  // process ignores (SIGPIPE) or blocks.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attributes, &empty);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argvStorage;
  argvStorage.reserve(options.arguments.size() + 1);
  argvStorage.push_back(options.executable);
  for (auto& argument : options.arguments) argvStorage.push_back(argument);
  std::vector<char*> argv;
  for (auto& argument : argvStorage) argv.push_back(argument.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStorage;
  std::vector<char*> envp;
  char** environment = environ;
  if (options.environment) {
    for (const auto& [name, value] : *options.environment) envStorage.push_back(name + "=" + value);
    for (auto& entry : envStorage) envp.push_back(entry.data());
    envp.push_back(nullptr);
    environment = envp.data();
  }

  pid_t pid = -1;
  int spawnResult = ::posix_spawn(&pid, options.executable.c_str(), &actions, &attributes,
                                  argv.data(), environment);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawnResult != 0) {
    closeAll();
    return std::unexpected(errorFrom(spawnResult, "posix_spawn " + options.executable));
  }
  closeFd(input[0]);
  closeFd(output[1]);

  // The child is ours and unreaped, so the number cannot have been reused yet.
  int pidfd = pidfdOpen(pid);
  if (pidfd < 0) {
    int code = errno;
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    closeAll();
    return std::unexpected(errorFrom(code, "pidfd_open"));
  }

  auto process = std::shared_ptr<ChildProcess>(new ChildProcess());
  process->pid_ = pid;
  process->pidfd_ = pidfd;
  process->inputFd_ = input[1];
  process->onOutput_ = std::move(onOutput);
  process->onExit_ = std::move(onExit);
  process->loop_ = NetworkLoop::shared();
  process->loopSide_ = std::make_shared<LoopSide>();
  process->loopSide_->outputFd = output[0];
  if (output[0] >= 0) ::fcntl(output[0], F_SETFL, ::fcntl(output[0], F_GETFL) | O_NONBLOCK);
  process->startWatching();
  return process;
}

void ChildProcess::startWatching() {
  std::weak_ptr<ChildProcess> weak = weak_from_this();
  loop_->post([weak, side = loopSide_, loop = loop_, pidfd = pidfd_] {
    if (side->outputFd >= 0) {
      side->outputWatch = loop->watch(side->outputFd, POLLIN, [weak](short) {
        if (auto self = weak.lock()) self->readOutput();
      });
    }
    side->exitWatch = loop->watch(pidfd, POLLIN, [weak](short) {
      if (auto self = weak.lock()) self->reap();
    });
  });
}

void ChildProcess::readOutput() {
  auto& side = *loopSide_;
  if (side.outputFd < 0) return;
  std::array<char, 65536> buffer;
  // A bounded number of reads per wake keeps the other watchers of the loop served.
  for (int round = 0; round < 16; ++round) {
    ssize_t n = ::read(side.outputFd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    bool deliver;
    {
      std::lock_guard lock(mutex_);
      deliver = reading_;
      if (n <= 0) reading_ = false;
    }
    if (n <= 0) {
      // End of file (or a read error, which ends the output the same way): reading stops here,
      // so a closed pipe is never polled again.
      loop_->unwatch(side.outputWatch);
      closeFd(side.outputFd);
      if (deliver && onOutput_) onOutput_(std::string_view());
      onOutput_ = nullptr;
      return;
    }
    if (!deliver) return;
    if (onOutput_) onOutput_(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
}

void ChildProcess::reap() {
  siginfo_t info{};
  if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info,
               WEXITED | WNOHANG) != 0) {
    if (errno == EINTR) return;
    info.si_pid = pid_;  // reaped elsewhere (ECHILD): report it as a failure exit
    info.si_code = CLD_EXITED;
    info.si_status = 255;
  }
  if (info.si_pid == 0) return;
  loop_->unwatch(loopSide_->exitWatch);
  loopSide_->exited = true;
  ExitHandler handler;
  int status = decodeWaitStatus(info);
  {
    std::lock_guard lock(mutex_);
    reaped_ = true;
    status_ = status;
    handler = std::move(onExit_);
  }
  if (handler) handler(status);
}

ChildProcess::~ChildProcess() {
  {
    std::lock_guard lock(writeMutex_);
    closeFd(inputFd_);
  }
  bool reaped;
  {
    std::lock_guard lock(mutex_);
    reaped = reaped_;
  }
  if (!loop_) {
    closeFd(pidfd_);
    return;
  }
  loop_->post([loop = loop_, side = loopSide_, pidfd = pidfd_, reaped] {
    if (side->outputWatch) loop->unwatch(side->outputWatch);
    closeFd(side->outputFd);
    if (reaped || side->exited) {
      ::close(pidfd);
      return;
    }
    loop->unwatch(side->exitWatch);
    reapWhenExited(loop, pidfd);
  });
}

bool ChildProcess::isRunning() const {
  std::lock_guard lock(mutex_);
  return !reaped_;
}

std::optional<int> ChildProcess::terminationStatus() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::expected<void, ChildProcessError> ChildProcess::write(std::string_view bytes) {
  std::lock_guard lock(writeMutex_);
  auto finish = [&] {
    std::lock_guard state(mutex_);
    if (closeInputRequested_) closeInputLocked();
  };
  if (inputFd_ < 0) return std::unexpected(errorFrom(EBADF, "write"));
  while (!bytes.empty()) {
    ssize_t n = ::write(inputFd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      finish();
      return std::unexpected(errorFrom(code, "write"));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  finish();
  return {};
}

void ChildProcess::closeInputLocked() { closeFd(inputFd_); }

void ChildProcess::closeInput() {
  {
    std::lock_guard state(mutex_);
    closeInputRequested_ = true;
  }
  // A writer blocked on a full pipe holds the lock; it closes the end when its write returns.
  if (writeMutex_.try_lock()) {
    closeInputLocked();
    writeMutex_.unlock();
  }
}

void ChildProcess::stopReading() {
  std::lock_guard lock(mutex_);
  reading_ = false;
}

bool ChildProcess::sendSignal(int signal) {
  std::lock_guard lock(mutex_);
  if (reaped_) return false;
  return pidfdSendSignal(pidfd_, signal) == 0;
}

}  // namespace ondrel::platform
