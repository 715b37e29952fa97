/*
 * Fetches the given URLs with one background task for each and returns the pages in the order of
 * the URLs. The children report through one shared stream, and the parent reads as many results as
 * there are URLs before sorting them. A failed page is left out, so the result can be shorter than
 * the input; a cancellation ends the whole call with an exception.
 */
#include "web/ConcurrentPageFetch.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "platform/async/AsyncStream.h"

namespace ondrel {

namespace {
struct ChildResult {
  std::size_t position = 0;
  // Empty when the fetch failed; it is sent all the same, because the parent counts one result per
  // URL.
  std::optional<WebFetchedPage> page;
};
}  // namespace

platform::Task<std::vector<WebFetchedPage>> fetchPagesConcurrently(
    std::vector<std::string> urls, std::shared_ptr<WebFetchProviding> fetcher) {
  if (urls.empty()) co_return std::vector<WebFetchedPage>{};

  auto channel = platform::makeThrowingStream<ChildResult>();
  auto results = std::move(channel.first);
  auto continuation = std::move(channel.second);
  std::vector<platform::Task<void>> children;
  children.reserve(urls.size());
  for (std::size_t position = 0; position < urls.size(); ++position) {
    children.push_back(platform::spawnOnBackground(
        [fetcher, continuation, position, url = urls[position]]() -> platform::Task<void> {
          try {
            auto page = co_await fetcher->fetch(url);
            continuation.yield(ChildResult{position, std::move(page)});
          } catch (const platform::CancellationError&) {
            continuation.finishWithException(
                std::make_exception_ptr(platform::CancellationError()));
          } catch (...) {
            // A page that cannot be read is simply missing from the result.
            continuation.yield(ChildResult{position, std::nullopt});
          }
        }));
  }
  // Only the children hold the producer from here on.
  continuation = {};

  std::vector<ChildResult> arrived;
  std::exception_ptr failure;
  try {
    for (std::size_t received = 0; received < urls.size(); ++received) {
      auto result = co_await results.next();
      // A stream that ends early counts as cancellation, not as a shorter list.
      if (!result) throw platform::CancellationError();
      if (result->page) arrived.push_back(std::move(*result));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    for (const auto& child : children) child.cancel();
    std::rethrow_exception(failure);
  }

  // Results arrive as fetches finish: with URL 1 failed, arrivals 2, 0 become 0, 2.
  std::ranges::sort(arrived, {}, &ChildResult::position);
  std::vector<WebFetchedPage> pages;
  pages.reserve(arrived.size());
  for (auto& result : arrived) pages.push_back(std::move(*result.page));
  co_return pages;
}

}  // namespace ondrel
