/*
 * Loads one HTML page over hops that are judged one by one. loadHTMLPage drives the loop:
 * resolveTarget turns the URL into checked addresses, fetch tries those in order under one
 * deadline, load races a single connection against a timer, and exchange does the socket work. A
 * redirect sends the loop back to resolveTarget, so no address carries over from one hop to the
 * next. Refused URLs and unusable responses come back as result kinds, while transport failures
 * travel up as exceptions.
 */
#include "web/PinnedPublicHTTPClient.h"

#include <atomic>
#include <chrono>
#include <memory>

#include "platform/HttpError.h"
#include "platform/TlsSocket.h"
#include "platform/async/Runtime.h"
#include "web/PublicAddressPolicy.h"

namespace ondrel {

namespace {

using platform::CancellationError;
using platform::HttpError;
using platform::Task;
using platform::URLErrorCode;

// Falls back to the scheme's default, so https without a port yields 443. Port 0 and values above
// 65535 give nothing, which keeps the cast to 16 bits in load lossless.
std::optional<int> portOf(const platform::URL& url) {
  int port = url.port().value_or(url.scheme() == "https" ? 443 : 80);
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

// Negative once the deadline has passed; fetch treats zero and below as a time-out.
double secondsUntil(platform::MonotonicTime deadline) {
  auto remaining = deadline - platform::Runtime::clock().now();
  return std::chrono::duration<double>(remaining).count();
}

// One connection: connect to the checked address, send the head, read until the peer closes or
// the cap is reached. The socket's own deadlines are a real-time safety net; the budget itself
// is kept by the caller's timer on the runtime clock.
Task<PinnedPublicHTTPClient::Response> exchange(platform::TlsSocketOptions options,
                                                std::string request, double timeoutSeconds) {
  auto socket = co_await platform::TlsSocket::connect(options, timeoutSeconds);
  co_await socket->write(std::move(request), timeoutSeconds);
  std::string data;
  PinnedPublicHTTPClient::ResponseHeadAccumulator accumulator;
  const std::size_t cap = PinnedPublicHTTPClient::maximumBytes;
  while (true) {
    std::string chunk =
        co_await socket->read(PinnedPublicHTTPClient::maximumReceive, timeoutSeconds);
    bool complete = chunk.empty();
    // Only the part that still fits is kept: with 500,000 bytes held and a chunk of 65,536, room
    // is 12,000, so 12,000 bytes are appended and the rest is dropped.
    std::size_t room = data.size() < cap ? cap - data.size() : 0;
    bool overflowed = chunk.size() > room;
    data.append(chunk, 0, std::min(room, chunk.size()));
    // Landing exactly on the cap also ends the read as truncated, because it is not known whether
    // more would follow.
    bool atCap = data.size() == cap && !complete;
    // Asked before the cap and end checks, so an immediate 101 wins even when its bytes also fill
    // the buffer.
    if (auto immediate = accumulator.consume(data)) {
      socket->close();
      co_return *immediate;
    }
    if (overflowed || atCap) {
      socket->close();
      co_return PinnedPublicHTTPClient::parseResponse(data, true);
    }
    if (complete) {
      socket->close();
      co_return PinnedPublicHTTPClient::parseResponse(data, false);
    }
  }
}

}  // namespace

PinnedPublicHTTPClient::PinnedPublicHTTPClient(Configuration configuration)
    : configuration_(std::move(configuration)) {
  if (!configuration_.resolve)
    configuration_.resolve = [](const std::string& host) { return resolveNumericAddresses(host); };
  if (!configuration_.isAllowedAddress)
    configuration_.isAllowedAddress = [](const std::string& address) {
      return isPublicAddress(address);
    };
}

Task<WebPageContentHTMLResult> PinnedPublicHTTPClient::loadHTMLForFetchService(
    std::string urlString) const {
  return loadHTMLPage(std::move(urlString), {{"Accept", "text/html,application/xhtml+xml"}}, 8);
}

Task<WebPageContentHTMLResult> PinnedPublicHTTPClient::loadHTMLPage(std::string urlString,
                                                                    Headers headers,
                                                                    double timeoutSeconds) const {
  using Kind = WebPageContentHTMLResult::Kind;
  auto parsed = platform::URL::parse(urlString);
  if (!parsed) co_return WebPageContentHTMLResult::of(Kind::invalidURL);
  platform::URL current = *parsed;
  // Besides enforcing the limit, the count tells a refused start (invalidURL) from a refused hop
  // (blockedFinalURL).
  int redirects = 0;
  while (true) {
    auto target = co_await resolveTarget(current);
    if (!target)
      co_return WebPageContentHTMLResult::of(redirects > 0 ? Kind::blockedFinalURL
                                                           : Kind::invalidURL);
    // Each hop gets the full timeoutSeconds, so at 8 seconds the six possible requests may take 48
    // in all. Name lookups come on top, because resolveTarget runs before fetch sets its deadline.
    Response response = co_await fetch(*target, headers, timeoutSeconds);
    if (response.statusCode >= 300 && response.statusCode <= 399) {
      auto location = response.headers.find("location");
      if (location != response.headers.end()) {
        // A relative location is resolved against the current hop, not the first URL. A 3xx
        // without a location, or with one that does not resolve, falls through and is judged like
        // any other response.
        if (auto next = current.resolved(location->second)) {
          if (redirects >= redirectLimit)
            co_return WebPageContentHTMLResult::failed(response.statusCode);
          ++redirects;
          current = *next;
          continue;
        }
      }
    }
    std::optional<std::string> contentType;
    if (auto it = response.headers.find("content-type"); it != response.headers.end())
      contentType = it->second;
    if (auto problem = htmlResponseProblem(response.statusCode, contentType)) co_return *problem;
    auto text = decodedHTMLBody(response.body, response.isTruncated, contentType);
    if (!text) co_return WebPageContentHTMLResult::of(Kind::empty);
    co_return WebPageContentHTMLResult::html(std::move(*text), current.string());
  }
}

Task<std::optional<PinnedPublicHTTPClient::Target>> PinnedPublicHTTPClient::resolveTarget(
    platform::URL url) const {
  if (!isPublicWebURL(url)) co_return std::nullopt;
  // The validated form is what the resolver, the Host header and the TLS name get.
  auto host = requestHost(url);
  if (!host || !portOf(url)) co_return std::nullopt;
  // An IP literal skips the resolver and is judged by isPublicAddress itself, so a looser
  // isAllowedAddress in the configuration has no effect on it.
  if ((parseIPv4Literal(*host) || parseIPv6Literal(*host)) && isPublicAddress(*host))
    co_return Target{url, {*host}};
  if (parseIPv4Literal(*host) || parseIPv6Literal(*host)) co_return std::nullopt;
  auto resolve = configuration_.resolve;
  auto addresses =
      co_await platform::onBackground([resolve, name = *host] { return resolve(name); });
  if (addresses.empty()) co_return std::nullopt;
  for (const auto& address : addresses) {
    // One address that may not be reached rejects the whole name.
    if (!configuration_.isAllowedAddress(address)) co_return std::nullopt;
  }
  co_return Target{url, std::move(addresses)};
}

Task<PinnedPublicHTTPClient::Response> PinnedPublicHTTPClient::fetch(Target target, Headers headers,
                                                                     double timeoutSeconds) const {
  // One deadline covers all addresses: if the first fails after 3 of 8 seconds, the second gets 5.
  // An address that stalls can use up everything, and the next round then ends as timed out.
  auto deadline =
      platform::Runtime::clock().now() +
      std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(timeoutSeconds));
  if (target.addresses.empty()) throw HttpError(URLErrorCode::cannotFindHost);
  for (std::size_t index = 0; index < target.addresses.size(); ++index) {
    co_await platform::checkCancellation();
    double remaining = secondsUntil(deadline);
    if (remaining <= 0) throw HttpError(URLErrorCode::timedOut);
    // co_await is not allowed inside a catch handler, so the failure is stored and the
    // cancellation check follows after the try block.
    std::exception_ptr failure;
    try {
      co_return co_await load(target.url, target.addresses[index], remaining, headers);
    } catch (const CancellationError&) {
      throw;
    } catch (const HttpError& error) {
      if (error.code == URLErrorCode::cancelled) {
        failure = std::current_exception();
        index = target.addresses.size();  // no further address
      } else {
        failure = std::current_exception();
      }
    } catch (...) {
      failure = std::current_exception();
    }
    co_await platform::checkCancellation();
    // Only the failure of the last address tried reaches the caller; earlier ones are dropped
    // while another address is left.
    if (index + 1 >= target.addresses.size()) std::rethrow_exception(failure);
  }
  throw HttpError(URLErrorCode::cannotFindHost);
}

Task<PinnedPublicHTTPClient::Response> PinnedPublicHTTPClient::load(platform::URL url,
                                                                    std::string address,
                                                                    double timeoutSeconds,
                                                                    Headers headers) const {
  auto host = requestHost(url);
  auto port = portOf(url);
  if (!host || !port) throw HttpError(URLErrorCode::badURL);
  platform::TlsSocketOptions options;
  options.address = address;
  options.port = static_cast<std::uint16_t>(*port);
  options.serverName = *host;
  options.applicationProtocols = {"http/1.1"};
  options.additionalTrustedCertificatesFile = configuration_.additionalTrustedCertificatesFile;
  options.useTls = url.scheme() == "https";
  std::string request = buildRequestHead(url, headers);

  // The attempt runs as a child task; a timer on the runtime clock ends it when its share of
  // the budget is used up.
  auto timedOut = std::make_shared<std::atomic<bool>>(false);
  // The socket deadlines get one second more than the timer, so that the timer is normally what
  // ends a slow attempt.
  auto attempt = platform::spawn([options, request, timeoutSeconds]() -> Task<Response> {
    co_return co_await exchange(options, request, timeoutSeconds + 1);
  });
  auto timer = platform::spawn([attempt, timedOut, timeoutSeconds]() -> Task<void> {
    co_await platform::sleepFor(std::chrono::duration_cast<platform::Duration>(
        std::chrono::duration<double>(timeoutSeconds)));
    // Set before the cancel, so that when the attempt throws, the code below can tell a spent
    // budget from a cancellation by the caller.
    timedOut->store(true);
    attempt.cancel();
  });
  std::exception_ptr failure;
  try {
    Response response = co_await attempt;
    timer.cancel();
    co_return response;
  } catch (...) {
    failure = std::current_exception();
  }
  // A failed attempt needs no timer any more; left alone, it would sleep on and then cancel a task
  // that has already ended.
  timer.cancel();
  if (timedOut->load()) throw HttpError(URLErrorCode::timedOut);
  std::rethrow_exception(failure);
}

}  // namespace ondrel
