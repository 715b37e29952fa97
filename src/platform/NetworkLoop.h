#pragma once
// The process-wide network I/O thread (internal to the platform layer's networking files).
//
// One thread runs a libcurl multi handle together with watchers on plain sockets (the loopback
// listener and its connections), so no other thread ever blocks on the network. It exists while
// somebody holds the handle from `shared()`; when the last handle goes, the thread stops after
// abandoning what is still running (transfers and watchers are told, so every waiter resumes).
//
// `post` is safe from any thread. Everything else is for jobs running on the loop thread.
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/async/Executor.h"

namespace ondrel::platform {

class NetworkLoop {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;

  // The loop side of one curl transfer.
  class Transfer {
   public:
    virtual ~Transfer() = default;
    // The easy handle is done and already removed from the multi handle.
    virtual void finished(CURLcode result) = 0;
    // When this transfer times out for lack of bytes (nullopt: never).
    virtual std::optional<SteadyTime> idleDeadline() const = 0;
    // Removed from the multi handle for being idle past its deadline, or because the loop stops.
    virtual void abandoned(bool idle) = 0;
  };

  using WatchId = std::uint64_t;
  // Called with the poll events that happened; with POLLNVAL when the loop stops.
  using WatchCallback = std::function<void(short revents)>;

  static std::shared_ptr<NetworkLoop> shared();
  ~NetworkLoop();
  NetworkLoop(const NetworkLoop&) = delete;
  NetworkLoop& operator=(const NetworkLoop&) = delete;

  // Runs `job` on the loop thread; jobs posted after the loop stopped are destroyed unrun.
  void post(Job job);
  bool isCurrent() const;

  // --- loop thread only ---
  void addTransfer(CURL* easy, std::shared_ptr<Transfer> transfer);
  // Removes without calling the transfer back; false when it was not running.
  bool removeTransfer(CURL* easy);
  WatchId watch(int fd, short events, WatchCallback callback);
  void unwatch(WatchId id);

  NetworkLoop();  // use shared()

 private:
  struct Lease;
  void requestStop();
  void run();
  void runJobs();
  void processMessages();
  void expireIdleTransfers();
  int pollTimeoutMilliseconds();
  void abandonEverything();

  struct Watch {
    int fd;
    short events;
    WatchCallback callback;
  };

  std::mutex jobsMutex_;  // guards jobs_ and stopping_
  std::deque<Job> jobs_;
  bool stopping_ = false;

  CURLM* multi_ = nullptr;
  std::map<CURL*, std::shared_ptr<Transfer>> transfers_;
  std::map<WatchId, Watch> watches_;
  WatchId nextWatchId_ = 1;
  std::atomic<std::thread::id> threadId_{};
};

}  // namespace ondrel::platform
