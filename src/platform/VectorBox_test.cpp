#include "platform/VectorBox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ondrel::platform {
namespace {

// A boxed list must read, compare and copy as the `std::vector` it replaced: a record's equality
// and its copies (a chat's messages) depend on it, whether the box was ever filled or not.
TEST(VectorBoxTest, ComparesAndCopiesAsTheVectorItHolds) {
  const std::vector<std::vector<std::string>> values = {
      {}, {""}, {"one"}, {"one", "two"}, {"two", "one"}, {std::string(300, 'x')}};
  for (const auto& a : values) {
    for (const auto& b : values) {
      const VectorBox<std::string> boxA = a, boxB = b;
      EXPECT_EQ(boxA == boxB, a == b);
      EXPECT_EQ(boxA == b, a == b);
    }
    VectorBox<std::string> box = a;
    EXPECT_EQ(box.items(), a);
    EXPECT_EQ(box.size(), a.size());
    EXPECT_EQ(box.empty(), a.empty());
    EXPECT_EQ(std::vector<std::string>(box.begin(), box.end()), a);
    VectorBox<std::string> copy = box;
    copy.push_back("added");
    EXPECT_EQ(box.items(), a);
    EXPECT_EQ(copy.size(), a.size() + 1);
    copy = box;
    EXPECT_EQ(copy, box);
  }
}

// An empty box holds no vector: every edit must work on it as on an empty vector, and a box
// emptied again equals one never filled.
TEST(VectorBoxTest, EditsWorkOnABoxThatHoldsNothing) {
  VectorBox<int> box;
  for (int& value : box) value = 1;  // an empty range
  EXPECT_EQ(box.erase(box.begin(), box.end()), box.end());
  EXPECT_EQ(erase_if(box, [](int) { return true; }), 0u);
  box.insert(box.end(), 3);
  box.insert(box.begin(), 1);
  box.insert(box.begin() + 1, 2);
  EXPECT_EQ(box, std::vector<int>({1, 2, 3}));
  EXPECT_EQ(erase_if(box, [](int value) { return value % 2 == 1; }), 2u);
  EXPECT_EQ(box, std::vector<int>({2}));
  box.erase(box.begin());
  EXPECT_TRUE(box.empty());
  EXPECT_EQ(box, VectorBox<int>());
  box.emplace_back(7);
  box.clear();
  EXPECT_EQ(box.data(), nullptr);
  VectorBox<int> moved = std::move(box = {4, 5});
  EXPECT_EQ(moved, std::vector<int>({4, 5}));
}

}  // namespace
}  // namespace ondrel::platform
