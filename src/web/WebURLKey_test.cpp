#include "web/WebURLKey.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

TEST(WebURLKeyTest, Normalization) {
  struct Case {
    const char* in;
    const char* key;
  };
  const Case cases[] = {
      {"  HTTPS://Example.COM/Docs/Page/?utm_source=x&id=7#top \n",
       "https://example.com/Docs/Page?id=7"},
      {"https://example.com/", "https://example.com/"},
      {"https://example.com", "https://example.com"},
      {"https://example.com//", "https://example.com/"},
      {"https://example.com/a?utm_medium=1&FBCLID=2&GClid=3", "https://example.com/a"},
      {"https://example.com/a?", "https://example.com/a"},
      {"https://example.com/a?utm=1&xutm_a=2", "https://example.com/a?utm=1&xutm_a=2"},
      {"https://user:Pass@Example.com:8080/a", "https://user:Pass@example.com:8080/a"},
      {"  not a url ", "  not a url "},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizedWebURLKey(c.in), c.key) << c.in;
  EXPECT_NE(normalizedWebURLKey("https://example.com"),
            normalizedWebURLKey("https://example.com/"));
}

}  // namespace
}  // namespace ondrel
