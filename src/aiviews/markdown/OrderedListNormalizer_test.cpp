#include "aiviews/markdown/OrderedListNormalizer.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

TEST(OrderedListNormalizerTest, NestsBulletsUnderTheNumberedItemBeforeThem) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"1. Step\n- detail", "1. Step\n   - detail"},
      {"1) Step\n* a\n+ b", "1) Step\n   * a\n   + b"},
      // Nested content starts at the item's content column, so two-digit items nest too.
      {"10. Step\n- detail", "10. Step\n    - detail"},
      {"9. Nine\n- a\n10. Ten\n- b", "9. Nine\n   - a\n10. Ten\n    - b"},
      {"1.  Wide\n- a", "1.  Wide\n    - a"},
      {"1.\tStep\n- a", "1.\tStep\n    - a"},
      {"\u0661. Step\n- a", "\u0661. Step\n   - a"},
      {"1. Step\n\n- a", "1. Step\n\n   - a"},
      {"1. Step\n  more\n\tmore\n- a", "1. Step\n  more\n\tmore\n   - a"},
      {"1. Step\nText\n- a", "1. Step\nText\n- a"},
      {"- a\n1. Step", "- a\n1. Step"},
      // "-x" is text at the margin, so it ends the nesting; "-  z" is a bullet line.
      {"1. Step\n   - x\n\t- y\n-x\n-  z", "1. Step\n   - x\n\t- y\n-x\n-  z"},
      {"1. Step\n-  z", "1. Step\n   -  z"},
      {"1.Step\n1.\n 1. Step\n- a", "1.Step\n1.\n 1. Step\n- a"},
      {"1. Step\n```\n- in code\n```\n- after", "1. Step\n```\n- in code\n```\n   - after"},
      {"1. Step\n~~~\n```\n- in code\n~~~\n- after",
       "1. Step\n~~~\n```\n- in code\n~~~\n   - after"},
      {"1. Step\n````\n```\n- in\n````  \n- after", "1. Step\n````\n```\n- in\n````  \n   - after"},
      {"1. Step\n- a\n", "1. Step\n   - a\n"},
      {"1. Step\r\n- a", "1. Step\r\n- a"},
      // A task list stays a list of its own, as it streams, and ends the nesting.
      {"1. Step\n2. Step\n\n- [ ] Buy\n- [x] Call", "1. Step\n2. Step\n\n- [ ] Buy\n- [x] Call"},
      {"1. Step\n- [X] Done\n- a", "1. Step\n- [X] Done\n- a"},
      {"1. Step\n- [ ]", "1. Step\n- [ ]"},
      {"1. Step\n- [y] a\n- [ ]x", "1. Step\n   - [y] a\n   - [ ]x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(nestBulletsUnderOrderedItems(c.input), c.expected);
  }
}

TEST(OrderedListNormalizerTest, MarkerLinesNeedNumberPunctuationAndWhiteSpace) {
  EXPECT_TRUE(isOrderedListMarkerLine("1. Step"));
  EXPECT_TRUE(isOrderedListMarkerLine("12) Step"));
  EXPECT_TRUE(isOrderedListMarkerLine("\u0663.\u00A0x"));
  EXPECT_FALSE(isOrderedListMarkerLine(""));
  EXPECT_FALSE(isOrderedListMarkerLine("1.Step"));
  EXPECT_FALSE(isOrderedListMarkerLine("1."));
  EXPECT_FALSE(isOrderedListMarkerLine(" 1. Step"));
  EXPECT_FALSE(isOrderedListMarkerLine("a. Step"));
}

}  // namespace
}  // namespace ondrel
