/*
 * Checks the resolver with numeric literals, with localhost and with an empty host, comparing the
 * returned addresses or the error code.
 */
#include "platform/internal/NameResolver.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ondrel::platform {
namespace {

TEST(NameResolverTest, NumericHostsResolveToThemselves) {
  struct Case {
    const char* host;
    ResolvedAddress expected;
  };
  for (const auto& c :
       {Case{"127.0.0.1", {AddressFamily::ipv4, "127.0.0.1"}},
        Case{"::1", {AddressFamily::ipv6, "::1"}}, Case{"[::1]", {AddressFamily::ipv6, "::1"}}}) {
    SCOPED_TRACE(c.host);
    auto resolved = NameResolver::resolve(c.host);
    // Stops the test on failure, since dereferencing an expected without a value is undefined.
    ASSERT_TRUE(resolved.has_value()) << resolved.error().message;
    EXPECT_EQ(*resolved, std::vector<ResolvedAddress>{c.expected});
  }
}

TEST(NameResolverTest, LocalhostResolvesToLoopbackWithoutRepeats) {
  auto resolved = NameResolver::resolve("localhost");
  ASSERT_TRUE(resolved.has_value()) << resolved.error().message;
  // Only the IPv4 loopback is required, because whether localhost also gives ::1 depends on the
  // machine.
  EXPECT_NE(std::find(resolved->begin(), resolved->end(),
                      ResolvedAddress{AddressFamily::ipv4, "127.0.0.1"}),
            resolved->end());
  // Counts each address over the whole list, so repeats that are not neighbours fail too.
  for (std::size_t i = 0; i < resolved->size(); ++i) {
    EXPECT_EQ(std::count(resolved->begin(), resolved->end(), (*resolved)[i]), 1);
  }
}

TEST(NameResolverTest, EmptyHostIsNotFound) {
  auto resolved = NameResolver::resolve("");
  ASSERT_FALSE(resolved.has_value());
  EXPECT_EQ(resolved.error().code, URLErrorCode::cannotFindHost);
}

}  // namespace
}  // namespace ondrel::platform
