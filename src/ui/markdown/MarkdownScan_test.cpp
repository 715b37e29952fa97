#include "ui/markdown/internal/MarkdownScan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ondrel::ui::markdown {
namespace {

// The outline without its lengths: what the scan must always get right.
bool sameShape(const BlockOutline& a, const BlockOutline& b) {
  if (a.kind != b.kind || a.level != b.level || a.tight != b.tight ||
      a.children.size() != b.children.size())
    return false;
  if (a.kind == BlockKind::table && a.length != b.length) return false;  // its rows
  for (std::size_t i = 0; i < a.children.size(); ++i)
    if (!sameShape(a.children[i], b.children[i])) return false;
  return true;
}
bool sameShape(const std::vector<BlockOutline>& a, const std::vector<BlockOutline>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!sameShape(a[i], b[i])) return false;
  return true;
}

// The outlines as text, for a failure's message.
std::string describe(const std::vector<BlockOutline>& outlines) {
  std::string text;
  for (const BlockOutline& block : outlines) {
    text += "(" + std::to_string(static_cast<int>(block.kind)) + " " + std::to_string(block.level) +
            (block.tight ? "" : " loose") + " " + std::to_string(block.length);
    if (!block.children.empty()) text += " " + describe(block.children);
    text += ")";
  }
  return text;
}

// What answers hold is read from the lines, as the parser outlines it, lengths included; a
// stretch too costly to parse is outlined as the plain text it is shown as.
TEST(MarkdownScanTest, AnswersAreOutlinedFromTheirLinesAsTheParserOutlinesThem) {
  std::string costly = "# Start\n\n";
  while (costly.size() < 20'000) costly += "*a [b](c) _d_ \nline ";
  costly += "\n\nAfter *that*.\n";
  const std::string texts[] = {
      costly,
      ("## Section 1\n\nThis part explains *why* the **result** holds, with `inline code`, a "
       "[link](https://example.com/1) and $x^2 + y^2$.\n\n- first point\n- second point, longer\n"
       "- third\n\n| Name | Value | Note |\n|:-----|------:|------|\n| alpha | 1 | first |\n"
       "| beta | 22 | second |\n\n```cpp\nint main() {\n  return 0;\n}\n```\n\n"),
      ("# Plan ##\n\n1. one\n2. two\n   - nested *a*\n   - nested b\n3. three\n\n***\n\n"
       "Text with \\*escaped\\* stars, a <https://example.com> link, &amp; an image ![alt](p.png "
       "\"t\").\nA second line  \nafter a hard break.\n"),
      ("- loose one\n\n- loose two\n\n1) other kind\n1) of list\n\n- [ ] a task\n- [x] done "
       "~~not~~\n"),
      "> quoted *text*\n> - listed in it\n>\n> ```\n> code\n> ```\n\nAfter.\n",
      ("Para line\n- list interrupts\n\nPara\n2. no interrupt\n# Heading after\n```\nfence\n```\n"
       "> quote\n\n| a | b |\n|---|---|\nrow without pipes\n## ends the table\n\n- - -\n"),
      "- item\n\n  its second paragraph\n- next\n\n```\nunclosed fence\n\nstill code",
      "- a\n  - b\n\n  - c\n- d\n\n* star list\n+ plus list\n\n$$\nx = 1\n$$\n\nEnd $y$ $$z$$.",
  };
  for (const std::string& text : texts) {
    std::optional<std::vector<BlockOutline>> scanned = scanOutlines(text);
    ASSERT_TRUE(scanned.has_value()) << text;
    EXPECT_EQ(*scanned, outline(text)) << text;
  }
}

// What the scan cannot be sure of it leaves to the parser.
TEST(MarkdownScanTest, WhatALineScanCannotBeSureOfIsLeftToTheParser) {
  const char* texts[] = {
      "Title\n=====\n",      "Title\n---\n",
      "    indented code\n", "<div>\nhtml\n</div>\n",
      "- \titem\n",          "> quote\nlazy line\n",
      "-\n  empty item\n",   "Para one\nPara two\n| a | b |\n|---|---|\n",
      "| a | b |\n|---|\n",  "- ```\n  code\nlazy\n",
      "line\r\nwith CR\n",
  };
  for (const char* text : texts) EXPECT_FALSE(scanOutlines(text).has_value()) << text;
}

// Texts put together from lines of every kind: wherever the scan gives outlines, they are of the
// blocks the parser finds, with their kinds, levels, tightness and children.
TEST(MarkdownScanTest, TextsOfMixedLinesAreOutlinedAsTheParserFindsTheirBlocks) {
  const std::vector<std::string> vocabulary = {
      "",
      "",
      "Plain *text* line",
      "more text",
      "# Heading",
      "### Three #",
      "- item",
      "- item two",
      "* star item",
      "+ plus item",
      "1. one",
      "2. two",
      "1) paren",
      "  - nested",
      "    deeper",
      "  continued",
      "> quote",
      "> - quoted item",
      ">",
      "```",
      "~~~",
      "code line",
      "---",
      "***",
      "- - -",
      "| a | b |",
      "|---|---|",
      "a | b",
      "--|--",
      "===",
      "- [ ] task",
      "  ```",
      "   1. indented",
      "10. ten",
      "-",
      "$$",
      "x = 1",
      "   > q",
      "  > - q",
      " - one",
      "   - three",
      "      six",
      "1. a\n   b",
      "> > deep",
      "- > qi",
      "- # hi",
      "- ```",
      "|x|",
      "a|b|c",
      "- | -",
      "[x](y)",
      "  ",
      "\\[a\\]",
      "`code` and [l](u)",
      "* * *",
  };
  std::uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  int scanned = 0;
  for (int round = 0; round < 6000; ++round) {
    std::string text;
    const std::uint32_t lines = 1 + next() % 16;
    for (std::uint32_t i = 0; i < lines; ++i) text += vocabulary[next() % vocabulary.size()] + "\n";
    std::optional<std::vector<BlockOutline>> outlines = scanOutlines(text);
    if (!outlines) continue;
    ++scanned;
    ASSERT_TRUE(sameShape(*outlines, outline(text)))
        << text << "\nscanned: " << describe(*outlines) << "\nparsed:  " << describe(outline(text));
  }
  EXPECT_GT(scanned, 2000);  // most of them are read, not left to the parser
}

}  // namespace
}  // namespace ondrel::ui::markdown
