/*
 * Checks cutting at the limit and the choice of the summary line, including trimming and the
 * fallback.
 */
#include "assistant/mentions/ComposerText.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

TEST(ComposerTextTest, TextsAreCutAtTheirLimitAndLinesSummarised) {
  EXPECT_EQ(truncateWithEllipsis("twelve chars", 12), "twelve chars");
  // 13 characters against a limit of 12, so the last one gives way to the dots.
  EXPECT_EQ(truncateWithEllipsis("thirteen char", 12), "thirteen cha...");
  EXPECT_EQ(truncateWithEllipsis("Weekly review checklist", 18), "Weekly review chec...");
  // Character 18 is the space before "b", which trimming removes.
  EXPECT_EQ(truncateWithEllipsis("seventeen chars a b", 18),
            "seventeen chars a...");  // space trimmed
  EXPECT_EQ(firstLineSummary("  Hello world, this is long \nsecond line  ", "Selected text"),
            "Hello world,...");
  // Blank lines are skipped.
  EXPECT_EQ(firstLineSummary(" \n\r\n  - item one  ", "x"), "- item one");
  EXPECT_EQ(firstLineSummary("Short\u2028Next", "x"), "Short");
  EXPECT_EQ(firstLineSummary("", "Selected text"), "Selected tex...");  // the fallback is cut too
  EXPECT_EQ(firstLineSummary("   ", "Apple Notes"), "Apple Notes");
}

}  // namespace
}  // namespace ondrel
