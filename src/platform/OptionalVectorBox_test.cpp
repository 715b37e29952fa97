#include "platform/OptionalVectorBox.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ondrel::platform {
namespace {

using Items = std::optional<std::vector<std::string>>;

OptionalVectorBox<std::string> boxOf(const Items& items) {
  if (!items) return std::nullopt;
  return *items;
}

// A box must read, compare and copy as the optional list it replaced: a sent question's equality
// and its history record tell an absent list from an empty one.
TEST(OptionalVectorBoxTest, ComparesAndCopiesAsTheOptionalListItHolds) {
  const std::vector<Items> values = {
      std::nullopt, std::vector<std::string>{}, std::vector<std::string>{"one"},
      std::vector<std::string>{"one", "two"}, std::vector<std::string>{std::string(300, 'x')}};
  for (const auto& a : values) {
    for (const auto& b : values) EXPECT_EQ(boxOf(a) == boxOf(b), a == b);
    const OptionalVectorBox<std::string> box = boxOf(a);
    EXPECT_EQ(box.has_value(), a.has_value());
    EXPECT_EQ(box == std::nullopt, !a);
    if (a) EXPECT_EQ(*box, *a);
    OptionalVectorBox<std::string> copy = box;
    EXPECT_TRUE(copy == box);
    if (copy) copy->push_back("added");
    EXPECT_EQ(box.has_value() ? std::optional(*box) : std::nullopt, a);
    copy = box;
    EXPECT_TRUE(copy == box);
    OptionalVectorBox<std::string> moved = std::move(copy);
    EXPECT_TRUE(moved == box);
    EXPECT_FALSE(copy);
  }
}

// Present and empty boxes share one empty list: filling one through `->` or `*` must leave the
// others empty.
TEST(OptionalVectorBoxTest, FillingAnEmptyOneLeavesTheOthersEmpty) {
  OptionalVectorBox<int> a, b = std::vector<int>{};
  a.emplace();
  a->push_back(1);
  (*b).push_back(2);
  OptionalVectorBox<int> c;
  c.emplace();
  EXPECT_EQ(*a, std::vector<int>({1}));
  EXPECT_EQ(*b, std::vector<int>({2}));
  EXPECT_TRUE(c && c->empty());
  EXPECT_TRUE(c == OptionalVectorBox<int>(std::vector<int>{}));
  a = std::nullopt;
  EXPECT_FALSE(a);
  EXPECT_FALSE(a == c);
}

}  // namespace
}  // namespace ondrel::platform
