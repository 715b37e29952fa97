/*
 * Drives a libcurl multi handle and a set of watched descriptors from one thread. Other threads
 * reach it through a locked job queue and a wakeup of the poll. Each pass runs the queued jobs,
 * lets curl move data, reports finished and idle transfers, then polls and calls the watchers that
 * have events. The transfer and watch maps have no lock, so they may be touched only on the loop
 * thread. Once a stop is seen, the remaining transfers and watches are told before the thread
 * ends.
 */
#include "platform/NetworkLoop.h"

#include <poll.h>

#include <algorithm>
#include <vector>

namespace ondrel::platform {

namespace {
void initializeCurlOnce() {
  static std::once_flag once;
  // libcurl needs its global setup before other use; a second caller waits here until the first
  // has finished it.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
}  // namespace

// What `shared()` hands out: the loop runs while a lease exists. The thread holds the loop itself,
// so the loop outlives its thread even when the last lease is dropped on that thread.
struct NetworkLoop::Lease {
  std::shared_ptr<NetworkLoop> loop;
  std::thread thread;
  ~Lease() {
    // Must come before the join, which would otherwise wait for a loop that never leaves run().
    loop->requestStop();
    // True when a job or callback drops the last handle. A thread cannot join itself, and the
    // exception from trying would end the process.
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else if (thread.joinable()) {
      thread.join();
    }
  }
};

std::shared_ptr<NetworkLoop> NetworkLoop::shared() {
  static std::mutex mutex;
  static std::weak_ptr<NetworkLoop> current;
  std::lock_guard lock(mutex);
  // The weak pointer fails to lock once the last handle is gone, so the next caller starts a new
  // loop, possibly while the old one is still stopping.
  if (auto existing = current.lock()) return existing;
  auto lease = std::make_shared<Lease>();
  lease->loop = std::make_shared<NetworkLoop>();
  lease->thread = std::thread([loop = lease->loop] { loop->run(); });
  // Points at the loop but owns the lease, so dropping the last handle runs ~Lease. The thread's
  // own reference to the loop does not count as a handle.
  std::shared_ptr<NetworkLoop> handle(lease, lease->loop.get());
  current = handle;
  return handle;
}

NetworkLoop::NetworkLoop() {
  initializeCurlOnce();
  multi_ = curl_multi_init();
}

NetworkLoop::~NetworkLoop() {
  if (multi_) curl_multi_cleanup(multi_);
}

void NetworkLoop::post(Job job) {
  {
    std::lock_guard lock(jobsMutex_);
    // Tested under the lock that guards the flag, so no job can enter the queue after run() has
    // emptied it for the last time.
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  // Without this the job could wait for the poll to time out, up to a second. A wakeup sent before
  // the poll starts still makes it return at once.
  curl_multi_wakeup(multi_);
}

// False until run() has stored its id: the default id matches no running thread.
bool NetworkLoop::isCurrent() const { return threadId_.load() == std::this_thread::get_id(); }

void NetworkLoop::requestStop() {
  {
    std::lock_guard lock(jobsMutex_);
    stopping_ = true;
  }
  curl_multi_wakeup(multi_);
}

void NetworkLoop::addTransfer(CURL* easy, std::shared_ptr<Transfer> transfer) {
  transfers_[easy] = std::move(transfer);
  curl_multi_add_handle(multi_, easy);
}

bool NetworkLoop::removeTransfer(CURL* easy) {
  auto it = transfers_.find(easy);
  if (it == transfers_.end()) return false;
  curl_multi_remove_handle(multi_, easy);
  // Delays the release until the entry is erased, so a destructor that runs here finds the map
  // already updated.
  auto keep = std::move(it->second);
  transfers_.erase(it);
  return true;
}

NetworkLoop::WatchId NetworkLoop::watch(int fd, short events, WatchCallback callback) {
  // Ids count up instead of reusing the descriptor, so run() cannot mistake a newer watch on the
  // same fd for one removed during callbacks.
  WatchId id = nextWatchId_++;
  watches_[id] = Watch{fd, events, std::move(callback)};
  return id;
}

void NetworkLoop::unwatch(WatchId id) { watches_.erase(id); }

void NetworkLoop::run() {
  threadId_.store(std::this_thread::get_id());
  std::vector<curl_waitfd> waits;
  std::vector<WatchId> waitIds;
  while (true) {
    runJobs();
    {
      std::lock_guard lock(jobsMutex_);
      if (stopping_) break;
    }
    int running = 0;
    curl_multi_perform(multi_, &running);
    processMessages();
    expireIdleTransfers();

    // The two vectors run in parallel: waits[i] belongs to waitIds[i]. Callbacks may change
    // watches_, so the results are matched by id and not by iterator.
    waits.clear();
    waitIds.clear();
    for (auto& [id, w] : watches_) {
      waits.push_back(curl_waitfd{w.fd, w.events, 0});
      waitIds.push_back(id);
    }
    curl_multi_poll(multi_, waits.data(), static_cast<unsigned>(waits.size()),
                    pollTimeoutMilliseconds(), nullptr);
    for (std::size_t i = 0; i < waits.size(); ++i) {
      if (waits[i].revents == 0) continue;
      auto it = watches_.find(waitIds[i]);
      if (it == watches_.end()) continue;   // removed by an earlier callback
      auto callback = it->second.callback;  // the callback may unwatch itself
      callback(waits[i].revents);
    }
  }
  abandonEverything();
  std::deque<Job> dropped;
  {
    std::lock_guard lock(jobsMutex_);
    // Swapped out so that the jobs are destroyed after the lock is released; a job's destructor
    // may call post(), which takes the same mutex.
    dropped.swap(jobs_);
  }
}

void NetworkLoop::runJobs() {
  while (true) {
    Job job;
    {
      std::lock_guard lock(jobsMutex_);
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs without the lock, so a job can post another, which then runs in this same pass.
    job();
  }
}

void NetworkLoop::processMessages() {
  int remaining = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &remaining)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    // Read before curl_multi_remove_handle, which invalidates the message.
    CURLcode result = message->data.result;
    auto it = transfers_.find(easy);
    if (it == transfers_.end()) continue;
    // Taken out of the map before finished() is called, so the callback can add the same easy
    // handle again.
    auto transfer = std::move(it->second);
    transfers_.erase(it);
    curl_multi_remove_handle(multi_, easy);
    transfer->finished(result);
  }
}

void NetworkLoop::expireIdleTransfers() {
  auto now = std::chrono::steady_clock::now();
  std::vector<CURL*> expired;
  for (auto& [easy, transfer] : transfers_) {
    auto deadline = transfer->idleDeadline();
    if (deadline && *deadline <= now) expired.push_back(easy);
  }
  for (CURL* easy : expired) {
    auto transfer = transfers_[easy];
    removeTransfer(easy);
    transfer->abandoned(true);
  }
}

int NetworkLoop::pollTimeoutMilliseconds() {
  long curlTimeout = -1;
  curl_multi_timeout(multi_, &curlTimeout);
  long timeout = curlTimeout < 0 ? 1000 : std::min(curlTimeout, 1000L);
  auto now = std::chrono::steady_clock::now();
  for (auto& [easy, transfer] : transfers_) {
    if (auto deadline = transfer->idleDeadline()) {
      // Rounded up, since rounding down would wake the loop just before the deadline: 40.2 ms left
      // gives 41. With no curl timer the start value is 1000, so the result is 41. A deadline
      // already past gives 0.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
      timeout = std::min<long>(timeout, std::max<long>(left, 0));
    }
  }
  return static_cast<int>(timeout);
}

void NetworkLoop::abandonEverything() {
  // Moved to a local so that a callback calling removeTransfer() cannot change the map being
  // walked. The clear() makes the moved-from map surely empty; the watches below get the same
  // treatment.
  auto transfers = std::move(transfers_);
  transfers_.clear();
  for (auto& [easy, transfer] : transfers) {
    curl_multi_remove_handle(multi_, easy);
    transfer->abandoned(false);
  }
  auto watches = std::move(watches_);
  watches_.clear();
  for (auto& [id, w] : watches) w.callback(POLLNVAL);
}

}  // namespace ondrel::platform
