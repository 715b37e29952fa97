/*
 * Checks the page reader at two levels. Stub loaders with a fixed outcome show how `fetch` maps
 * results to pages and typed errors, and that transport errors pass through. The
 * `PageEncodingTest` fixture then serves real bytes over TLS from a loopback server, so the
 * client, the charset decoding and the text extraction run together. In both,
 * `TestEnvironment::wait` drives the coroutine to its end.
 */
#include "web/OndrelWebFetchService.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include "platform/HttpError.h"
#include "platform/async/TestEnvironment.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/TestCertificates.h"
#include "web/PinnedPublicHTTPClient.h"

namespace ondrel {
namespace {

using Kind = WebPageContentHTMLResult::Kind;
using Error = OndrelWebFetchServiceError;

// The loader ignores its argument and hands back `result`; the requested URL is fixed, so a test
// can tell it from the final URL.
WebFetchedPage fetchWith(WebPageContentHTMLResult result) {
  platform::TestEnvironment env;
  OndrelWebFetchService service(
      [result](std::string) -> platform::Task<WebPageContentHTMLResult> { co_return result; });
  return env.wait(service.fetch("https://a.example/start"));
}

// Returns the typed error for inspection. An exception of another type is not caught here and
// fails the calling test.
Error errorWith(WebPageContentHTMLResult result) {
  try {
    fetchWith(result);
  } catch (const Error& error) {
    return error;
  }
  // Reached only when the fetch succeeded; the failure is recorded first, and the error below
  // merely gives the function something to return.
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
  // The 25,000 letters are cut to `pageTextLimit`, and the "x" of the navigation is gone.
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
  // The load itself succeeds here, but both elements are removed with their content, so the reader
  // finds no text and reports `empty`.
  EXPECT_EQ(errorWith(WebPageContentHTMLResult::html("<script>x</script><nav>y</nav>",
                                                     "https://a.example/"))
                .kind,
            Error::Kind::empty);
}

TEST(OndrelWebFetchServiceTest, TransportErrorsPassThrough) {
  platform::TestEnvironment env;
  // This lambda contains no `co_return` or `co_await`, so it is a plain function that throws when
  // called, before there is a task to await. The call happens inside `fetch`, so the error still
  // comes out of its task.
  OndrelWebFetchService service([](std::string) -> platform::Task<WebPageContentHTMLResult> {
    throw platform::HttpError(platform::URLErrorCode::timedOut);
  });
  EXPECT_THROW(env.wait(service.fetch("https://a.example/")), platform::HttpError);
}

// UTF-8 text in another encoding, through ICU's converter.
std::string encoded(const std::string& utf8, const char* encoding) {
  // ICU functions do nothing when they are given a failure status, so it must start as
  // `U_ZERO_ERROR`.
  UErrorCode status = U_ZERO_ERROR;
  // Four bytes for each input byte plus 16 leaves ample room: 10 bytes of UTF-8 get a buffer of
  // 56. A buffer that is too small would show as a failure status below.
  std::string out(utf8.size() * 4 + 16, '\0');
  int32_t length = ucnv_convert(encoding, "UTF-8", out.data(), static_cast<int32_t>(out.size()),
                                utf8.data(), static_cast<int32_t>(utf8.size()), &status);
  EXPECT_TRUE(U_SUCCESS(status)) << encoding << ": " << u_errorName(status);
  // Cuts the buffer to the bytes written; the lower bound of 0 keeps a negative length from
  // becoming a huge size.
  out.resize(static_cast<std::size_t>(std::max(length, 0)));
  return out;
}

// Real pages from a loopback web server, read by the pinned client and the built-in reader.
class PageEncodingTest : public ::testing::Test {
 protected:
  PageEncodingTest()
      : server(testing::LoopbackHttpServer::startTls(testing::TestCertificates::shared())),
        client({[](const std::string&) { return std::vector<std::string>{"127.0.0.1"}; },
                [](const std::string& address) { return address == "127.0.0.1"; },
                testing::TestCertificates::shared().caCertificateFile()}),
        service([this](std::string url) { return client.loadHTMLForFetchService(url); }) {}

  // The response is queued before the fetch starts, so that it is ready when the request for
  // `path` arrives.
  WebFetchedPage read(const std::string& path, std::string bytes, std::string contentType) {
    server->enqueue(
        path,
        testing::ScriptedResponse::text(std::move(bytes)).withContentType(std::move(contentType)));
    return env.wait(
        service.fetch("https://pages.ondrel.test:" + std::to_string(server->port()) + path));
  }

  // Order matters: the lambda in `service` uses `client` through `this`, so `client` is declared
  // earlier and destroyed later.
  platform::TestEnvironment env;
  std::unique_ptr<testing::LoopbackHttpServer> server;
  PinnedPublicHTTPClient client;
  OndrelWebFetchService service;
};

// Each page is written in its own encoding and says so in one of the ways pages do; it reads back
// word for word, its title too.
TEST_F(PageEncodingTest, PagesInLegacyEncodingsReadBackWordForWord) {
  struct Case {
    const char* encoding;     // what the bytes are in
    std::string contentType;  // the response's header
    std::string declaration;  // in the page's head
    std::string title;
    std::string text;
  };
  // The Big5 page declares nothing itself, so the header alone decides. In the windows-1252 case
  // the euro sign is byte 0x80, which strict Latin-1 would read as a control character.
  const Case cases[] = {
      {"windows-1250", "text/html", "<meta charset=\"windows-1250\">", "Zprávy z Brna",
       "Policisté zadrželi řidiče, který ujížděl před hlídkou."},
      {"Shift_JIS", "text/html",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">", "東京の天気",
       "東京は晴れです。明日は雨が降るでしょう。"},
      {"Big5", "text/html; charset=big5", "", "臺北天氣", "臺北今天天氣很好，明天會下雨。"},
      {"GB2312", "text/html", "<meta charset=\"gb2312\">", "北京天气",
       "北京今天天气晴朗，明天有雨。"},
      // Latin-1 as the web reads it: Windows-1252, with its dashes and euro sign.
      {"windows-1252", "text/html", "<meta charset=\"iso-8859-1\">", "Café — menu",
       "Crème brûlée à 10 €, naïve façade – “quoted”."},
      // A header that says UTF-8 outweighs a page that still names an older charset.
      {"UTF-8", "text/html; charset=utf-8", "<meta charset=\"windows-1250\">", "Zürich – 東京",
       "Kraków, Zürich and 東京 in one line."},
  };
  // Gives each case its own path, `/page0`, `/page1` and so on.
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    // The whole page is converted, markup included. The declaration is plain ASCII, which has the
    // same bytes in these encodings, so it can be read before the charset is known.
    std::string page = "<!doctype html><html><head>" + c.declaration + "<title>" + c.title +
                       "</title></head><body><p>" + c.text + "</p></body></html>";
    auto read =
        this->read("/page" + std::to_string(index++), encoded(page, c.encoding), c.contentType);
    EXPECT_EQ(read.markdown, c.text);
    EXPECT_EQ(read.title, c.title);
  }
}

TEST_F(PageEncodingTest, AByteOrderMarkStaysOutOfTheTextAndTheTitleOutOfTheBody) {
  // The title mixes two no-break spaces, an ideographic space and a trailing blank; the first
  // three must come out as single blanks and the last must vanish.
  const std::string page =
      "\xEF\xBB\xBF<!doctype html><html><head><title>Marked\u00A0\u00A0page\u3000title </title>"
      "</head><body><p>Only the body.</p></body></html>";
  // A charset in the header is used before the byte-order mark is looked at, so the mark has to be
  // dropped on both routes.
  for (const char* type : {"text/html", "text/html; charset=utf-8"}) {
    SCOPED_TRACE(type);
    auto read = this->read("/marked", page, type);
    EXPECT_EQ(read.markdown, "Only the body.");
    EXPECT_EQ(read.title, "Marked page title");
  }
}

}  // namespace
}  // namespace ondrel
