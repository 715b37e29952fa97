#include "web/OndrelWebFetchService.h"

#include <gtest/gtest.h>

#include "platform/HttpError.h"
#include "platform/async/TestEnvironment.h"

namespace ondrel {
namespace {

using Kind = WebPageContentHTMLResult::Kind;
using Error = OndrelWebFetchServiceError;

WebFetchedPage fetchWith(WebPageContentHTMLResult result) {
  platform::TestEnvironment env;
  OndrelWebFetchService service(
      [result](std::string) -> platform::Task<WebPageContentHTMLResult> { co_return result; });
  return env.wait(service.fetch("https://a.example/start"));
}

Error errorWith(WebPageContentHTMLResult result) {
  try {
    fetchWith(result);
  } catch (const Error& error) {
    return error;
  }
  ADD_FAILURE() << "expected an error";
  return Error(Error::Kind::empty);
}

TEST(OndrelWebFetchServiceTest, ReturnsTheReadableTextOfTheFinalPage) {
  auto page = fetchWith(WebPageContentHTMLResult::html(
      "<title>T</title><nav>x</nav><p>" + std::string(25000, 'a') + "</p>",
      "https://a.example/end"));
  EXPECT_EQ(page.requestedURL, "https://a.example/start");
  EXPECT_EQ(page.finalURL, "https://a.example/end");
  EXPECT_EQ(page.title, "T");
  EXPECT_EQ(page.markdown, std::string(20000, 'a'));
}

TEST(OndrelWebFetchServiceTest, PageOutcomesBecomeTypedErrors) {
  EXPECT_STREQ(errorWith(WebPageContentHTMLResult::failed(404)).what(),
               "The website returned status 404.");
  EXPECT_STREQ(errorWith(WebPageContentHTMLResult::unsupported("application/pdf; q=1")).what(),
               "Ondrel's built-in fetch supports HTML pages only (received application/pdf; q=1).");
  EXPECT_EQ(errorWith(WebPageContentHTMLResult::unsupported(std::nullopt)).contentType,
            "unknown content type");
  EXPECT_EQ(errorWith(WebPageContentHTMLResult::of(Kind::invalidURL)).kind,
            Error::Kind::invalidURL);
  EXPECT_STREQ(errorWith(WebPageContentHTMLResult::of(Kind::blockedFinalURL)).what(),
               "Ondrel blocked a redirect to a private or unsafe web address.");
  EXPECT_EQ(errorWith(WebPageContentHTMLResult::html("<script>x</script><nav>y</nav>",
                                                     "https://a.example/"))
                .kind,
            Error::Kind::empty);
}

TEST(OndrelWebFetchServiceTest, TransportErrorsPassThrough) {
  platform::TestEnvironment env;
  OndrelWebFetchService service([](std::string) -> platform::Task<WebPageContentHTMLResult> {
    throw platform::HttpError(platform::URLErrorCode::timedOut);
  });
  EXPECT_THROW(env.wait(service.fetch("https://a.example/")), platform::HttpError);
}

}  // namespace
}  // namespace ondrel
