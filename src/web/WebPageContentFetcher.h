#pragma once
// Reads the HTML of a page whose host is a literal public IP address with the platform HTTP
// client. A host name is refused before any traffic: names are read only through the pinned
// public client, which resolves and judges every address itself. Each redirect the client would
// follow is approved only when its target passes the same rule; a refused redirect comes back as
// the 3xx itself and its Location is judged (`blockedFinalURL`). At most 256,000 body bytes are
// kept. Session and stream errors (time-out, cancellation, no connection) are thrown unchanged.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/HttpClient.h"
#include "platform/URL.h"
#include "web/HTMLContent.h"

namespace ondrel {

class WebPageContentFetching {
 public:
  virtual ~WebPageContentFetching() = default;
  // The page's HTML text, or nothing when it cannot be read on this path.
  virtual platform::Task<std::optional<std::string>> fetchHTML(std::string url) = 0;
};

class WebPageContentFetcher : public WebPageContentFetching {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;
  using AddressTest = std::function<bool(const std::string& numericHost)>;
  static constexpr std::size_t maximumBytes = 256000;
  static constexpr double timeoutSeconds = 4;

  // `isAllowedAddress` judges the literal host after the URL test; `isPublicAddress` unless a
  // test lets its loopback server through.
  explicit WebPageContentFetcher(AddressTest isAllowedAddress = {});

  platform::Task<std::optional<std::string>> fetchHTML(std::string url) override;

  // http or https, a public host, and that host an IPv4 (dotted quad) or IPv6 literal.
  static bool isDirectlyFetchableURL(const platform::URL& url);
  bool allows(const platform::URL& url) const;
  // The redirect approval: the proposed request when its URL passes the rule, else nothing.
  std::optional<platform::HttpRequest> validatedRedirectRequest(
      const platform::HttpRequest& proposed) const;

  platform::Task<WebPageContentHTMLResult> loadHTML(std::string url, Headers headers,
                                                    double timeout) const;

 private:
  AddressTest isAllowedAddress_;
  std::shared_ptr<platform::HttpClient> http_;
};

}  // namespace ondrel
