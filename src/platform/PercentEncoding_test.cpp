/*
 * Checks the encoders, percentDecoded and the query splitter against literal results, then feeds
 * encoder output back through the decoder. A decoder must be told which encoder made its text,
 * because "+" means a space only in form bodies.
 */
#include "platform/PercentEncoding.h"

#include <gtest/gtest.h>

namespace ondrel::platform {
namespace {

TEST(PercentEncodingTest, EncodesAllButUnreservedAndTheAllowedBytes) {
  // The last two bytes are one UTF-8 character; each is escaped by itself, giving "%C3%A9".
  EXPECT_EQ(percentEncoded("aZ09-._~ /?&=+\xC3\xA9"), "aZ09-._~%20%2F%3F%26%3D%2B%C3%A9");
  EXPECT_EQ(percentEncoded("a/b?c&d=e+f", kQueryItemAllowed), "a/b?c%26d%3De%2Bf");
  EXPECT_EQ(formURLEncoded("a b&c=d~\xC3\xA9"), "a+b%26c%3Dd~%C3%A9");
  // A path keeps its separators and sub-delimiters; a segment encodes "/" to stay one segment.
  EXPECT_EQ(percentEncoded("@cf/m:v1 x?#", kURLPathAllowed), "@cf/m:v1%20x%3F%23");
  EXPECT_EQ(percentEncoded("a/b c", kURLPathSegmentAllowed), "a%2Fb%20c");
}

TEST(PercentEncodingTest, DecodingRoundTripsAndRefusesBrokenEscapes) {
  const std::string text = "x y/\xC3\xA9%+&=";
  EXPECT_EQ(percentDecoded(percentEncoded(text)), text);
  EXPECT_EQ(percentDecoded(formURLEncoded(text), true), text);
  EXPECT_EQ(percentDecoded("a+b"), "a+b");
  EXPECT_EQ(percentDecoded("%41%4a%4A"), "AJJ");
  // A lone "%", one digit at the end, the same after other text, then a non-hex character in the
  // first and in the second place.
  for (std::string_view broken : {"%", "%4", "a%4", "%G1", "%1G"}) {
    EXPECT_EQ(percentDecoded(broken), std::nullopt) << broken;
  }
}

TEST(PercentEncodingTest, QueryItemsSplitAndDecode) {
  auto items = decodedQueryItems("code=a%2Fb&flag&empty=&state=s%20t");
  ASSERT_TRUE(items);
  // "flag" has no "=", so its value is nullopt, while "empty=" holds an empty string.
  EXPECT_EQ(*items, (std::vector<URLQueryItem>{
                        {"code", "a/b"}, {"flag", std::nullopt}, {"empty", ""}, {"state", "s t"}}));
  EXPECT_EQ(firstQueryItem(*items, "state")->value, "s t");
  EXPECT_EQ(firstQueryItem(*items, "missing"), nullptr);
  EXPECT_TRUE(decodedQueryItems("")->empty());
  EXPECT_EQ(decodedQueryItems("a=%zz"), std::nullopt);
}

}  // namespace
}  // namespace ondrel::platform
