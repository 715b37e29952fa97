// Cases from the CommonMark and GFM specifications' own examples, in their wording, where the
// parsed document or its view once differed from what the specifications say.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Workspace.h"
#include "testing/DesktopEnvironment.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"
#include "ui/markdown/MarkdownView.h"

namespace ondrel::ui::markdown {
namespace {

// A test name from a case's wording: its letters and digits, words joined by '_'.
template <typename Case>
std::string nameOf(const ::testing::TestParamInfo<Case>& info) {
  // The result has to be a valid GoogleTest parameter name, where punctuation and spaces are not
  // allowed. "A link label may span lines: \"[Foo\\n  bar]: /url\"" at index 0 becomes
  // `A_link_label_may_span_lines_Foo_n_bar_url_0`; the `n` stays because the wording spells out a
  // backslash and an n.
  std::string name;
  for (const char* c = info.param.wording; *c; ++c) {
    // The cast matters: `isalnum` is undefined for a negative `char`, which a non-ASCII byte can
    // be.
    if (std::isalnum(static_cast<unsigned char>(*c))) {
      name += *c;
    } else if (!name.empty() && name.back() != '_') {
      // Reached only after a kept character, so a name never starts with '_' and a run of
      // punctuation gives a single one.
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  // The index goes on after the cut to 60 characters, so two long wordings with the same beginning
  // still get the distinct names GoogleTest requires.
  return name.substr(0, 60) + "_" + std::to_string(info.index);
}

// Searches depth first, an inline before its children and those before its next sibling, so of two
// nested matches the outer one is returned. The pointer leads into `inlines` and lasts only as
// long as that vector is alive and unchanged; null when nothing matches.
const Inline* findInline(const std::vector<Inline>& inlines, InlineKind kind) {
  for (const Inline& item : inlines) {
    if (item.kind == kind) return &item;
    if (const Inline* inner = findInline(item.children, kind)) return inner;
  }
  return nullptr;
}

// Looks at the inlines of top-level blocks only, not into `Block::children`: a link inside a list
// item, quote or table cell is not found. The result points into `document`, so pass a named one
// that outlives it, not the temporary a `parse` call returns.
const Inline* firstInline(const Document& document, InlineKind kind) {
  for (const Block& block : document.blocks) {
    if (const Inline* found = findInline(block.inlines, kind)) return found;
  }
  return nullptr;
}

// The closure owns its copy of the text, so the view can be built after `host` has returned, and
// again later, without the caller keeping the string.
std::shared_ptr<HostingView> host(std::string markdown) {
  return std::make_shared<HostingView>(std::make_shared<FunctionView>(
      [markdown = std::move(markdown)](ViewContext&) { return MarkdownText(markdown); }));
}

// `destination` and `title` are what the parse must give, with escapes already resolved. Write ""
// for a link without a title: a null pointer cannot be compared with a `std::string`.
struct DestinationCase {
  const char* wording;
  const char* markdown;
  const char* destination;
  const char* title;
};

class LinkDestinations : public ::testing::TestWithParam<DestinationCase> {};

// "Backslash escapes do not work in code blocks, code spans, autolinks, or raw HTML", but they
// do in link destinations and titles, also where the math pre-pass saw "\(" and "\)".
TEST_P(LinkDestinations, ResolveTheirBackslashEscapes) {
  const DestinationCase& c = GetParam();
  // Kept in a local because `link` below points into it.
  Document document = parse(c.markdown);
  const Inline* link = firstInline(document, InlineKind::link);
  // An assertion, not an expectation: the lines after it dereference `link`.
  ASSERT_NE(link, nullptr) << c.wording;
  // For a link, `text` is the URL; the visible label is in `children` and is not checked here.
  EXPECT_EQ(link->text, c.destination) << c.wording;
  EXPECT_EQ(link->title, c.title) << c.wording;
}

// The C++ literals double each backslash: the second case is `[link](foo\(and\(bar\))` in
// Markdown, where the last parenthesis closes the link and the three escaped ones belong to the
// URL. In the last case the backslash before `T` stays while those before the parentheses go,
// giving `C:\Temp(1)`.
INSTANTIATE_TEST_SUITE_P(
    CommonMark, LinkDestinations,
    ::testing::Values(DestinationCase{"Parentheses inside the link destination may be escaped",
                                      "[link](\\(foo\\))", "(foo)", ""},
                      DestinationCase{
                          "Any number of parentheses are allowed without escaping, as long as "
                          "they are balanced; escaped ones need not be",
                          "[link](foo\\(and\\(bar\\))", "foo(and(bar)", ""},
                      DestinationCase{"Backslash escapes work in link destinations",
                                      "[link](foo\\)\\:)", "foo):", ""},
                      DestinationCase{"Backslash escapes work in link destinations and titles",
                                      "[foo](/bar\\* \"ti\\*tle\")", "/bar*", "ti*tle"},
                      DestinationCase{"An escaped parenthesis in a title",
                                      "[a](/u \"x \\(y\\) z\")", "/u", "x (y) z"},
                      DestinationCase{"A backslash before a letter is no escape",
                                      "[a](C:\\Temp\\(1\\))", "C:\\Temp(1)", ""}),
    nameOf<DestinationCase>);

// `description` is the accessibility label expected on the image's node, so these cases cover the
// view as well as the parse.
struct DescriptionCase {
  const char* wording;
  const char* markdown;
  const char* description;
};

class ImageDescriptions : public ::testing::TestWithParam<DescriptionCase> {};

// "Though this spec is concerned with parsing, not rendering, it is recommended that in rendering
// to HTML, only the plain string content of the image description be used."
TEST_P(ImageDescriptions, AreThePlainTextOfTheirContent) {
  platform::TestEnvironment env;
  const DescriptionCase& c = GetParam();
  auto view = host(c.markdown);
  ViewTester tester(*view, env);
  EXPECT_EQ(tester.require(NodeQuery::id("markdown.image")).axLabel, c.description) << c.wording;
}

// Nested content adds only its text, never its URL: `![foo ![bar](/url)](/url2)` gives "foo " and
// then the inner image's own "bar". The reference case defines its label after the image that uses
// it.
INSTANTIATE_TEST_SUITE_P(
    CommonMark, ImageDescriptions,
    ::testing::Values(
        DescriptionCase{"Emphasis in the description", "![foo *bar*](train.jpg)", "foo bar"},
        DescriptionCase{"An image in the description", "![foo ![bar](/url)](/url2)", "foo bar"},
        DescriptionCase{"A link in the description", "![foo [bar](/url)](/url2)", "foo bar"},
        DescriptionCase{"A reference image with emphasis",
                        "![foo *bar*][]\n\n[foo *bar*]: train.jpg \"train & tracks\"", "foo bar"},
        DescriptionCase{"Code in the description", "![a `b` c](/u)", "a b c"}),
    nameOf<DescriptionCase>);

// "[![moon](moon.jpg)](/uri)": an image inside a link is the link's content, so a click on it
// opens the link (the badge pattern).
TEST(MarkdownLinkedImageTest, AClickOnAnImageInsideALinkOpensTheLink) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  // The workspace is shared between tests, and the last check compares the whole list of opened
  // URLs, so it has to start empty.
  platform::Workspace::shared().reset();
  auto view = host("Badge: [![moon](https://example.com/moon.jpg)](https://example.com/uri)");
  ViewTester tester(*view, env);
  EXPECT_EQ(tester.require(NodeQuery::id("markdown.image")).axLabel, "moon");
  // The URL is the outer link's, not the image's `moon.jpg`.
  EXPECT_TRUE(tester.tapLink(NodeQuery::id("md.0"), "https://example.com/uri"));
  // Comparing the full list also fails if the click opens the link twice or opens the image's
  // address too.
  EXPECT_EQ(platform::Workspace::shared().openedURLs(),
            (std::vector<std::string>{"https://example.com/uri"}));
}

// There is no expected document: each prefix parsed whole is the expectation, so a new case needs
// only its text.
struct StreamCase {
  const char* wording;
  const char* markdown;
};

class StreamedTexts : public ::testing::TestWithParam<StreamCase> {};

// Every prefix of a growing text parses as the whole prefix does.
TEST_P(StreamedTexts, ParseAsTheWholeTextAtEveryLength) {
  const StreamCase& c = GetParam();
  const std::string text = c.markdown;
  // One parser serves the whole loop, because what it keeps from one prefix to the next is what is
  // being tested; a new one for each prefix would have nothing to reuse.
  IncrementalParser parser;
  // Counts bytes, so some prefixes end inside a multi-byte character such as the `Ä` of `[ÄPFEL]`;
  // both parses must agree there too.
  for (std::size_t n = 1; n <= text.size(); ++n) {
    auto snapshot = parser.parse(text.substr(0, n));
    // Compares every field of every block and inline. It stops at the first length that differs,
    // and the message gives that length, which shows the character that caused it.
    ASSERT_EQ(*snapshot, parse(text.substr(0, n))) << c.wording << ", after " << n;
  }
}

// The texts are chosen so that a later character changes how earlier ones read, or seems to. In
// "[x]\n\n[x]: /first…" the opening `[x]` is plain text until the definition arrives, then links
// to `/f`, `/fi` and so on as the destination grows, and must stay at `/first` when `/second` and
// `/third` come. In the fence cases a blank line inside code, or a "```python" that closes
// nothing, must not be taken for the end of the block.
INSTANTIATE_TEST_SUITE_P(
    CommonMarkAndGFM, StreamedTexts,
    ::testing::Values(
        StreamCase{"A link label may span lines: \"[Foo\\n  bar]: /url\"",
                   "[Foo\n  bar]: /url\n\nSome text.\n\nMore text.\n\n[Foo bar]\n"},
        StreamCase{"Link reference definitions can occur inside block containers, like "
                   "lists and block quotations",
                   "> [foo]: /url\n\nText.\n\nMore.\n\n[foo]\n"},
        StreamCase{"Closing fences may not have info strings",
                   "```\naaa\n```python\nbbb\n\ncode after a blank line\n\n```\n\nEnd.\n"},
        StreamCase{"A tilde fence with an info string inside a backtick block",
                   "```\n~~~ text\n\nparagraph?\n\n```\n\nAfter.\n"},
        StreamCase{"The info string of a backtick fence may not contain backticks, so \"```a`\" "
                   "opens no fence",
                   "```a`\n\nb\n\n```\nx\n\ny\n\n```\n\nEnd.\n"},
        StreamCase{"One to three spaces of indentation are allowed before a paragraph, a fence, "
                   "a heading or a quote",
                   "Para.\n\n Para two.\n\n   Three.\n\n  ```\n  code\n\n  more\n  ```\n\n"
                   " # Head\n\n  > quote\n\n    indented code\n\n after code.\n"},
        StreamCase{"A line indented after a blank line belongs to the list item above when it "
                   "is indented to the item's content",
                   "- item\n\n  its paragraph\n\n after the list\n\n10. ten\n\n    ten's own\n\n"
                   "   not ten's\n\n - spaced item\n\n  - nested\n\n   end\n\n-   wide\n\n   "
                   "narrow\n\n    wide's\n\n-\tx\n\n  y\n\n-\n\n  z\n\n1)      code\n\n   q\n"},
        StreamCase{"A list after a blank line starts anew after a paragraph, a heading, code, a "
                   "quote or a table, and its items after blank lines join it",
                   "Para.\n\n- one\n\n- two\n\n  more of two\n\n# Head\n\n2. second\n3. "
                   "third\n\n```\ncode\n```\n\n* star\n\n> quote\n\n+ plus\n\n| a |\n|---|\n"
                   "| 1 |\n\n1) paren\n\n- bullet after an ordered list\n\n---\n\n-not an item"
                   "\n\n-\n\n  empty item's text\n"},
        StreamCase{"A definition applies to links after it",
                   "[guide]: https://example.com/g \"The guide\"\n\nRead [the guide][guide].\n\n"
                   "Then [guide] again.\n\nEnd.\n"},
        StreamCase{"A definition applies to links before it, in blocks that no longer change",
                   "See [the guide][guide] and ![logo][img].\n\n- a [guide] item\n\n> [guide]\n\n"
                   "Text.\n\n[guide]: /g 'Title'\n\nMore.\n\n[img]: /logo.png\n"},
        StreamCase{
            "Definitions in list items and quotes apply outside them",
            "Use [a] and [b].\n\n- item\n\n  [a]: /in-list\n\n> [b]: /in-quote\n\nAfter: [a], "
            "[b].\n"},
        StreamCase{"Of two definitions of a label the first wins, wherever the links are",
                   "[x]\n\n[x]: /first\n\n[x]\n\n[X]: /second\n\n[x] and [X].\n\n[x]: /third\n"},
        StreamCase{"Labels match without regard to case or runs of white space",
                   "[Foo   Bar] and [ÄPFEL].\n\nText.\n\n[foo bar]: /fb\n\n[äpfel]: /ap\n"},
        StreamCase{"Destinations and titles keep their escapes and entities",
                   "[a] [b] [c]\n\nText.\n\n[a]: <with space> \"t \\\"q\\\" &amp; [x]\"\n\n"
                   "[b]: /p\\)a&ouml;th (paren\ntitle)\n\n[c]: /u?a=1&b=2 '# not a\n- heading'\n"},
        StreamCase{
            "Text that only looks like a definition defines nothing",
            "[a]\n\nText [a]: /no.\n\n[a]:\n\n    [a]: /code\n\n```\n[a]: /fenced\n```\n\nEnd "
            "[a].\n"}),
    nameOf<StreamCase>);

}  // namespace
}  // namespace ondrel::ui::markdown
