// Markdown to Notes HTML, case by case: the body between the document frame, parts joined by line
// feeds.
#include <gtest/gtest.h>

#include "formatting/MarkdownRichTextPasteboardWriter.h"

namespace ondrel {
namespace {

using Writer = MarkdownRichTextPasteboardWriter;

// Runs the two steps a caller needs, splitting and then converting, and cuts the fixed document
// frame off so that each case states just its own blocks. The frame is compared on every call, so
// a change to it in the converter has to be repeated in head and tail here or every case fails.
std::string body(std::string_view markdown) {
  const std::string html = Writer::markdownToNotesHTML(Writer::splitMarkdownLines(markdown));
  const std::string head =
      "<!doctype html>\n<html>\n<head><meta charset=\"utf-8\"></head>\n<body>\n";
  // Starts with the line feed that parts the last block from the closing body tag, which keeps
  // that line feed out of the expected text.
  const std::string tail = "\n</body>\n</html>";
  EXPECT_TRUE(html.starts_with(head) && html.ends_with(tail)) << html;
  return html.substr(head.size(), html.size() - head.size() - tail.size());
}

// One row of the table below. The name ends up in the test's name, so it must be unique and made
// of letters, digits and underscores, as GoogleTest requires.
struct Case {
  const char* name;
  const char* markdown;
  const char* html;
  // GoogleTest finds this by argument-dependent lookup when it prints the parameter; without it a
  // failure would show the struct's raw bytes.
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class MarkdownNotesHTMLTest : public ::testing::TestWithParam<Case> {};

TEST_P(MarkdownNotesHTMLTest, Converts) { EXPECT_EQ(body(GetParam().markdown), GetParam().html); }

// Rows that pin the less obvious rules: in "***x***" the strong text opens at the first two stars
// and ends at the next pair, giving "*x" and a literal star. A block opened by four tildes keeps
// "~~~" as code and ends at five. Table rows are fitted to the header, so with two columns "| 1 |"
// gains an empty cell and a third cell is dropped. A numbered list carries a start attribute
// unless it begins at 1, so 0 and 2 both show it.
const Case kCases[] = {
    {"WorkedExample", "# Plan\nSee [docs](a&b) & **bold**\n- one\n  - two\n1. first",
     "<h1 data-notes-style=\"title\">Plan</h1>\n<div>See <a href=\"a&amp;b\">docs</a> &amp; "
     "<strong>bold</strong></div>\n"
     "<ul>\n<li>one\n<ul>\n<li>two</li>\n</ul>\n</li>\n</ul>\n<ol>\n<li>first</li>\n</ol>"},
    {"EmptyText", "", "<div><br></div>"},
    {"TrailingLineFeed", "a\n", "<div>a</div>\n<div><br></div>"},
    {"HeadingLevels", "## H2\n### H3\n#### H4 ##\n###### H6",
     "<h2 data-notes-style=\"heading\">H2</h2>\n<h3 "
     "data-notes-style=\"subheading\">H3</h3>\n<h4>H4 ##</h4>\n<h6>H6</h6>"},
    {"NotHeadings", "####### seven\n#word\n---",
     "<div>####### seven</div>\n<div>#word</div>\n<div>---</div>"},
    {"SpacedStarsAreABullet", "* * *", "<ul>\n<li>* *</li>\n</ul>"},
    {"TaskBoxes", "- [x] done\n1. [x] done",
     "<ul>\n<li>done</li>\n</ul>\n<ol>\n<li>[x] done</li>\n</ol>"},
    {"OrderedStarts", "2. b\n3. c\n\n1. a\n\n0. z",
     "<ol "
     "start=\"2\">\n<li>b</li>\n<li>c</li>\n</ol>\n<div><br></div>\n<ol>\n<li>a</li>\n</"
     "ol>\n<div><br></div>\n"
     "<ol start=\"0\">\n<li>z</li>\n</ol>"},
    {"NumberedNestsUnderABullet", "- a\n    1. b",
     "<ul>\n<li>a\n<ol>\n<li>b</li>\n</ol>\n</li>\n</ul>"},
    {"ThreeLevelsAndBack", "- a\n  - b\n    - c\n- d",
     "<ul>\n<li>a\n<ul>\n<li>b\n<ul>\n<li>c</li>\n</ul>\n</li>\n</ul>\n</li>\n<li>d</li>\n</ul>"},
    {"ContinuationLine", "- item\n  more text", "<ul>\n<li>item<br>more text</li>\n</ul>"},
    {"IndentedLineWithoutList", "  more text", "<div>  more text</div>"},
    {"Emphasis", "***x***\n``x``\n*one* ~~two~~ _three_",
     "<div><strong>*x</strong>*</div>\n<div><code></code>x<code></code></div>\n<div>*one* ~~two~~ "
     "_three_</div>"},
    {"QuoteInLinkTarget", "[a \"b\"](x\"y)", "<div><a href=\"x&quot;y\">a \"b\"</a></div>"},
    {"RawHTMLIsText", "<script>alert(1)</script> <b onclick=\"x\">b</b>",
     "<div>&lt;script&gt;alert(1)&lt;/script&gt; &lt;b onclick=\"x\"&gt;b&lt;/b&gt;</div>"},
    {"UnsafeLinksKeepOnlyTheirText",
     "[a](javascript:alert(1)) [b]( JavaScript:x) [c](data:text/html,x) [d](https://e.org)",
     "<div>a b c <a href=\"https://e.org\">d</a></div>"},
    {"Quotes", "> one\n>two\n   > three",
     "<blockquote>one</blockquote>\n<blockquote>two</blockquote>\n<blockquote>three</blockquote>"},
    {"BacktickFenceKeepsItsLinesEscaped", "```js\nif (a < b) {\n  **x**\n```\nafter",
     "<pre><code>if (a &lt; b) {\n  **x**</code></pre>\n<div>after</div>"},
    {"TildeFence", "~~~~\n```\n~~~\n~~~~~\nafter",
     "<pre><code>```\n~~~</code></pre>\n<div>after</div>"},
    {"FenceWithTrailingTextDoesNotClose", "```\na\n``` js\n````  ",
     "<pre><code>a\n``` js</code></pre>"},
    {"UnclosedFence", "- a\n```\ncode", "<ul>\n<li>a</li>\n</ul>\n<pre><code>code</code></pre>"},
    {"Table", "| a | b |\n|:---|---:|\n| 1 |\n| x \\| y | **z** | extra",
     "<table>\n<thead><tr><th>a</th><th>b</th></tr></thead>\n<tbody>\n<tr><td>1</td><td></td></"
     "tr>\n"
     "<tr><td>x | y</td><td><strong>z</strong></td></tr>\n</tbody>\n</table>"},
    {"TableWithoutRows", "a | b\n--- | ---",
     "<table>\n<thead><tr><th>a</th><th>b</th></tr></thead>\n<tbody>\n\n</tbody>\n</table>"},
    {"ShortSeparatorIsNoTable", "| a | b |\n| :-- | -- |",
     "<div>| a | b |</div>\n<div>| :-- | -- |</div>"},
    {"TableEndsAtABullet", "| a |\n| --- |\n| 1 |\n- b | c",
     "<table>\n<thead><tr><th>a</th></tr></thead>\n<tbody>\n<tr><td>1</td></tr>\n</tbody>\n</"
     "table>\n"
     "<ul>\n<li>b | c</li>\n</ul>"},
    {"TableInsideAListItem", "- item\n  | a | b |\n  | --- | --- |\n  | 1 | 2 |\n- next",
     "<ul>\n<li>item<table>\n<thead><tr><th>a</th><th>b</th></tr></thead>\n<tbody>\n<tr><td>1</"
     "td><td>2</td></tr>\n"
     "</tbody>\n</table></li>\n<li>next</li>\n</ul>"},
    {"CarriageReturns", "a\r\nb\r", "<div>a</div>\n<div>b</div>"},
};

// The generator names each test after its row, as in
// Cases/MarkdownNotesHTMLTest.Converts/EmptyText, instead of by its index, so rows can be
// reordered without renaming tests.
INSTANTIATE_TEST_SUITE_P(Cases, MarkdownNotesHTMLTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MarkdownLinkTargetTest, OnlyWebMailAndNotesSchemesStayLinks) {
  // Scheme names match in either case. The last four have no scheme: in "a/b:c" and "?q=1:2" the
  // colon comes after a slash or question mark and so belongs to a relative address.
  for (const char* safe : {"https://a.b/c", "HTTP://a", "mailto:a@b.c", "applenotes:note/1",
                           "tel:123", "notes/x", "#top", "a/b:c", "?q=1:2"}) {
    EXPECT_TRUE(Writer::isSafeLinkTarget(safe)) << safe;
  }
  // The second entry hides its scheme behind leading blanks and an inner line feed. URL parsers
  // drop such characters, so the check has to see through them as well.
  for (const char* unsafe : {"javascript:x", " \tjava\nscript:x", "vbscript:x", "data:x",
                             "file:///etc/passwd", "JaVaScRiPt:x"}) {
    EXPECT_FALSE(Writer::isSafeLinkTarget(unsafe)) << unsafe;
  }
}

}  // namespace
}  // namespace ondrel
