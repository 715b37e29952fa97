#pragma once
// A web page as a page fetcher returns it. A plain value.
#include <optional>
#include <string>

namespace ondrel {

struct WebFetchedPage {
  std::string requestedURL;  // the URL asked for
  std::string finalURL;      // the URL the content was finally read from
  std::optional<std::string> title;
  std::string markdown;
  bool operator==(const WebFetchedPage&) const = default;
};

}  // namespace ondrel
