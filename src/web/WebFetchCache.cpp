/*
 * Puts a time-limited, size-limited page cache in front of a fetcher and lets requests with the
 * same normalized key share one running fetch. A call tries the cache, then registers a
 * continuation as a waiter; the first waiter for a key starts the fetch, and finishFetch stores
 * the page and resumes the waiters. One mutex guards the entries, their use order and the running
 * fetches, and it is released before waiters are resumed or a task is cancelled.
 * FallbackWebFetcher is separate and keeps no cache.
 */
#include "web/WebFetchCache.h"

#include <algorithm>

#include "platform/Crypto.h"
#include "platform/Logger.h"
#include "platform/async/Runtime.h"
#include "web/WebURLKey.h"

namespace ondrel {

namespace {
const platform::Logger& webFetchCacheLog() {
  static const platform::Logger logger("WebFetchCache");
  return logger;
}
}  // namespace

WebFetchCache::WebFetchCache(std::shared_ptr<WebFetchProviding> fetcher, double ttlSeconds,
                             std::function<platform::WallTime()> now)
    : fetcher_(std::move(fetcher)), ttlSeconds_(ttlSeconds), now_(std::move(now)) {
  // An empty std::function would throw when called. The runtime clock is looked up on each call,
  // not once here.
  if (!now_) now_ = [] { return platform::Runtime::clock().wallNow(); };
}

std::optional<WebFetchedPage> WebFetchCache::freshEntry(const std::string& key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  double age = std::chrono::duration<double>(now_() - it->second.storedAt).count();
  // With the default 600 seconds, an age of 599 is a hit and 600 is a miss.
  if (age >= ttlSeconds_) return std::nullopt;  // stays until replaced or evicted
  // The key is already in the order list, so its length does not grow, nothing is evicted and `it`
  // stays valid.
  recordUse(key);
  return it->second.page;
}

platform::Task<WebFetchedPage> WebFetchCache::fetch(std::string url) {
  std::string key = normalizedWebURLKey(url);
  {
    // The block releases the lock before the first suspension, since a std::mutex must be unlocked
    // by the thread that locked it.
    std::lock_guard lock(mutex_);
    if (auto page = freshEntry(key)) {
      webFetchCacheLog().info("Web fetch cache hit url=", {platform::Logger::priv(url)});
      co_return *page;
    }
  }
  co_await platform::checkCancellation();
  // Needs the cache to be owned by a shared_ptr; otherwise shared_from_this throws.
  auto self = shared_from_this();
  // Tells apart waiters that share a key, so cancelling one removes only that one.
  std::string id = platform::uuidV4String();
  co_return co_await platform::withContinuation<WebFetchedPage>(
      [self, key, url, id](platform::Continuation<WebFetchedPage> continuation) {
        self->registerWaiter(key, url, id, std::move(continuation));
      },
      [self, key, id] { self->cancelWaiter(id, key); });
}

void WebFetchCache::registerWaiter(const std::string& key, const std::string& url,
                                   const std::string& id,
                                   platform::Continuation<WebFetchedPage> continuation) {
  std::unique_lock lock(mutex_);
  // Looked up again in the same step as the registration: a page stored meanwhile is a hit, and
  // two requests for one key never both start a fetch.
  if (auto page = freshEntry(key)) {
    // The mutex is not recursive, so a waiter that runs at once and calls the cache again would
    // deadlock under the lock.
    lock.unlock();
    continuation.resume(std::move(*page));
    return;
  }
  if (auto it = inFlightFetches_.find(key); it != inFlightFetches_.end()) {
    it->second.waiters.emplace(id, std::move(continuation));
    return;
  }
  // The running fetch holds the fetcher but not the cache; if the cache is gone by the end, the
  // result is dropped.
  std::weak_ptr<WebFetchCache> weak = weak_from_this();
  auto fetcher = fetcher_;
  InFlightFetch record;
  record.waiters.emplace(id, std::move(continuation));
  record.task = platform::spawn([weak, fetcher, key, url]() -> platform::Task<void> {
    std::optional<WebFetchedPage> page;
    std::exception_ptr error;
    try {
      page = co_await fetcher->fetch(url);
    } catch (...) {
      error = std::current_exception();
    }
    if (auto self = weak.lock()) self->finishFetch(key, std::move(page), std::move(error));
  });
  // finishFetch needs the same mutex, so it cannot look for this record before it is stored.
  inFlightFetches_.emplace(key, std::move(record));
}

void WebFetchCache::finishFetch(const std::string& key, std::optional<WebFetchedPage> page,
                                std::exception_ptr error) {
  std::map<std::string, platform::Continuation<WebFetchedPage>> waiters;
  {
    std::lock_guard lock(mutex_);
    auto it = inFlightFetches_.find(key);
    if (it == inFlightFetches_.end()) return;  // every waiter left: even a page is dropped
    // Moved out so that the waiters can be resumed without the lock.
    waiters = std::move(it->second.waiters);
    inFlightFetches_.erase(it);
    if (page) {
      entries_[key] = Entry{*page, now_()};
      recordUse(key);
    }
  }
  for (auto& [id, waiter] : waiters) {
    if (page)
      waiter.resume(*page);
    else
      waiter.resumeWithException(error);
  }
}

void WebFetchCache::cancelWaiter(const std::string& id, const std::string& key) {
  std::optional<platform::Task<void>> orphan;
  {
    std::lock_guard lock(mutex_);
    auto it = inFlightFetches_.find(key);
    // Does nothing if the fetch has ended or the waiter has already left.
    if (it == inFlightFetches_.end() || !it->second.waiters.erase(id)) return;
    if (it->second.waiters.empty()) {
      orphan = it->second.task;
      inFlightFetches_.erase(it);
    }
  }
  if (orphan) orphan->cancel();
}

// Moves the key to the back, keeping it in the list once, then drops keys from the front until 64
// remain. The list and entries_ must lose the same key.
void WebFetchCache::recordUse(const std::string& key) {
  std::erase(cacheOrder_, key);
  cacheOrder_.push_back(key);
  while (cacheOrder_.size() > capacity) {
    entries_.erase(cacheOrder_.front());
    cacheOrder_.erase(cacheOrder_.begin());
  }
}

platform::Task<WebFetchedPage> FallbackWebFetcher::fetch(std::string url) {
  try {
    co_return co_await primary_->fetch(url);
  } catch (const platform::CancellationError&) {
    throw;
  } catch (...) {
  }
  // C++ forbids co_await inside a handler, so the fallback runs after the catch block. The check
  // stops a task cancelled while the primary was failing with another error.
  co_await platform::checkCancellation();
  co_return co_await fallback_->fetch(url);
}

}  // namespace ondrel
