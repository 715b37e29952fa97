#pragma once
// Fetches several pages at once through one fetcher and returns those that arrived, in the order
// of the requested URLs.
//
// Every URL gets its own fetch (the same URL twice is fetched twice), all started together on the
// background pool, so the fetcher must accept concurrent calls. A page whose fetch fails is left
// out without a word. Only cancellation fails the call: a fetch that fails with
// `platform::CancellationError`, or cancellation of the calling task, cancels the other fetches and
// throws `platform::CancellationError`.
#include <memory>
#include <string>
#include <vector>

#include "platform/async/Task.h"
#include "web/WebFetchProviding.h"

namespace ondrel {

platform::Task<std::vector<WebFetchedPage>> fetchPagesConcurrently(
    std::vector<std::string> urls, std::shared_ptr<WebFetchProviding> fetcher);

}  // namespace ondrel
