/*
 * Checks one refresh request field by field, from URL and headers to the encoded body.
 */
#include "ai/core/credentials/OAuthTokenRequest.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

TEST(OAuthTokenRequestTest, ATokenRequestIsAFormPostWhoseParametersWinAndThatStaysOnItsOrigin) {
  auto request = makeOAuthTokenRequest("https://auth.test/oauth/token", "client", "refresh_token",
                                       {{"refresh_token", "r 1"}, {"client_id", "other"}});
  EXPECT_EQ(request.url, "https://auth.test/oauth/token");
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.headers.value("Content-Type"), "application/x-www-form-urlencoded");
  // The passed client_id "other" replaced "client", the fields came out in name order, and the
  // blank in "r 1" became "+".
  EXPECT_EQ(request.body, "client_id=other&grant_type=refresh_token&refresh_token=r+1");
  EXPECT_EQ(request.idleTimeoutSeconds, 60);
  EXPECT_TRUE(request.sameOriginRedirectsOnly);
}

}  // namespace
}  // namespace ondrel
