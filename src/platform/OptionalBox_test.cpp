#include "platform/OptionalBox.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ondrel::platform {
namespace {

// A boxed field must read, compare and copy as the `std::optional` it replaced: a record's
// equality and its copies (a chat's messages) depend on it.
TEST(OptionalBoxTest, ComparesAsTheOptionalItHolds) {
  const std::vector<std::optional<std::string>> values = {
      std::nullopt, std::string(), std::string("short"), std::string(300, 'x'),
      std::string(300, 'y')};
  for (const auto& a : values) {
    for (const auto& b : values) {
      const OptionalBox<std::string> boxA = a, boxB = b;
      EXPECT_EQ(boxA == boxB, a == b) << a.value_or("(none)") << " / " << b.value_or("(none)");
      EXPECT_EQ(boxA == b, a == b);
    }
    const OptionalBox<std::string> box = a;
    EXPECT_EQ(box.has_value(), a.has_value());
    EXPECT_EQ(box == std::nullopt, !a);
    EXPECT_EQ(std::optional<std::string>(box), a);
    EXPECT_EQ(box.value_or("fallback"), a.value_or("fallback"));
  }
}

TEST(OptionalBoxTest, ACopyHoldsItsOwnValue) {
  OptionalBox<std::string> original = std::string("answer");
  OptionalBox<std::string> copy = original;
  copy->append(" edited");
  EXPECT_EQ(*original, "answer");
  EXPECT_EQ(*copy, "answer edited");

  copy = original;  // assigned over a value it already holds
  EXPECT_EQ(copy, original);
  OptionalBox<std::string> empty;
  copy = empty;
  EXPECT_FALSE(copy.has_value());
  EXPECT_EQ(*original, "answer");

  original = std::nullopt;
  EXPECT_FALSE(original);
  original.emplace(3, 'z');
  EXPECT_EQ(original, "zzz");
  original = std::optional<std::string>("set again");
  EXPECT_EQ(original, "set again");
  original = std::optional<std::string>();
  EXPECT_THROW(original.value(), std::bad_optional_access);
}

}  // namespace
}  // namespace ondrel::platform
