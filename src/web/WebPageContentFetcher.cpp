/*
 * Loads a page's HTML over HTTP, putting one address rule to the URL before the request, to each
 * redirect the client proposes and to the URL the response came from. These checks all go through
 * passes, so the rule can't differ between them. loadHTML then judges status and content type,
 * reads the body up to the byte limit and decodes it; fetchHTML reduces that result to the text or
 * nothing.
 */
#include "web/WebPageContentFetcher.h"

#include "platform/TextTrimming.h"
#include "web/PublicAddressPolicy.h"

namespace ondrel {

namespace {

// A zone such as "%25en0" rules the host out even when the address before it would parse.
bool isLiteralHost(const platform::URL& url) {
  if (url.zoneID()) return false;
  std::string host = platform::lowercasedASCII(url.hostName());
  return parseIPv4Literal(host) || parseIPv6Literal(host);
}

// A supplied test takes the place of isPublicWebURL, so the scheme and the literal host are
// checked here as well; without one the public rule applies in full.
bool passes(const WebPageContentFetcher::AddressTest& isAllowedAddress, const platform::URL& url) {
  if (!isAllowedAddress) return WebPageContentFetcher::isDirectlyFetchableURL(url);
  const std::string& scheme = url.scheme();
  return (scheme == "http" || scheme == "https") && isLiteralHost(url) &&
         isAllowedAddress(platform::lowercasedASCII(url.hostName()));
}

std::optional<platform::HttpRequest> approved(
    const WebPageContentFetcher::AddressTest& isAllowedAddress,
    const platform::HttpRequest& proposed) {
  auto url = platform::URL::parse(proposed.url);
  if (!url || !passes(isAllowedAddress, *url)) return std::nullopt;
  return proposed;
}

}  // namespace

WebPageContentFetcher::WebPageContentFetcher(AddressTest isAllowedAddress)
    : isAllowedAddress_(std::move(isAllowedAddress)) {
  platform::HttpClientConfiguration configuration;
  // The client asks before every redirect it would follow; a refusal delivers the 3xx itself.
  configuration.redirectPolicy = [rule = isAllowedAddress_](const platform::HttpResponse&,
                                                            const platform::HttpRequest& proposed) {
    return approved(rule, proposed);
  };
  http_ = platform::HttpClient::make(std::move(configuration));
}

bool WebPageContentFetcher::isDirectlyFetchableURL(const platform::URL& url) {
  return isPublicWebURL(url) && isLiteralHost(url);
}

bool WebPageContentFetcher::allows(const platform::URL& url) const {
  return passes(isAllowedAddress_, url);
}

std::optional<platform::HttpRequest> WebPageContentFetcher::validatedRedirectRequest(
    const platform::HttpRequest& proposed) const {
  return approved(isAllowedAddress_, proposed);
}

// The coroutine keeps its own text and headers but only a pointer to the fetcher, which must
// therefore outlive the task.
platform::Task<WebPageContentHTMLResult> WebPageContentFetcher::loadHTML(std::string text,
                                                                         Headers headers,
                                                                         double timeout) const {
  using Kind = WebPageContentHTMLResult::Kind;
  auto url = platform::URL::parse(text);
  if (!url || !allows(*url)) co_return WebPageContentHTMLResult::of(Kind::invalidURL);
  platform::HttpRequest request;
  request.url = url->string();
  for (auto& [name, value] : headers) request.headers.add(name, value);
  request.idleTimeoutSeconds = timeout;
  auto response = co_await http_->send(std::move(request));
  const auto& head = response.response;
  // A relative Location such as "/page" is resolved against the response's URL before it is
  // judged. If the target is allowed, the status check below decides.
  if (head.statusCode >= 300 && head.statusCode <= 399) {
    if (auto location = head.headers.value("Location")) {
      auto base = platform::URL::parse(head.url);
      if (auto target = base ? base->resolved(*location) : std::nullopt; target && !allows(*target))
        co_return WebPageContentHTMLResult::of(Kind::blockedFinalURL);
    }
  }
  auto finalURL = platform::URL::parse(head.url);
  // Tested before finalURL, since an empty URL would otherwise be reported as blocked.
  if (head.url.empty()) co_return WebPageContentHTMLResult::of(Kind::empty);
  if (!finalURL || !allows(*finalURL))
    co_return WebPageContentHTMLResult::of(Kind::blockedFinalURL);
  auto contentType = head.headers.value("Content-Type");
  if (auto problem = htmlResponseProblem(head.statusCode, contentType)) co_return *problem;

  std::string body;
  body.reserve(maximumBytes);
  bool truncated = false;
  while (auto chunk = co_await response.body.next()) {
    if (chunk->empty()) continue;
    // body never exceeds maximumBytes, so this can't wrap. With 250,000 bytes held, room is 6,000
    // and a 10,000-byte chunk is cut; a chunk of exactly 6,000 fits, and truncated stays false
    // unless more follows.
    std::size_t room = maximumBytes - body.size();
    if (chunk->size() > room) {
      // The limit is reached: the rest of the body is dropped (ending the transfer).
      body.append(*chunk, 0, room);
      truncated = true;
      break;
    }
    body += *chunk;
  }
  auto decoded = decodedHTMLBody(body, truncated, contentType);
  if (!decoded) co_return WebPageContentHTMLResult::of(Kind::empty);
  co_return WebPageContentHTMLResult::html(std::move(*decoded), finalURL->string());
}

platform::Task<std::optional<std::string>> WebPageContentFetcher::fetchHTML(std::string url) {
  auto result = co_await loadHTML(std::move(url), {{"Accept", "text/html,application/xhtml+xml"}},
                                  timeoutSeconds);
  if (result.kind != WebPageContentHTMLResult::Kind::html) co_return std::nullopt;
  co_return std::move(result.text);
}

}  // namespace ondrel
