/*
 * Runs OptionalByte beside std::optional and expects the same answers. The first test pairs the
 * empty value and each Shade with one another, then repeats the reads for the three states of an
 * optional bool. The second takes one object through assignments and resets, so each step starts
 * from the state the last one left.
 */
#include "platform/OptionalByte.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace ondrel::platform {
namespace {

// The one-byte underlying type is required by OptionalByte's static_assert.
enum class Shade : std::uint8_t { light, dark, dim };

// Every value and the empty one must compare, read and convert as the `std::optional` it replaced
// (a view node's declared styles).
TEST(OptionalByteTest, HoldsEveryValueAndComparesAsTheOptional) {
  const std::vector<std::optional<Shade>> values = {std::nullopt, Shade::light, Shade::dark,
                                                    Shade::dim};
  for (const auto& a : values) {
    const OptionalByte<Shade> held(a);
    EXPECT_EQ(held.has_value(), a.has_value());
    EXPECT_EQ(static_cast<bool>(held), a.has_value());
    EXPECT_EQ(std::optional<Shade>(held), a);
    EXPECT_EQ(held.value_or(Shade::dim), a.value_or(Shade::dim));
    EXPECT_EQ(held == std::nullopt, a == std::nullopt);
    for (const auto& b : values) {
      EXPECT_EQ(held == OptionalByte<Shade>(b), a == b);
      EXPECT_EQ(held == b, a == b);
      // An empty `held` must differ from every bare value, 0 included.
      if (b) EXPECT_EQ(held == *b, a == *b);
    }
  }
  for (const std::optional<bool> a :
       {std::optional<bool>(), std::optional<bool>(false), std::optional<bool>(true)}) {
    const OptionalByte<bool> held(a);
    // Copy initialisation keeps empty apart from false; direct initialisation would go through
    // `operator bool` and give a present false.
    const std::optional<bool> read = held;
    EXPECT_EQ(read, a);
    // The fallback is true so that an empty one and a held false give different results.
    EXPECT_EQ(held.value_or(true), a.value_or(true));
  }
  static_assert(sizeof(OptionalByte<Shade>) == 1);
}

TEST(OptionalByteTest, AssignsAndEmptiesAsTheOptional) {
  OptionalByte<Shade> shade;
  EXPECT_THROW(shade.value(), std::bad_optional_access);
  shade = Shade::light;  // the value 0 is held, not read as empty
  EXPECT_TRUE(shade.has_value());
  EXPECT_EQ(*shade, Shade::light);
  shade = std::optional<Shade>(Shade::dim);
  EXPECT_EQ(shade.value(), Shade::dim);
  shade.reset();
  EXPECT_EQ(shade, std::nullopt);
  shade = Shade::dark;
  shade = std::nullopt;
  EXPECT_FALSE(shade.has_value());
}

}  // namespace
}  // namespace ondrel::platform
