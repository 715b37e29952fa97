#pragma once
// Fetched pages remembered for ten minutes (at most 64, least recently used first out) in front of
// a page fetcher, with concurrent requests for one page sharing one running fetch. Failures are
// never stored. A waiter that is cancelled leaves; the shared fetch is cancelled only when no
// waiter is left. Pages stay in memory only.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/async/Clock.h"
#include "platform/async/Continuation.h"
#include "web/WebFetchProviding.h"

namespace ondrel {

class WebFetchCache : public WebFetchProviding, public std::enable_shared_from_this<WebFetchCache> {
 public:
  static constexpr std::size_t capacity = 64;

  // `now` defaults to the runtime clock's wall time.
  explicit WebFetchCache(std::shared_ptr<WebFetchProviding> fetcher, double ttlSeconds = 600,
                         std::function<platform::WallTime()> now = {});

  platform::Task<WebFetchedPage> fetch(std::string url) override;

 private:
  struct Entry {
    WebFetchedPage page;
    platform::WallTime storedAt;
  };
  struct InFlightFetch {
    platform::Task<void> task;
    std::map<std::string, platform::Continuation<WebFetchedPage>> waiters;
  };

  std::optional<WebFetchedPage> freshEntry(const std::string& key);  // lock held
  void registerWaiter(const std::string& key, const std::string& url, const std::string& id,
                      platform::Continuation<WebFetchedPage> continuation);
  void finishFetch(const std::string& key, std::optional<WebFetchedPage> page,
                   std::exception_ptr error);
  void cancelWaiter(const std::string& id, const std::string& key);
  void recordUse(const std::string& key);  // lock held

  std::shared_ptr<WebFetchProviding> fetcher_;
  double ttlSeconds_;
  std::function<platform::WallTime()> now_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::vector<std::string> cacheOrder_;
  std::unordered_map<std::string, InFlightFetch> inFlightFetches_;
};

// Tries `primary`, and on any failure but cancellation `fallback` (whose error is reported).
class FallbackWebFetcher : public WebFetchProviding {
 public:
  FallbackWebFetcher(std::shared_ptr<WebFetchProviding> primary,
                     std::shared_ptr<WebFetchProviding> fallback)
      : primary_(std::move(primary)), fallback_(std::move(fallback)) {}
  platform::Task<WebFetchedPage> fetch(std::string url) override;

 private:
  std::shared_ptr<WebFetchProviding> primary_;
  std::shared_ptr<WebFetchProviding> fallback_;
};

}  // namespace ondrel
