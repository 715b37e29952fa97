// The one reading of a note's content and what its readers make of it: the body HTML and the
// stored body read as content, that content written as Markdown a CommonMark reader reads back
// as the note's characters and structure, and as the note's plain characters.
#include <gtest/gtest.h>

#include "notes/NoteBodyContent.h"
#include "notes/content/NoteContentHTML.h"
#include "testing/NoteStoreBuilder.h"
#include "ui/markdown/MarkdownDocument.h"

namespace ondrel {
namespace {

using ui::markdown::BlockKind;
using ui::markdown::InlineKind;

// The characters of a run of inlines, and whether any is styled or not text.
std::string plainCharacters(const std::vector<ui::markdown::Inline>& inlines, bool& styled) {
  std::string out;
  for (const auto& in : inlines) {
    if (in.kind == InlineKind::text) {
      out += in.text;
    } else {
      styled = true;
      out += in.text + plainCharacters(in.children, styled);
    }
  }
  return out;
}

NoteContent paragraphs(std::vector<std::string> lines) {
  NoteContent content;
  for (auto& line : lines) {
    NoteBlock block;
    block.spans.push_back({.text = std::move(line)});
    content.blocks.push_back(std::move(block));
  }
  return content;
}

// A line of a note that is all literal characters reads back as one unstyled text, the same
// characters, whatever Markdown they spell.
TEST(NoteContentReadingTest, LiteralCharactersReadBackAsTheyAre) {
  const std::string lines[] = {
      "a *rain cable* and _tape_.",
      "~~cancelled~~ `tick` <b>x</b> &amp; \\ end",
      "# not a heading",
      "###### six",
      "1. not a list",
      "12) nor this",
      "- not a bullet",
      "+ nor this",
      "* nor this",
      "> not a quote",
      "| not | a table |",
      "    four spaces",
      "\ttab",
      "[not](a link) ![nor](an image) [^1] [ ] [x]",
      "costs $5 and $x$ or $$y$$ or \\(z\\) or \\[w\\]",
      "***",
      "---",
      "===",
      "```",
      "~~~",
      "<div>",
      "<!-- c -->",
      "a  b   spaced",
      "trailing backslash \\",
      std::string(5000, '*'),
  };
  for (const auto& line : lines) {
    const std::string markdown = paragraphs({line}).markdown();
    const auto document = ui::markdown::parse(markdown);
    ASSERT_EQ(document.blocks.size(), 1u) << line << "\n" << markdown;
    ASSERT_EQ(document.blocks[0].kind, BlockKind::paragraph) << line << "\n" << markdown;
    bool styled = false;
    EXPECT_EQ(plainCharacters(document.blocks[0].inlines, styled), line) << markdown;
    EXPECT_FALSE(styled) << line << "\n" << markdown;
    EXPECT_EQ(paragraphs({line}).plainText(), line);
  }
}

// Notes' body HTML, as its body script answers it, read as the note's lines.
TEST(NoteContentReadingTest, BodyHTMLReadsAsTheNotesLines) {
  const auto content = noteContentFromHTML(
      "<div><h1>Plan &amp; *more*</h1></div>\n"
      "<div>a <b>bold</b> <i>it</i> <strike>s</strike> <code>c</code> "
      "<a href=\"https://x.test/a\">link</a></div>\n"
      "<div><br></div>\n"
      "<blockquote><div>one</div>\n<div>two</div></blockquote>\n"
      "<div><tt>let x = 1;</tt></div>\n<div><tt><br></tt></div>\n"
      "<ul><li>top<ul><li>inner<ol><li>deep</li></ol></li></ul></li><li>next</li></ul>\n"
      "<ul class=\"checklist\"><li class=\"checked\">done</li><li>open</li></ul>\n"
      "<table><tr><td>A</td><td>B<br>C</td></tr></table>\n"
      "<table></table>\n"
      "<script>never()</script><div>end</div>");
  struct Expected {
    NoteBlock::Kind kind;
    NoteParagraphStyle style;
    int level;
    bool quote;
    bool checked;
    std::string text;
  };
  using K = NoteBlock::Kind;
  using S = NoteParagraphStyle;
  const Expected expected[] = {
      {K::paragraph, S::title, 0, false, false, "Plan & *more*"},
      {K::paragraph, S::body, 0, false, false, "a bold it s c link"},
      {K::paragraph, S::body, 0, false, false, ""},
      {K::paragraph, S::body, 0, true, false, "one"},
      {K::paragraph, S::body, 0, true, false, "two"},
      {K::paragraph, S::monostyled, 0, false, false, "let x = 1;"},
      {K::paragraph, S::monostyled, 0, false, false, ""},
      {K::paragraph, S::bulletedList, 0, false, false, "top"},
      {K::paragraph, S::bulletedList, 1, false, false, "inner"},
      {K::paragraph, S::numberedList, 2, false, false, "deep"},
      {K::paragraph, S::bulletedList, 0, false, false, "next"},
      {K::paragraph, S::checklist, 0, false, true, "done"},
      {K::paragraph, S::checklist, 0, false, false, "open"},
      {K::table, S::body, 0, false, false, ""},
      {K::damagedTable, S::body, 0, false, false, ""},
      {K::paragraph, S::body, 0, false, false, "end"},
  };
  ASSERT_EQ(content.blocks.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& block = content.blocks[i];
    const auto& e = expected[i];
    EXPECT_EQ(block.kind, e.kind) << i;
    EXPECT_EQ(block.style, e.style) << i;
    EXPECT_EQ(block.level, e.level) << i;
    EXPECT_EQ(block.quote, e.quote) << i;
    EXPECT_EQ(block.checked, e.checked) << i;
    EXPECT_EQ(block.text(), e.text) << i;
  }
  const auto& styled = content.blocks[1].spans;
  ASSERT_EQ(styled.size(), 10u);
  EXPECT_TRUE(styled[1].bold);
  EXPECT_TRUE(styled[3].italic);
  EXPECT_TRUE(styled[5].strikethrough);
  EXPECT_TRUE(styled[7].code);
  EXPECT_EQ(styled[9].link, "https://x.test/a");
  EXPECT_EQ(content.blocks[13].rows, (std::vector<std::vector<std::string>>{{"A", "B\nC"}}));

  // Nested lists and the damaged table, as Markdown: levels indented under their items, the table
  // that could not be read a placeholder that says so.
  const std::string markdown = content.markdown();
  EXPECT_NE(markdown.find("- top\n  - inner\n    1. deep\n- next"), std::string::npos) << markdown;
  EXPECT_NE(markdown.find("> one  \n> two"), std::string::npos) << markdown;
  EXPECT_NE(markdown.find("```\nlet x = 1;\n\n```"), std::string::npos) << markdown;
  EXPECT_NE(markdown.find("| A | B<br>C |\n| --- | --- |"), std::string::npos) << markdown;
  EXPECT_NE(markdown.find("[Table could not be read\\]"), std::string::npos) << markdown;
  EXPECT_NE(content.plainText().find("[Table could not be read]"), std::string::npos);
}

// A stored body with a table whose data reads as no table: the placeholder stands in its place,
// in every form; a readable table is its grid.
TEST(NoteContentReadingTest, ADamagedStoredTableIsAPlaceholderThatSaysSo) {
  using testing::NoteStoreBuilder;
  testing::NoteBodyRun intro{6};
  testing::NoteBodyRun good{1};
  good.attachmentIdentifier = "GOOD";
  testing::NoteBodyRun newline{1};
  testing::NoteBodyRun bad{1};
  bad.attachmentIdentifier = "BAD";
  const auto body = NoteStoreBuilder::encodeNoteBody(
      {"Intro\n\xef\xbf\xbc\n\xef\xbf\xbc", {intro, good, newline, bad}});
  NoteBodyTables tables;
  tables.grids["GOOD"] = {{"Day", "Place"}, {"Mon", "Oslo"}};
  tables.damaged.insert("BAD");
  const auto content = noteContentFromBody(body, tables);
  ASSERT_TRUE(content);
  EXPECT_EQ(content->markdown(),
            "Intro\n\n| Day | Place |\n| --- | --- |\n| Mon | Oslo |\n\n"
            "[Table could not be read\\]");
  EXPECT_EQ(content->plainText(), "Intro\nDay\tPlace\nMon\tOslo\n[Table could not be read]");
}

// A note of a megabyte and one of thousands of literal asterisks come through whole.
TEST(NoteContentReadingTest, LargeNotesComeThroughWhole) {
  std::vector<std::string> lines;
  for (int i = 0; i < 20000; ++i)
    lines.push_back("Line " + std::to_string(i) + " *of* the _note_ #");
  const NoteContent content = paragraphs(lines);
  const std::string plain = content.plainText();
  EXPECT_GT(plain.size(), 500'000u);
  std::string joined;
  for (const auto& line : lines) joined += (joined.empty() ? "" : "\n") + line;
  EXPECT_EQ(plain, joined);
  const auto document = ui::markdown::parse(content.markdown());
  ASSERT_EQ(document.blocks.size(), 1u);
  bool styled = false;
  std::string read;
  for (const auto& in : document.blocks[0].inlines) {
    if (in.kind == InlineKind::lineBreak) {
      read += "\n";
    } else if (in.kind == InlineKind::text) {
      read += in.text;
    } else {
      styled = true;
    }
  }
  EXPECT_FALSE(styled);
  EXPECT_EQ(read, joined);
}

}  // namespace
}  // namespace ondrel
