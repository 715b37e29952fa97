#include "platform/ShortText.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ondrel::platform {
namespace {

// Short, at the inline limit, just past it and long: each reads, compares, copies and moves as
// the string it holds, and a copy holds its own characters.
TEST(ShortTextTest, ReadsCopiesAndMovesAsTheStringItHolds) {
  const std::vector<std::string> values{
      "", "5C8E5F5A-1B2C-4D3E-8F90-ABCDEF012345", std::string(ShortText::kInlineCapacity, 'a'),
      std::string(ShortText::kInlineCapacity + 1, 'b'), std::string(300, 'c')};
  for (const std::string& value : values) {
    SCOPED_TRACE(value.size());
    ShortText text = value;
    EXPECT_EQ(text.view(), value);
    EXPECT_EQ(text, value);
    EXPECT_EQ(text.str(), value);
    EXPECT_STREQ(text.c_str(), value.c_str());
    EXPECT_EQ(text.size(), value.size());
    EXPECT_EQ(text.empty(), value.empty());
    ShortText copy = text;
    copy = value + "!";
    EXPECT_EQ(text, value) << "a copy holds its own characters";
    EXPECT_EQ(copy, value + "!");
    ShortText moved = std::move(copy);
    EXPECT_EQ(moved, value + "!");
    EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from text is empty
    // Every change of length across the limit, including from its own characters.
    for (const std::string& other : values) {
      ShortText changed = text;
      changed = other;
      EXPECT_EQ(changed, other);
      changed = changed.view().substr(changed.size() / 2);
      EXPECT_EQ(changed, other.substr(other.size() / 2));
    }
    EXPECT_LT(text, ShortText(value + "a"));
    EXPECT_EQ(std::hash<ShortText>{}(text), std::hash<std::string_view>{}(value));
  }
}

}  // namespace
}  // namespace ondrel::platform
