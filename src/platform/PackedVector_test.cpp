#include "platform/PackedVector.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ondrel::platform {
namespace {

std::vector<std::string> asVector(const PackedVector<std::string>& list) {
  return {list.begin(), list.end()};
}

// The list must read, grow, copy and compare as the `std::vector` it replaced (a view node's
// decorations), from empty through every growth of its block.
TEST(PackedVectorTest, GrowsCopiesAndComparesAsAVector) {
  std::vector<std::string> expected;
  PackedVector<std::string> list;
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.begin(), list.end());
  for (int i = 0; i < 9; ++i) {
    const std::string item = i == 4 ? std::string(300, 'x') : std::to_string(i);
    expected.push_back(item);
    list.push_back(item);
    ASSERT_EQ(asVector(list), expected);
    EXPECT_EQ(list.size(), expected.size());
    EXPECT_EQ(list.back(), expected.back());
    EXPECT_EQ(list.at(0), expected.front());
    EXPECT_EQ(std::vector<std::string>(list.rbegin(), list.rend()),
              std::vector<std::string>(expected.rbegin(), expected.rend()));
    PackedVector<std::string> copy = list;
    EXPECT_EQ(copy, list);
    copy.push_back("more");
    EXPECT_FALSE(copy == list);
    copy = list;
    EXPECT_EQ(asVector(copy), expected);
  }
  EXPECT_THROW(list.at(list.size()), std::out_of_range);
  PackedVector<std::string> moved = std::move(list);
  EXPECT_EQ(asVector(moved), expected);
  EXPECT_TRUE(list.empty());  // NOLINT: a moved-from list is empty
  moved.clear();
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(moved, PackedVector<std::string>());
}

// An element added from the list itself while it grows (its block moves) is the value it had.
TEST(PackedVectorTest, AddsAnElementOfItsOwnWhileGrowing) {
  PackedVector<std::string> list;
  list.push_back(std::string(40, 'a'));
  for (int i = 0; i < 5; ++i) list.push_back(list.front());
  EXPECT_EQ(asVector(list), std::vector<std::string>(6, std::string(40, 'a')));
}

// Every element is destroyed once: by `clear`, by an assignment over it and at the end.
TEST(PackedVectorTest, DropsEveryElementOnce) {
  auto held = std::make_shared<int>(0);
  {
    PackedVector<std::shared_ptr<int>> list;
    for (int i = 0; i < 5; ++i) list.push_back(held);
    EXPECT_EQ(held.use_count(), 6);
    PackedVector<std::shared_ptr<int>> other;
    other.push_back(held);
    other = list;
    EXPECT_EQ(held.use_count(), 11);
    list.clear();
    EXPECT_EQ(held.use_count(), 6);
  }
  EXPECT_EQ(held.use_count(), 1);
}

}  // namespace
}  // namespace ondrel::platform
