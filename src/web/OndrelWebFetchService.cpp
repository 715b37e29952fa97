/*
 * Turns the outcome of one page load into a `WebFetchedPage` or a typed error. `fetch` awaits the
 * page loader, throws for each outcome other than html, then reduces the page to readable text and
 * cuts it to the limit. `withClient` supplies a loader that runs on the pinned client, while tests
 * can pass their own. Exceptions from the loader are not caught, so they reach the caller
 * unchanged.
 */
#include "web/OndrelWebFetchService.h"

#include "platform/Localization.h"
#include "platform/Logger.h"
#include "platform/TextTrimming.h"
#include "platform/Unicode.h"
#include "web/WebText.h"

namespace ondrel {

namespace {

const platform::Logger& ondrelWebFetchServiceLog() {
  static const platform::Logger logger("OndrelWebFetchService");
  return logger;
}

// `status` matters only for `failed` and `contentType` only for `unsupportedContentType`; the
// other kinds ignore both.
std::string messageFor(OndrelWebFetchServiceError::Kind kind, int status,
                       const std::string& contentType) {
  using Kind = OndrelWebFetchServiceError::Kind;
  switch (kind) {
    case Kind::failed:
      return platform::localized("The website returned status ") + std::to_string(status) + ".";
    case Kind::unsupportedContentType:
      return platform::localized("Ondrel's built-in fetch supports HTML pages only (received ") +
             contentType + ").";
    case Kind::invalidURL:
      return platform::localized("That link isn't a valid public web address.");
    case Kind::blockedURL:
      return platform::localized("Ondrel blocked a redirect to a private or unsafe web address.");
    case Kind::empty:
      return platform::localized("The website did not return readable page content.");
  }
  // Each enumerator returns above, so this serves only a value outside the enum.
  return {};
}

}  // namespace

// Members are initialised in declaration order, so the `contentType` parameter is already moved
// from when `message_` is built; that is why the message reads `this->contentType`.
OndrelWebFetchServiceError::OndrelWebFetchServiceError(Kind kind, int status,
                                                       std::string contentType)
    : kind(kind),
      status(status),
      contentType(std::move(contentType)),
      message_(messageFor(kind, status, this->contentType)) {}

std::shared_ptr<OndrelWebFetchService> OndrelWebFetchService::withClient(
    std::shared_ptr<const PinnedPublicHTTPClient> client) {
  // The lambda holds its own shared pointer, which keeps the client alive as long as the loader.
  return std::make_shared<OndrelWebFetchService>(
      [client](std::string url) { return client->loadHTMLForFetchService(std::move(url)); });
}

platform::Task<WebFetchedPage> OndrelWebFetchService::fetch(std::string url) {
  using Error = OndrelWebFetchServiceError;
  using Kind = WebPageContentHTMLResult::Kind;
  ondrelWebFetchServiceLog().info("Fetching public HTML directly url=",
                                  {platform::Logger::priv(url)});
  // The copy lives in the coroutine frame, so the loader and its captures outlast the suspension;
  // nothing after the await reads a member of this object.
  auto loader = loadPage_;
  WebPageContentHTMLResult result = co_await loader(url);
  switch (result.kind) {
    case Kind::html:
      break;
    case Kind::failed:
      throw Error(Error::Kind::failed, result.status);
    case Kind::unsupportedContentType:
      throw Error(Error::Kind::unsupportedContentType, 0,
                  result.contentType.value_or("unknown content type"));
    case Kind::invalidURL:
      throw Error(Error::Kind::invalidURL);
    case Kind::blockedFinalURL:
      throw Error(Error::Kind::blockedURL);
    case Kind::empty:
      throw Error(Error::Kind::empty);
  }
  std::string text = strippedHTMLText(result.text, pageTextElementNames());
  // A page made only of removed elements, such as scripts and navigation, loads well but counts as
  // empty.
  if (text.empty()) throw Error(Error::Kind::empty);
  text = webtext::prefixCharacters(text, pageTextLimit);
  if (text.empty()) throw Error(Error::Kind::empty);
  // The title comes from the whole HTML, not from the shortened text.
  co_return WebFetchedPage{url, result.finalURL, htmlPageTitle(result.text), std::move(text)};
}

}  // namespace ondrel
