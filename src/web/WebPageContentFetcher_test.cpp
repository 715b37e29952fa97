#include "web/WebPageContentFetcher.h"

#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "testing/LoopbackHttpServer.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using Kind = WebPageContentHTMLResult::Kind;
using platform::TestEnvironment;
using testing::LoopbackHttpServer;
using testing::ScriptedResponse;

TEST(WebPageContentFetcherTest, OnlyPublicAddressLiteralsAreFetchedDirectly) {
  struct Case {
    const char* url;
    bool fetchable;
  };
  const Case cases[] = {
      {"http://8.8.8.8/a", true},      {"https://[2606:4700::1111]/", true},
      {"https://example.com/", false}, {"http://127.0.0.1/", false},
      {"http://10.0.0.1/", false},     {"http://[::ffff:192.168.0.1]/", false},
      {"ftp://8.8.8.8/", false},       {"http://[fe80::1%25en0]/", false},
      {"http://localhost/", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WebPageContentFetcher::isDirectlyFetchableURL(*platform::URL::parse(c.url)),
              c.fetchable)
        << c.url;
}

class WebPageContentFetcherLoopbackTest : public ::testing::Test {
 protected:
  TestEnvironment env;
  std::unique_ptr<LoopbackHttpServer> server = LoopbackHttpServer::start();
  // The loopback server stands for a public address; every other address stays refused.
  WebPageContentFetcher fetcher{[](const std::string& host) { return host == "127.0.0.1"; }};

  WebPageContentHTMLResult load(const std::string& url) {
    return env.wait(fetcher.loadHTML(url, {{"Accept", "text/html"}}, 30), 60s);
  }
};

TEST_F(WebPageContentFetcherLoopbackTest, ReadsThePageAndJudgesEveryRedirect) {
  server->enqueue("/start", ScriptedResponse::redirect(302, "/page"));
  server->enqueue("/page",
                  ScriptedResponse::text("<p>Hi</p>").withContentType("application/xhtml+xml"));
  auto page = load(server->url("/start"));
  EXPECT_EQ(page, WebPageContentHTMLResult::html("<p>Hi</p>", server->url("/page")));
  EXPECT_EQ(server->requests().at(1).header("Accept"), "text/html");

  // A redirect to a host name is refused; its Location is judged.
  server->enqueue("/away", ScriptedResponse::redirect(301, server->localhostUrl("/page")));
  EXPECT_EQ(load(server->url("/away")).kind, Kind::blockedFinalURL);
  // A name is never requested at all.
  EXPECT_EQ(env.wait(fetcher.fetchHTML(server->localhostUrl("/page")), 60s), std::nullopt);
  EXPECT_EQ(server->requestCount(), 3u);
}

TEST_F(WebPageContentFetcherLoopbackTest, ResponsesThatAreNotReadablePages) {
  server->enqueue("/missing",
                  ScriptedResponse::text("<p>no</p>", 404).withContentType("text/html"));
  EXPECT_EQ(load(server->url("/missing")), WebPageContentHTMLResult::failed(404));
  server->enqueue("/json", ScriptedResponse::json("{}"));
  EXPECT_EQ(load(server->url("/json")), WebPageContentHTMLResult::unsupported("application/json"));
  server->enqueue("/empty", ScriptedResponse::text("").withContentType("text/html"));
  EXPECT_EQ(load(server->url("/empty")).kind, Kind::empty);
}

TEST_F(WebPageContentFetcherLoopbackTest, ALongPageIsCutWithoutASplitCharacter) {
  std::string text = "a";
  for (int i = 0; i < 149999; ++i) text += "\xC3\xA9";  // 299,999 bytes
  server->enqueue("/long",
                  ScriptedResponse::text(text).withContentType("text/html; charset=utf-8"));
  auto page = load(server->url("/long"));
  ASSERT_EQ(page.kind, Kind::html);
  EXPECT_EQ(page.text, text.substr(0, 255999));  // the cut "é" is left out
}

}  // namespace
}  // namespace ondrel
