#pragma once
// The interface of a page fetcher: the built-in reader, the fetch cache and the fallback fetcher
// implement it.
//
// `fetch` reads one page; it fails with `platform::CancellationError` when its task is cancelled
// and with any other error when the page cannot be read. Implementations accept concurrent calls
// from any executor.
#include <string>

#include "platform/async/Task.h"
#include "web/WebFetchedPage.h"

namespace ondrel {

class WebFetchProviding {
 public:
  virtual ~WebFetchProviding() = default;
  virtual platform::Task<WebFetchedPage> fetch(std::string url) = 0;
};

}  // namespace ondrel
