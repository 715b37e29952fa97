/*
 * Pins the address policy with a table of URLs and with smaller tests on bare host text. The table
 * goes through platform::URL, so legacy IPv4 spellings arrive already rewritten as dotted quads;
 * the host-text tests call the parsers directly and expect the same spellings to be refused.
 * Further cases cover resolver output, zones and host name validation. Names are judged by
 * spelling, so no test performs a DNS lookup.
 */
#include "web/PublicAddressPolicy.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

struct Case {
  const char* url;
  bool isPublic;
  bool isLocal;  // as an http URL
};

// Every range and spelling the policy judges, as URLs a user or a model could paste.
const Case kCases[] = {
    // IPv4 special-purpose space.
    {"http://0.0.0.0/", false, false},
    {"http://0.1.2.3/", false, false},
    {"http://10.0.0.1/", false, true},
    {"http://100.63.255.255/", true, false},
    {"http://100.64.0.1/", false, false},  // shared address space
    {"http://100.127.255.255/", false, false},
    {"http://127.0.0.1/", false, true},
    {"http://127.255.255.254/", false, true},
    {"http://169.254.169.254/", false, true},
    {"http://172.15.255.255/", true, false},
    {"http://172.16.0.1/", false, true},
    {"http://172.31.255.255/", false, true},
    {"http://192.0.0.8/", false, false},
    {"http://192.0.2.1/", false, false},  // TEST-NET-1
    {"http://192.0.100.1/", false, false},
    {"http://192.1.0.1/", true, false},
    {"http://192.88.99.1/", false, false},  // former 6to4 relay anycast
    {"http://192.168.1.1/", false, true},
    {"http://198.18.0.1/", false, false},  // benchmarking
    {"http://198.19.255.255/", false, false},
    {"http://198.51.100.7/", false, false},  // TEST-NET-2
    {"http://203.0.113.9/", false, false},   // TEST-NET-3
    {"http://203.0.114.9/", true, false},
    {"http://223.255.255.255/", true, false},
    {"http://224.0.0.1/", false, false},  // multicast
    {"http://239.255.255.250/", false, false},
    {"http://240.0.0.1/", false, false},  // reserved
    {"http://255.255.255.255/", false, false},
    {"http://8.8.8.8/", true, false},
    // Legacy IPv4 spellings, read as the resolver would read them.
    {"http://127.1/", false, true},
    {"http://0x7f.0.0.1/", false, true},
    {"http://0x7f000001/", false, true},
    {"http://2130706433/", false, true},
    {"http://017700000001/", false, true},
    {"http://0177.0.0.1/", false, true},
    {"http://10.1/", false, true},
    {"http://0/", false, false},
    {"http://1.2.3.256/", true, false},  // not an address: a name with a dot
    // IPv6.
    {"http://[::1]/", false, true},
    {"http://[::]/", false, false},
    {"http://[fe80::1]/", false, true},
    {"http://[fc00::1]/", false, true},
    {"http://[fd12:3456::1]/", false, true},
    {"http://[::ffff:10.0.0.1]/", false, true},
    {"http://[::ffff:127.0.0.1]/", false, true},
    {"http://[::ffff:8.8.8.8]/", true, false},
    {"http://[::10.0.0.1]/", false, false},  // IPv4-compatible
    {"http://[::8.8.8.8]/", false, false},
    {"http://[64:ff9b::8.8.8.8]/", true, false},  // NAT64 of a public address
    {"http://[64:ff9b::a00:1]/", false, false},   // NAT64 of 10.0.0.1
    {"http://[64:ff9b:1::1]/", false, false},     // local-use NAT64
    {"http://[2001:db8::1]/", false, false},      // documentation
    {"http://[3fff:fff::1]/", false, false},
    {"http://[3fff:1000::1]/", true, false},
    {"http://[2001:1ff::1]/", false, false},  // protocol assignments
    {"http://[2001:200::1]/", true, false},
    {"http://[2002:c000:201::1]/", false, false},  // 6to4
    {"http://[2620:4f:8000::1]/", false, false},
    {"http://[ff02::1]/", false, false},  // multicast
    {"http://[2606:4700::1111]/", true, false},
    // Names.
    {"http://localhost/", false, true},
    {"http://LOCALHOST/", false, true},
    {"http://printer.local/", false, true},
    {"http://app.localhost/", false, true},
    {"http://intranet/", false, false},
    {"http://nas.home.arpa/", true, true},
    {"https://example.com/", true, false},
    {"ftp://example.com/", false, false},
    {"file:///etc/passwd", false, false},
};

TEST(PublicAddressPolicyTest, JudgesEveryRangeAndSpelling) {
  for (const auto& c : kCases) {
    EXPECT_EQ(isPublicWebURL(std::string_view(c.url)), c.isPublic) << c.url;
    auto url = platform::URL::parse(c.url);
    // Has to come before the dereferences below. The row itself must expect false twice, or a URL
    // that unexpectedly fails to parse would go unnoticed.
    if (!url) {  // a URL without a host (file:///…) is neither public nor local
      EXPECT_FALSE(c.isPublic || c.isLocal) << c.url;
      continue;
    }
    EXPECT_EQ(isPublicWebURL(*url), c.isPublic) << c.url;
    // Only plain http can be local, so the https and ftp rows expect false here whatever their
    // host is.
    EXPECT_EQ(isLocalHTTPURL(*url), c.isLocal) << c.url;
  }
}

TEST(PublicAddressPolicyTest, HostTextFormsThatTheResolverAcceptsAreRefused) {
  for (const char* host : {"127.1", "0x7f.0.0.1", "01.2.3.4", "2130706433", "0177.0.0.1"}) {
    EXPECT_FALSE(parseIPv4Literal(host)) << host;
    EXPECT_TRUE(isInetAtonAddress(host)) << host;
    EXPECT_FALSE(isPublicAddress(host)) << host;
  }
  // The parentheses around the braced value keep the preprocessor from splitting it at its commas
  // into extra macro arguments.
  EXPECT_EQ(parseIPv4Literal("1.2.3.4"), (IPv4Octets{1, 2, 3, 4}));
  EXPECT_FALSE(parseIPv4Literal("1.2.3.256"));
  EXPECT_FALSE(isInetAtonAddress("1.2.3.256"));
}

TEST(PublicAddressPolicyTest, ResolvedAddressesAreJudgedOneByOne) {
  EXPECT_TRUE(isPublicAddress("93.184.216.34"));
  EXPECT_TRUE(isPublicAddress("2606:2800:220:1:248:1893:25c8:1946"));
  EXPECT_FALSE(isPublicAddress("fe80::1%eth0"));  // a zone never belongs to a public address
  // The mapped address is unwrapped first, so the 192.168 rule decides.
  EXPECT_FALSE(isPublicAddress("::ffff:192.168.0.1"));
  EXPECT_FALSE(isPublicAddress("not an address"));
}

// In a URL the zone's "%" is written "%25", while parseScopedIPv6Literal takes the bare "%". The
// dereferences rely on these URLs parsing.
TEST(PublicAddressPolicyTest, ScopedLinkLocalAddressesAreLocalOnly) {
  EXPECT_TRUE(isLocalHTTPURL(*platform::URL::parse("http://[fe80::1%25en0]/")));
  // fd00::1 would be local without the zone; with one, only fe80::/10 counts.
  EXPECT_FALSE(isLocalHTTPURL(*platform::URL::parse("http://[fd00::1%25en0]/")));
  EXPECT_FALSE(isPublicWebURL(*platform::URL::parse("http://[fe80::1%25en0]/")));
  // The host is local, but the scheme is not http.
  EXPECT_FALSE(isLocalHTTPURL(*platform::URL::parse("https://localhost/")));
  EXPECT_TRUE(parseScopedIPv6Literal("fe80::1%en0"));
  EXPECT_FALSE(parseScopedIPv6Literal("fe80::1%e n0"));
}

TEST(PublicAddressPolicyTest, HostNamesAreValidatedBeforeUse) {
  EXPECT_EQ(validatedHostName("Example.COM"), "example.com");
  EXPECT_EQ(validatedHostName("bücher.example"), "xn--bcher-kva.example");
  // Literals are returned before the label check, which would refuse the colons.
  EXPECT_EQ(validatedHostName("2001:db8::1"), "2001:db8::1");
  // "a..b" fails for its empty label, "-a.com" for its leading hyphen and "" at the first length
  // test. The others contain a character outside letters, digits, "-" and "_".
  for (const char* bad : {"exa mple.com", "example.com\r\nX-Evil: 1", "a..b", "-a.com", "a@b.com",
                          "a%0d.com", "host:80", ""}) {
    EXPECT_FALSE(validatedHostName(bad)) << bad;
  }
  // A percent-encoded line break in the host never reaches a request.
  auto url = platform::URL::parse("http://example.com%0d%0aX-Evil:1/");
  // Several outcomes are acceptable: the parser may refuse the URL, or at least one of the two
  // checks must refuse the host.
  if (url) EXPECT_FALSE(isPublicWebURL(*url) && validatedHostName(url->hostName()));
}

}  // namespace
}  // namespace ondrel
