#pragma once
// Reads a public page so that neither a name that resolves inward nor a redirect can reach this
// machine or its network: the client resolves the host itself and goes on only when every
// resolved address is public; it connects to those checked addresses (never to the name) while
// TLS is negotiated and verified for the URL's host; it follows at most 5 redirects itself and
// judges every hop again from scratch (fresh resolution, fresh check); and it speaks a minimal
// HTTP/1.1: one GET per connection, "Connection: close", identity encoding, a 512,000-byte cap
// and a time budget per hop, kept on the runtime clock.
//
// The host is validated (LDH or IDNA name, or an IP literal) before it reaches the resolver, the
// Host header or the TLS name; the request line, the Host header, the check and the redirect
// resolution all come from one parsed `platform::URL`.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/URL.h"
#include "platform/async/Task.h"
#include "web/HTMLContent.h"

namespace ondrel {

class PinnedPublicHTTPClient {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;
  using HeaderMap = std::map<std::string, std::string>;

  struct Target {
    platform::URL url;
    std::vector<std::string> addresses;  // resolver order, never empty
    bool operator==(const Target&) const = default;
  };

  struct Response {
    int statusCode = 0;
    HeaderMap headers;  // lower-case names; repeated headers joined with ", "
    std::string body;
    bool isTruncated = false;  // parsed at the cap, not at the end of the connection
    bool operator==(const Response&) const = default;
  };

  // The incremental scan for the end of the response head, interim 1xx heads skipped.
  struct ResponseHeadAccumulator {
    std::size_t responseHeadStartIndex = 0;
    std::size_t scanIndex = 0;
    int matchedSeparatorByteCount = 0;
    bool reachedFinalResponse = false;
    // Called with all bytes received so far; an immediate response for 101. Throws
    // `badServerResponse`.
    std::optional<Response> consume(std::string_view data);
  };

  struct Configuration {
    // Name to numeric addresses; the system resolver unless a test replaces it.
    std::function<std::vector<std::string>(const std::string&)> resolve;
    // Which resolved addresses may be connected to; `isPublicAddress` unless a test lets its
    // loopback server through.
    std::function<bool(const std::string&)> isAllowedAddress;
    std::optional<std::filesystem::path> additionalTrustedCertificatesFile;
  };

  static constexpr int redirectLimit = 5;
  static constexpr std::size_t maximumBytes = 512000;
  static constexpr std::size_t maximumReceive = 65536;

  explicit PinnedPublicHTTPClient(Configuration configuration = {});

  // The page at `urlString`, following redirects; throws only transport errors (HttpError,
  // CancellationError).
  platform::Task<WebPageContentHTMLResult> loadHTMLPage(std::string urlString, Headers headers,
                                                        double timeoutSeconds) const;
  // The built-in page reader's load: "Accept: text/html,application/xhtml+xml", 8 s per hop.
  platform::Task<WebPageContentHTMLResult> loadHTMLForFetchService(std::string urlString) const;

  platform::Task<std::optional<Target>> resolveTarget(platform::URL url) const;
  // One hop over the target's addresses in order, sharing one deadline.
  platform::Task<Response> fetch(Target target, Headers headers, double timeoutSeconds) const;
  // One connection attempt to one address.
  platform::Task<Response> load(platform::URL url, std::string address, double timeoutSeconds,
                                Headers headers) const;

  // Wire format.
  static std::optional<std::string> requestHost(const platform::URL& url);
  static std::string buildRequestHead(const platform::URL& url, const Headers& headers);
  static std::tuple<int, HeaderMap, std::size_t> parseResponseHead(std::string_view data,
                                                                   std::size_t from);
  static Response parseResponse(std::string_view data, bool truncated);
  static Response makeResponse(int status, HeaderMap headers, std::size_t bodyStart,
                               std::string_view data, bool truncated);
  static std::string decodeChunkedBody(std::string_view body, bool truncated);

 private:
  Configuration configuration_;
};

}  // namespace ondrel
