#include "platform/StringBox.h"

#include <gtest/gtest.h>

#include <string>

namespace ondrel::platform {
namespace {

// A boxed field reads, compares and copies as the string it replaced; the empty string is the
// unset box (no room held).
TEST(StringBoxTest, ReadsAndCopiesAsTheStringItHolds) {
  for (const std::string value : {std::string(), std::string("Send"), std::string(300, 'x')}) {
    StringBox box = value;
    EXPECT_EQ(box.str(), value);
    EXPECT_EQ(box, value);
    EXPECT_EQ(box.empty(), value.empty());
    EXPECT_EQ(box.size(), value.size());
    StringBox copy = box;
    copy = value + "!";
    EXPECT_EQ(box, value) << "a copy holds its own string";
    EXPECT_EQ(copy, value + "!");
    copy = std::string();
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(copy, StringBox());
  }
}

}  // namespace
}  // namespace ondrel::platform
