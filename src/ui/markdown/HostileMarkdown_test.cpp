// A hostile answer shown whole: long paragraphs that mix emphasis and links (shown as plain text,
// past what the parser takes in bounded time), 4 MiB of them. No turn of the main thread measures
// more text than a turn's budget, and once the turns are done every paragraph has the size it has
// measured whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/async/TestEnvironment.h"
#include "ui/HostingView.h"
#include "ui/Layout.h"
#include "ui/NodeData.h"
#include "ui/ViewTester.h"
#include "ui/markdown/MarkdownStream.h"
#include "ui/markdown/MarkdownView.h"

namespace ondrel::ui::markdown {
namespace {

// Half of it in paragraphs of 32 KiB, half in one paragraph.
std::string hostileAnswer(std::size_t length) {
  const std::string unit = "*a [b](c) _d_ ";
  std::string text;
  while (text.size() < length / 2) {
    for (std::size_t n = 0; n < 32 * 1024; n += unit.size()) text += unit;
    text += "\n\n";
  }
  while (text.size() < length) text += unit;
  return text;
}

TEST(HostileMarkdownTest, ALongAnswerIsMeasuredABudgetAPerTurnAndEndsMeasuredWhole) {
  platform::TestEnvironment env;
  const std::string text = hostileAnswer(4 << 20);
  // Rendered whole, as the transcript shows a finished answer (every block built and measured).
  const Node answer = render(parse(text), Configuration{});
  auto view = std::make_shared<HostingView>(std::make_shared<FunctionView>(
      [answer](ViewContext&) { return ScrollView(Axis::vertical, answer.padding(12)); }));
  view->setFrameSize({360, 800});
  const auto [root, turns, most] = layOutCountingTextPerTurn(*view, env);

  EXPECT_LE(most, layout::TextMeasureBudget::kBytesPerTurn);
  // Every byte measured once, a budget at a time, and little more.
  const std::size_t least = text.size() / layout::TextMeasureBudget::kBytesPerTurn;
  EXPECT_GE(turns, least);
  EXPECT_LE(turns, least + 4);

  std::vector<NodeData*> paragraphs;
  forEachNode(*root, [&](NodeData& d) {
    if (d.accessibilityIdentifier == "markdown.paragraph") paragraphs.push_back(&d);
  });
  ASSERT_EQ(paragraphs.size(), 65u);
  double bottom = 0;
  for (NodeData* paragraph : paragraphs) {
    const Size shown = paragraph->frame.size;
    bottom = std::max(bottom, paragraph->frame.maxY());
    layout::clearCache(*paragraph);  // measured again whole: no budget is open here
    const Size whole = layout::sizeThatFits(*paragraph, {shown.width, std::nullopt});
    EXPECT_EQ(shown.height, whole.height);
  }
  // The last paragraph's end is where the scroll view's content ends (less its padding).
  NodeData* scroll = nullptr;
  forEachNode(*root, [&](NodeData& d) {
    if (d.kind == NodeKind::scrollView && !scroll) scroll = &d;
  });
  ASSERT_NE(scroll, nullptr);
  EXPECT_EQ(scroll->scrollExtras().contentSize.height,
            bottom - paragraphs.front()->frame.minY() + 24);
}

// Whether any inline of the document is emphasis, strong emphasis or a link: the markup was read.
bool holdsMarkup(const std::vector<Block>& blocks) {
  auto inlinesHold = [](const std::vector<Inline>& inlines, auto& self) -> bool {
    for (const Inline& item : inlines) {
      if (item.kind == InlineKind::emphasis || item.kind == InlineKind::strong ||
          item.kind == InlineKind::link || self(item.children, self))
        return true;
    }
    return false;
  };
  for (const Block& block : blocks)
    if (inlinesHold(block.inlines, inlinesHold) || holdsMarkup(block.children)) return true;
  return false;
}

std::string repeated(std::string_view line, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += line;
  return text;
}

// Texts of a thousand lines, each line well within what one paragraph may hold and all of them
// together far past it. Where the parser reads the lines as one paragraph the text is shown as
// plain text (parsing it would take minutes); where it reads them as list items, table rows or
// headings, each its own inline run, the markup stays.
TEST(HostileMarkdownTest, LinesCountTogetherWhereTheParserReadsThemAsOneParagraph) {
  const std::string unit = "**ipsum** [link](https://example.com) ";
  const struct {
    const char* name;
    std::string text;
    bool markupKept;
  } cases[] = {
      {"pipe lines without a delimiter row", repeated("|" + unit + "|\n", 1000), false},
      {"quoted pipe lines", repeated("> |" + unit + "\n", 1000), false},
      {"numbered lines after a paragraph line", "Para\n" + repeated("2. " + unit + "\n", 1000),
       false},
      {"a delimiter row of another width", "|h|h|\n|-|\n" + repeated("|" + unit + "|\n", 1000),
       false},
      {"a delimiter row taken lazily into a quote",
       "> |h|\n|-|\n" + repeated("> |" + unit + "|\n", 1000), false},
      {"numbered lines in a quote in an item",
       "1. > a\n" + repeated("   > 2. " + unit + "\n", 1000), false},
      {"numbered lines after code in an item", "- ```\nfoo\n" + repeated("2. " + unit + "\n", 1000),
       false},
      {"tab-indented numbered lines in an item", "1. a\n" + repeated("\t2. " + unit + "\n", 1000),
       false},
      {"a list", "1. a\n" + repeated("2. " + unit + "\n", 1000), true},
      {"a list after a paragraph", "Para\n- a\n" + repeated("- " + unit + "\n", 1000), true},
      {"a table", "|h|\n|-|\n" + repeated("|" + unit + "|\n", 1000), true},
      {"a table after paragraph lines",
       "Para\nline\n| h | h |\n| - | - |\n" + repeated(unit + "|" + unit + "\n", 1000), true},
      {"a quoted table", "> |h|\n> |-|\n" + repeated("> |" + unit + "|\n", 1000), true},
      {"a table in an item", "- |h|\n  |-|\n" + repeated("  |" + unit + "|\n", 1000), true},
      {"headings", repeated("# " + unit + "\n", 1000), true},
      {"paragraphs in a quote", repeated("> " + unit + "\n>\n", 1000), true},
      {"code around a paragraph", "```\n" + repeated("a_b[0] *p\n", 3000) + "```\n\n" + unit, true},
  };
  for (const auto& c : cases) EXPECT_EQ(holdsMarkup(parse(c.text).blocks), c.markupKept) << c.name;
}

// The hostile shapes streamed in deltas of 1 KiB between ordinary Markdown: after every delta
// the streamed parse is the parse of the text so far, read whole.
TEST(HostileMarkdownTest, AStreamedHostileAnswerParsesAsTheWholeAnswer) {
  const std::string unit = "|**ipsum** [link](https://example.com) ";
  const std::string shapes[] = {
      repeated(unit + "\n", 400),
      repeated("> " + unit + "\n", 400),
      "Para\n" + repeated("2. " + unit.substr(1) + "\n", 400),
      repeated("*a [b](c) _d_ ", 1200),
  };
  std::string text;
  for (const std::string& shape : shapes) {
    text += "## Part\n\nSome *emphasis* and a [link](https://example.com).\n\n";
    text += "| a | b |\n|---|---|\n| **1** | 2 |\n\n1. first\n2. **second**\n\n";
    text += shape + "\n\n";
  }
  ASSERT_GT(text.size(), 64u << 10);  // past the length the whole parse cuts into pieces
  IncrementalParser parser;
  for (std::size_t n = 1024;; n += 1024) {
    const std::string sent = text.substr(0, n);
    ASSERT_EQ(*parser.parse(sent), parse(sent)) << "after " << sent.size() << " characters";
    if (n >= text.size()) break;
  }
}

}  // namespace
}  // namespace ondrel::ui::markdown
