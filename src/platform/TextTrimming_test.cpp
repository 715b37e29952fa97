/*
 * Checks trimming through a table of UTF-8 texts, then the blank, lower-casing and deduplicating
 * helpers by single examples.
 */
#include "platform/TextTrimming.h"

#include <gtest/gtest.h>

namespace ondrel::platform {
namespace {

TEST(TextTrimmingTest, TrimsUnicodeWhiteSpaceAndLineBreaksOnly) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {" \t\r\n a b \n", "a b"},
      {"\xC2\xA0\xE2\x80\x83x\xE3\x80\x80", "x"},  // NBSP, em space, ideographic space
      {"\xC2\x85\xE2\x80\xA8x\xE2\x80\xA9", "x"},  // NEL, line and paragraph separator
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero-width space is no space
      {"\xFF x \xFF", "\xFF x \xFF"},                              // ill-formed bytes are kept
      {"   ", ""},
  };
  // Streams the input so that a failure shows which case it was.
  for (const auto& c : cases) EXPECT_EQ(trimmed(c.text), c.expected) << c.text;
  EXPECT_TRUE(isBlank(" \n\xE2\x80\x83"));
  EXPECT_FALSE(isBlank(" x "));
  EXPECT_EQ(normalizedToken("  HiGH \n"), "high");
  // The bytes after the underscore, one valid sequence and one ill-formed byte, must come through
  // unchanged.
  EXPECT_EQ(lowercasedASCII("MiXeD-09_\xC3\x84\xFF"), "mixed-09_\xC3\x84\xFF");
  EXPECT_EQ(lowercasedASCII('Q'), 'q');
  // '@' is 0x40, just below 'A', so it checks the lower edge of the range.
  EXPECT_EQ(lowercasedASCII('@'), '@');
  EXPECT_EQ(lowercasedASCII('\xC3'), '\xC3');
  EXPECT_EQ(uniqueNonBlankStrings({" a", "a ", "", "b", " "}),
            (std::vector<std::string>{" a", "b"}));
}

}  // namespace
}  // namespace ondrel::platform
