/*
 * Tells whether the main executor was free while some code opened a certain file. A watcher thread
 * holds a Linux write lease on the file, so the kernel blocks an opening and signals the watcher,
 * which posts a task to the main executor and waits up to the limit for it to run. If the opening
 * itself blocks that executor, the task cannot run in time. The lease is then released and the
 * opening goes on; the first opening alone is watched.
 */
#include "testing/MainExecutorWatchedFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/async/Runtime.h"

namespace ondrel::testing {

namespace {
// The lease holder is told of an opening by this signal, directed at its own thread, which keeps it
// blocked and waits for it; the same signal wakes it when the file goes away unopened.
int watchSignal() { return SIGRTMIN + 4; }
}  // namespace

// Held by shared_ptr because the posted task may run after the object is gone.
struct MainExecutorWatchedFile::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::string> setupError;
  bool ready = false;
  bool opened = false;
  bool mainRan = false;
  bool mainWasFree = false;
  bool stopping = false;
  bool finished = false;
  std::thread watcher;
};

MainExecutorWatchedFile::MainExecutorWatchedFile(std::filesystem::path path,
                                                 const std::string& contents,
                                                 std::chrono::milliseconds limit)
    : path_(std::move(path)), state_(std::make_shared<State>()) {
  {
    // The stream must be closed before the watcher starts, as a write lease is refused while the
    // file is open elsewhere.
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out.flush()) throw std::runtime_error("cannot write " + path_.string());
  }
  // The watcher inherits the blocked signal, so it can never take the default action.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, watchSignal());
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &signals, &previous);
  auto main = platform::Runtime::main();
  state_->watcher = std::thread([state = state_, file = path_, signals, main, limit] {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // Aims the signal at this thread; sent to the whole process, it could reach a thread that does
    // not block it.
    f_owner_ex owner{F_OWNER_TID, static_cast<pid_t>(::syscall(SYS_gettid))};
    std::optional<std::string> error;
    // The lease is taken last, so no opening can be reported before the signal and its receiver
    // are set.
    if (fd < 0 || ::fcntl(fd, F_SETSIG, watchSignal()) != 0 ||
        ::fcntl(fd, F_SETOWN_EX, &owner) != 0 || ::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
      error = std::string("cannot lease ") + file.string() + ": " + std::strerror(errno);
    }
    {
      std::lock_guard lock(state->mutex);
      state->setupError = error;
      state->ready = true;
      if (error) state->finished = true;
    }
    state->changed.notify_all();
    if (error) {
      if (fd >= 0) ::close(fd);
      return;
    }
    siginfo_t info{};
    // Being blocked, a signal that arrives before this call stays pending and is not lost.
    while (::sigwaitinfo(&signals, &info) < 0 && errno == EINTR) {
    }
    std::unique_lock lock(state->mutex);
    if (!state->stopping) {
      state->opened = true;
      main->post([state] {
        {
          std::lock_guard inner(state->mutex);
          state->mainRan = true;
        }
        state->changed.notify_all();
      });
      // The wait releases the mutex, which the posted task needs to set mainRan. A timeout or an
      // early destruction leaves the result false.
      state->mainWasFree = state->changed.wait_for(lock, limit, [&] {
        return state->mainRan || state->stopping;
      }) && state->mainRan;
    }
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
    state->finished = true;
  });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  std::unique_lock lock(state_->mutex);
  // Once the constructor returns the lease is in place, so no later opening is missed.
  state_->changed.wait(lock, [&] { return state_->ready; });
  if (state_->setupError) {
    const std::string message = *state_->setupError;
    lock.unlock();
    // The destructor does not run after a throw here, and destroying a joinable thread would
    // terminate the program.
    state_->watcher.join();
    throw std::runtime_error(message);
  }
}

MainExecutorWatchedFile::~MainExecutorWatchedFile() {
  {
    std::lock_guard lock(state_->mutex);
    // Set before the signal, so the watcher does not take the wake-up for an opening.
    state_->stopping = true;
    // The thread has not been joined, so its handle stays valid even after it ended.
    if (!state_->finished) pthread_kill(state_->watcher.native_handle(), watchSignal());
  }
  state_->changed.notify_all();
  state_->watcher.join();
}

bool MainExecutorWatchedFile::wasOpened() const {
  std::lock_guard lock(state_->mutex);
  return state_->opened;
}

bool MainExecutorWatchedFile::mainExecutorWasFree() const {
  std::lock_guard lock(state_->mutex);
  // Also false before any opening and while the wait is still going on; read it after the opening
  // has returned.
  return state_->mainWasFree;
}

}  // namespace ondrel::testing
