/*
 * Pins down how URL normalizes, splits, edits, compares and resolves addresses, using literal
 * inputs and no network. Results known to parse are dereferenced directly; where a failed parse
 * should be reported, an assertion stops the test before the empty optional is read.
 */
#include "platform/URL.h"

#include <gtest/gtest.h>

namespace ondrel::platform {
namespace {

TEST(URLTest, ParsesTheParts) {
  auto url = URL::parse("HTTPS://user@Example.COM:8443/a/../b%20c?x=1&y=%C3%A9#top");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->user(), "user");
  EXPECT_EQ(url->host(), "Example.COM");
  EXPECT_EQ(url->port(), 8443);
  // The dot segment is resolved ("/a/../b" becomes "/b") while the escape stays encoded.
  EXPECT_EQ(url->path(), "/b%20c");
  EXPECT_EQ(url->query(), "x=1&y=%C3%A9");
  EXPECT_EQ(url->fragment(), "top");
  // The host keeps its capitals in host() but loses them in the origin.
  EXPECT_EQ(url->origin(), "https://example.com:8443");
  auto items = url->queryItems();
  ASSERT_TRUE(items);
  EXPECT_EQ(*items, (std::vector<URLQueryItem>{{"x", "1"}, {"y", "\xC3\xA9"}}));

  auto bare = URL::parse("http://[::1]");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->host(), "[::1]");
  EXPECT_EQ(bare->path(), "/");
  EXPECT_EQ(bare->port(), std::nullopt);
  EXPECT_EQ(bare->effectivePort(), 80);
  // What follows "//" is the host even for an app's own scheme, and its case is kept.
  EXPECT_EQ(URL::parse("applenotes://showNote?identifier=A")->host(), "showNote");
}

TEST(URLTest, HostNameZoneAndChangedCopies) {
  // "%25" is the escaped percent sign that separates the address from its zone.
  auto scoped = *URL::parse("http://[FE80::1%25en0]:8080/dir/File.TAR.GZ?a=1#f");
  EXPECT_EQ(scoped.hostName(), "FE80::1");
  EXPECT_EQ(scoped.zoneID(), "en0");
  EXPECT_EQ(scoped.pathExtension(), "gz");
  EXPECT_EQ(URL::parse("https://ex%41mple.com/.hidden")->hostName(), "exAmple.com");
  EXPECT_EQ(URL::parse("https://example.com/.hidden")->pathExtension(), "");

  auto url = *URL::parse("https://example.com/a/?x=1#top");
  EXPECT_EQ(url.withoutFragment()->string(), "https://example.com/a/?x=1");
  EXPECT_EQ(url.withQuery(std::nullopt)->string(), "https://example.com/a/#top");
  // Each step reparses the previous result, and the query and fragment must survive all three.
  EXPECT_EQ(url.withPath("/b")->withHost("other.example")->withScheme("http")->string(),
            "http://other.example/b?x=1#top");
  EXPECT_EQ(url.appendingQueryItem("q", "two words&more")->query(), "x=1&q=two+words%26more");
  EXPECT_FALSE(url.withHost(""));
}

TEST(URLTest, RefusesWhatIsNotAnAbsoluteURL) {
  using namespace std::string_view_literals;
  for (std::string_view text :
       {""sv, "example.com/a"sv, "/relative"sv, "https://exa mple.com/"sv, "https://host/a b"sv,
        "https://"sv, "http://host/\x01"sv, "http://a\0b"sv}) {
    EXPECT_FALSE(URL::parse(text)) << text;
  }
}

TEST(URLTest, OriginsCompareSchemeHostAndEffectivePort) {
  auto a = *URL::parse("https://API.example.com/v1");
  // An unwritten https port and a written 443 give the same origin.
  EXPECT_TRUE(a.isSameOrigin(*URL::parse("https://api.example.com:443/other")));
  EXPECT_FALSE(a.isSameOrigin(*URL::parse("http://api.example.com/v1")));
  EXPECT_FALSE(a.isSameOrigin(*URL::parse("https://api.example.com:8443/v1")));
  EXPECT_FALSE(a.isSameOrigin(*URL::parse("https://evil.example.com/v1")));
}

TEST(URLTest, ResolvesReferencesAsALocationHeaderIs) {
  // The base has a last segment and a query so that "c" must replace "b" and drop "?q=1".
  auto base = *URL::parse("https://host.example/a/b?q=1");
  struct Case {
    std::string_view reference;
    std::string expected;
  };
  const Case cases[] = {
      {"/next?x=1", "https://host.example/next?x=1"},
      {"c", "https://host.example/a/c"},
      {"../d", "https://host.example/d"},
      {"//other.example/e", "https://other.example/e"},
      {"http://plain.example/", "http://plain.example/"},
      {"/with space", "https://host.example/with%20space"},
  };
  for (const auto& c : cases) {
    auto resolved = base.resolved(c.reference);
    ASSERT_TRUE(resolved) << c.reference;
    EXPECT_EQ(resolved->string(), c.expected);
  }
}

}  // namespace
}  // namespace ondrel::platform
