#include "platform/OptionalDouble.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace ondrel::platform {
namespace {

// A view node's sizes and spacings moved from `std::optional<double>` to this: the layout reads,
// compares and copies them as before only if every double reads back bit for bit (NaNs made by
// arithmetic and signed zeros included) and equality is the optional's.
TEST(OptionalDoubleTest, HoldsEveryDoubleAndComparesAsTheOptional) {
  volatile double zero = 0;
  const double madeNaN = zero / zero;
  const std::vector<std::optional<double>> values = {
      std::nullopt,
      0.0,
      -0.0,
      1.5,
      -320,
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::max(),
      std::numeric_limits<double>::denorm_min(),
      std::numeric_limits<double>::quiet_NaN(),
      madeNaN,
      std::bit_cast<double>(std::uint64_t{0x7ff8'0000'0000'0001}),
  };
  for (const auto& a : values) {
    const OptionalDouble held(a);
    EXPECT_EQ(held.has_value(), a.has_value());
    EXPECT_EQ(held == std::nullopt, !a);
    if (a) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*held), std::bit_cast<std::uint64_t>(*a));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(held.value()), std::bit_cast<std::uint64_t>(*a));
      EXPECT_EQ(held == *a, a == *a);
    } else {
      EXPECT_THROW(held.value(), std::bad_optional_access);
    }
    EXPECT_EQ(std::bit_cast<std::uint64_t>(held.value_or(7)),
              std::bit_cast<std::uint64_t>(a.value_or(7)));
    const std::optional<double> back = held;
    EXPECT_EQ(back.has_value(), a.has_value());
    for (const auto& b : values) EXPECT_EQ(held == OptionalDouble(b), a == b);
  }
}

TEST(OptionalDoubleTest, AssignsAndEmptiesAsTheOptional) {
  OptionalDouble size;
  EXPECT_FALSE(size);
  size = 12;
  EXPECT_EQ(size, 12.0);
  size = std::optional<double>();
  EXPECT_FALSE(size.has_value());
  size = std::optional<double>(-0.5);
  EXPECT_EQ(size.value_or(3), -0.5);
  size = std::nullopt;
  EXPECT_EQ(size.value_or(3), 3);
  size = 4;
  size.reset();
  EXPECT_EQ(size, OptionalDouble());
  // A choice between it and a `std::optional` has one way to go.
  const std::optional<double> proposed = 80;
  const std::optional<double> chosen = size ? size : proposed;
  EXPECT_EQ(chosen, 80);
  static_assert(sizeof(OptionalDouble) == sizeof(double));
}

}  // namespace
}  // namespace ondrel::platform
