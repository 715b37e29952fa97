#pragma once
// The HTTP(S) client of the system, on libcurl.
//
// One process-wide I/O thread drives every transfer of every client; callers never block on it.
// `send` resolves as soon as the response head arrives and hands over the body as a stream of
// chunks in arrival order, so streamed answers reach their parser while they arrive. `data` reads
// a whole body. Both may be called from any task; results resume on the caller's executor.
//
// Guarantees:
//  - Idle timeout only: a transfer fails with `timedOut` after `HttpRequest::idleTimeoutSeconds`
//    without a byte in either direction; a slow, steady stream is never cut.
//  - Cancelling the awaiting task, or dropping the body stream, removes the transfer at once and
//    closes its connection.
//  - Redirects are never followed by libcurl: each 3xx with a Location is offered to the client's
//    redirect policy, which returns the request to follow or nullopt (then the 3xx itself is the
//    response). Before the policy, the client itself refuses (delivers the 3xx) a redirect from
//    https to http, a 307/308 that would resend a body to another origin, and, for a request with
//    `sameOriginRedirectsOnly`, any redirect to another origin. A request that goes on to another
//    origin keeps only the headers of `kCrossOriginHeaders` (no credentials, no API keys, no
//    custom headers).
//  - Every response body has a size limit (`HttpRequest::maximumResponseBytes`): a declared
//    Content-Length above it, or more bytes counted while they arrive, fail the transfer with
//    `dataLengthExceedsMaximum`.
//  - Certificates are always verified, against the system store plus an optional extra CA.
//  - Only http and https URLs are accepted (`unsupportedURL` otherwise).
//  - Failures are thrown as `HttpError` with the platform's URL error codes.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/HttpError.h"
#include "platform/HttpTypes.h"
#include "platform/async/Task.h"

namespace ondrel::platform {

class NetworkLoop;

// Given the redirect response and the request the client would send next (method and body
// adjusted as browsers do, URL resolved against the current one), returns the request to send,
// or nullopt to deliver the redirect response as it is. Runs on the caller's executor.
using HttpRedirectPolicy = std::function<std::optional<HttpRequest>(
    const HttpResponse& redirectResponse, const HttpRequest& proposedNext)>;

// The request headers carried across a redirect to another origin (compared case-insensitively).
inline constexpr std::string_view kCrossOriginHeaders[] = {
    "Accept",           "Accept-Encoding", "Accept-Language", "Cache-Control",
    "Content-Language", "Content-Type",    "Pragma",          "User-Agent",
};

struct HttpClientConfiguration {
  // nullptr follows every redirect (up to `maximumRedirects`).
  HttpRedirectPolicy redirectPolicy;
  int maximumRedirects = 10;
  // A PEM file of certificates trusted in addition to the system store (tests: the test CA).
  std::optional<std::filesystem::path> additionalTrustedCertificatesFile;
};

class HttpClient : public std::enable_shared_from_this<HttpClient> {
 public:
  // Throws HttpError(secureConnectionFailed) when the extra certificate file cannot be read.
  static std::shared_ptr<HttpClient> make(HttpClientConfiguration configuration = {});
  // The shared session: default configuration, created on first use.
  static std::shared_ptr<HttpClient> shared();
  // A redirect policy that refuses every redirect.
  static HttpRedirectPolicy refuseRedirects();

  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Resolves with the response head once it arrives (after followed redirects).
  Task<HttpStreamingResponse> send(HttpRequest request);
  // Resolves with the whole body.
  Task<HttpDataResponse> data(HttpRequest request);

  const HttpClientConfiguration& configuration() const { return configuration_; }

 private:
  struct Private {};

 public:
  HttpClient(Private, HttpClientConfiguration configuration,
             std::shared_ptr<const std::string> extraCertificates,
             std::shared_ptr<NetworkLoop> loop);

 private:
  static Task<HttpStreamingResponse> sendWithRedirects(std::shared_ptr<HttpClient> self,
                                                       HttpRequest request);
  static Task<HttpDataResponse> readWhole(std::shared_ptr<HttpClient> self, HttpRequest request);

  HttpClientConfiguration configuration_;
  std::shared_ptr<const std::string> extraCertificates_;  // PEM, or null
  std::shared_ptr<NetworkLoop> loop_;
};

}  // namespace ondrel::platform
