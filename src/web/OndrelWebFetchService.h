#pragma once
// The page reader that needs no account and no outside service: it loads a public HTML page
// through the pinned public HTTP client and returns its readable text (at most 20,000
// characters) and title. Page-level failures are `OndrelWebFetchServiceError`s; transport errors of
// the client (time-out, no host, connection or TLS failure, malformed response, cancellation)
// pass through unchanged.
#include <functional>
#include <memory>
#include <string>

#include "web/HTMLContent.h"
#include "web/PinnedPublicHTTPClient.h"
#include "web/WebFetchProviding.h"

namespace ondrel {

class OndrelWebFetchServiceError : public std::exception {
 public:
  enum class Kind { failed, unsupportedContentType, invalidURL, blockedURL, empty };
  OndrelWebFetchServiceError(Kind kind, int status = 0, std::string contentType = {});
  const char* what() const noexcept override { return message_.c_str(); }
  bool operator==(const OndrelWebFetchServiceError& other) const {
    return kind == other.kind && status == other.status && contentType == other.contentType;
  }
  Kind kind;
  int status;
  std::string contentType;

 private:
  std::string message_;
};

class OndrelWebFetchService : public WebFetchProviding {
 public:
  using PageLoader = std::function<platform::Task<WebPageContentHTMLResult>(std::string)>;
  static constexpr std::size_t pageTextLimit = 20000;

  explicit OndrelWebFetchService(PageLoader loadPage) : loadPage_(std::move(loadPage)) {}
  // Over one pinned client, loading with `loadHTMLForFetchService`.
  static std::shared_ptr<OndrelWebFetchService> withClient(
      std::shared_ptr<const PinnedPublicHTTPClient> client);

  platform::Task<WebFetchedPage> fetch(std::string url) override;

 private:
  PageLoader loadPage_;
};

}  // namespace ondrel
