#include "web/WebPageContentFetcher.h"

#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "testing/LoopbackHttpServer.h"
#include "web/HTMLContent.h"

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

// Pages in a legacy encoding, served with no charset in their header, whose declaration stands
// after the first KiB (where a browser's prescan stops): the parser meets it in the head, and the
// page is read in it. A declaration in a comment, or one met once the body has started, changes
// nothing.
TEST_F(WebPageContentFetcherLoopbackTest, ALateDeclarationInTheHeadDecidesTheEncoding) {
  // "臺灣的高山茶以清香聞名，烏龍茶在霧中慢慢生長。" in Big5.
  const std::string big5 =
      "\xbb\x4f\xc6\x57\xaa\xba\xb0\xaa\xa4\x73\xaf\xf9\xa5\x48\xb2\x4d\xad\xbb\xbb\x44\xa6\x57"
      "\xa1\x41\xaf\x51\xc0\x73\xaf\xf9\xa6\x62\xc3\xfa\xa4\xa4\xba\x43\xba\x43\xa5\xcd\xaa\xf8"
      "\xa1\x43";
  // "日本の緑茶は香りが高く、静岡の茶畑は山の斜面に広がる。" in Shift_JIS.
  const std::string shiftJIS =
      "\x93\xfa\x96\x7b\x82\xcc\x97\xce\x92\x83\x82\xcd\x8d\x81\x82\xe8\x82\xaa\x8d\x82\x82\xad"
      "\x81\x41\x90\xc3\x89\xaa\x82\xcc\x92\x83\x94\xa8\x82\xcd\x8e\x52\x82\xcc\x8e\xce\x96\xca"
      "\x82\xc9\x8d\x4c\x82\xaa\x82\xe9\x81\x42";
  std::string style;
  while (style.size() < 1100) style += "p { margin: 0 0 1em; line-height: 1.6 }\n";
  auto page = [&](const std::string& charset, const std::string& article, bool inBody) {
    const std::string meta = "<meta charset=\"" + charset + "\">";
    return "<!DOCTYPE html><html><head><title>Tea</title>"
           "<!-- <meta charset=\"iso-8859-2\"> --><style>" +
           style + "</style>" + (inBody ? "" : meta) + "</head><body>" + (inBody ? meta : "") +
           "<p>" + article + "</p></body></html>";
  };
  const struct {
    const char* name;
    std::string page;
    std::string text;  // what the article reads as
  } cases[] = {
      {"Big5", page("big5", big5, false), "臺灣的高山茶以清香聞名，烏龍茶在霧中慢慢生長。"},
      {"Shift_JIS", page("shift_jis", shiftJIS, false),
       "日本の緑茶は香りが高く、静岡の茶畑は山の斜面に広がる。"},
      {"Big5 declared in the body", page("big5", big5, true),
       *decodedHTMLBody(big5, false, "text/html; charset=windows-1252")},
  };
  for (const auto& c : cases) {
    ASSERT_GT(c.page.find("<meta charset=\"" + std::string(c.name[0] == 'B' ? "big5" : "shift")),
              1024u);
    server->enqueue("/tea", ScriptedResponse::text(c.page).withContentType("text/html"));
    auto loaded = load(server->url("/tea"));
    ASSERT_EQ(loaded.kind, Kind::html) << c.name;
    EXPECT_NE(loaded.text.find("<p>" + c.text + "</p>"), std::string::npos)
        << c.name << ": " << loaded.text.substr(loaded.text.find("<p>"));
  }
}

}  // namespace
}  // namespace ondrel
