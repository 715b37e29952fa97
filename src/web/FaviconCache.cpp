/*
 * Looks up site icons by host, answering from memory where it can and otherwise starting one fetch
 * that later callers for the same host wait on. A lookup normalizes its text, then `join` either
 * resumes the caller at once from a stored result or queues it; `finish` stores the fetch's
 * outcome and resumes the queue. One mutex guards the stored results, their eviction orders and
 * the queues, and waiters are resumed only after it is released.
 */
#include "web/FaviconCache.h"

#include <algorithm>

#include "platform/TextTrimming.h"
#include "platform/URL.h"
#include "platform/async/Runtime.h"

namespace ondrel {

std::shared_ptr<FaviconCache> FaviconCache::shared() {
  static const auto cache = std::make_shared<FaviconCache>();
  return cache;
}

FaviconCache::FaviconCache(Fetch fetch) : fetch_(std::move(fetch)) {
  if (!fetch_) fetch_ = &FaviconCache::fetchImageData;
}

bool FaviconCache::isIconHostAllowed(std::string_view host) {
  if (host.empty() || host == "localhost" || host.ends_with(".localhost") ||
      host.ends_with(".local"))
    return false;
  // A colon means a port or an IPv6 literal; a name without a dot has a single label.
  return host.find(':') == std::string_view::npos && host.find('.') != std::string_view::npos;
}

std::optional<std::string> FaviconCache::normalizedHost(std::string_view text) {
  std::string host = platform::trimmed(text);
  if (host.empty()) return std::nullopt;
  // Text that looks like a URL but does not parse stays as it is, and its colon gets it refused
  // below.
  if (host.find("://") != std::string::npos) {
    // The host as written (an IPv6 literal keeps its brackets and so its colons).
    if (auto url = platform::URL::parse(host)) host = url->host();
  }
  host = platform::lowercasedASCII(host);
  if (!isIconHostAllowed(host)) return std::nullopt;
  if (host.starts_with("www.")) host.erase(0, 4);
  return host;
}

platform::Task<std::optional<std::string>> FaviconCache::fetchImageData(std::string) {
  co_return std::nullopt;
}

platform::Task<std::optional<std::string>> FaviconCache::imageData(std::string hostOrURL) {
  auto host = normalizedHost(hostOrURL);
  if (!host) co_return std::nullopt;
  // Held in the coroutine's frame, so the cache outlives each caller still waiting on it.
  auto self = shared_from_this();
  co_return co_await platform::withContinuation<std::optional<std::string>>(
      [self, host = *host](Waiter waiter) { self->join(host, std::move(waiter)); });
}

void FaviconCache::join(const std::string& host, Waiter waiter) {
  std::unique_lock lock(mutex_);
  if (auto it = imageDataByHost_.find(host); it != imageDataByHost_.end()) {
    std::string data = it->second;  // a hit leaves the order as it is
    lock.unlock();
    waiter.resume(std::move(data));
    return;
  }
  if (failedHosts_.contains(host)) {
    lock.unlock();
    waiter.resume(std::nullopt);
    return;
  }
  // Only the caller that creates the entry starts the fetch; the others just add themselves to its
  // queue.
  auto [it, started] = inFlight_.try_emplace(host);
  it->second.push_back(std::move(waiter));
  if (!started) return;
  lock.unlock();
  std::weak_ptr<FaviconCache> weak = weak_from_this();
  platform::spawn([weak, host, fetch = fetch_]() -> platform::Task<void> {
    std::optional<std::string> data;
    try {
      data = co_await fetch(host);
    } catch (...) {
      // A failure of the fetch counts as no icon.
    }
    if (data && data->empty()) data.reset();
    if (auto self = weak.lock()) self->finish(host, std::move(data));
  });
}

void FaviconCache::remember(std::deque<std::string>& order, const std::string& host,
                            const std::function<void(const std::string&)>& drop) {
  // A host stands in the order once; a stale earlier entry would evict it too soon.
  std::erase(order, host);
  order.push_back(host);
  while (order.size() > capacity) {
    // `drop` gets a reference to the front element, so it must run before the pop.
    drop(order.front());
    order.pop_front();
  }
}

void FaviconCache::finish(const std::string& host, std::optional<std::string> data) {
  std::vector<Waiter> waiters;
  {
    // Storing the result and removing the in-flight entry under one lock leaves no gap in which a
    // new lookup would find neither and fetch again.
    std::lock_guard lock(mutex_);
    if (data) {
      imageDataByHost_[host] = *data;
      remember(cacheOrder_, host, [&](const std::string& old) { imageDataByHost_.erase(old); });
    } else {
      failedHosts_.insert(host);
      remember(failedOrder_, host, [&](const std::string& old) { failedHosts_.erase(old); });
    }
    if (auto it = inFlight_.find(host); it != inFlight_.end()) {
      waiters = std::move(it->second);
      inFlight_.erase(it);
    }
  }
  for (auto& waiter : waiters) waiter.resume(data);
}

}  // namespace ondrel
