#include "ui/markdown/MarkdownView.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Workspace.h"
#include "testing/DesktopEnvironment.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"
#include "ui/markdown/MarkdownStream.h"

namespace ondrel::ui::markdown {
namespace {

std::shared_ptr<HostingView> host(std::function<Node()> content) {
  return std::make_shared<HostingView>(std::make_shared<FunctionView>(
      [content = std::move(content)](ViewContext&) { return content(); }));
}

std::vector<std::string> identifiers(ViewTester& tester) {
  std::vector<std::string> found;
  for (NodeData* d : tester.findAll(
           {[](const NodeData& d) { return d.accessibilityIdentifier.starts_with("markdown."); },
            "markdown nodes"})) {
    found.push_back(d->accessibilityIdentifier);
  }
  return found;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// CommonMark and GFM constructs, each shown by the node it must produce (the Debian packages of
// cmark-gfm ship no test data, so this table stands in for the spec examples).
struct Case {
  const char* name;
  const char* markdown;
  const char* identifier;  // a node that must exist
  const char* text;        // a text node that must exist ("" for none)
};

class MarkdownCases : public ::testing::TestWithParam<Case> {};

TEST_P(MarkdownCases, RendersTheConstruct) {
  platform::TestEnvironment env;
  const Case& c = GetParam();
  auto view = host([markdown = std::string(c.markdown)] { return MarkdownText(markdown); });
  ViewTester tester(*view, env);
  EXPECT_TRUE(contains(identifiers(tester), c.identifier)) << c.name;
  if (*c.text) EXPECT_TRUE(tester.exists(NodeQuery::text(c.text))) << c.name << ": " << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    CommonMarkAndGFM, MarkdownCases,
    ::testing::Values(
        Case{"atx heading", "# Title", "markdown.heading", "Title"},
        Case{"setext heading", "Title\n=====", "markdown.heading", "Title"},
        Case{"emphasis and strong", "*a* **b** ***c***", "markdown.paragraph", "a b c"},
        Case{"bullet list", "- one\n- two", "markdown.item", "two"},
        Case{"ordered list", "3. three\n4. four", "markdown.list", "3."},
        Case{"task list", "- [x] done\n- [ ] open", "markdown.task", "open"},
        Case{"table", "| a | b |\n|:-|-:|\n| 1 | 2 |", "markdown.table", "2"},
        Case{"footnote", "Claim[^1].\n\n[^1]: Source.", "markdown.footnotes", "Source."},
        Case{"autolink", "See https://example.com now", "markdown.paragraph",
             "See https://example.com now"},
        Case{"www autolink", "Visit www.example.com", "markdown.paragraph",
             "Visit www.example.com"},
        Case{"code span", "Use `make -j3`", "markdown.paragraph", "Use make -j3"},
        Case{"fenced code", "```cpp\nint x;\n```", "markdown.code", "int x;"},
        Case{"indented code", "    raw code", "markdown.code", "raw code"},
        Case{"block quote", "> quoted", "markdown.quote", "quoted"},
        Case{"thematic break", "a\n\n---\n\nb", "markdown.rule", "b"},
        Case{"strikethrough", "~~gone~~", "markdown.paragraph", "gone"},
        Case{"inline math", "Area $\\pi r^2$ here", "markdown.math", "\\pi r^2"},
        Case{"display math", "$$\\int_0^1 x\\,dx$$", "markdown.mathBlock", "\\int_0^1 x\\,dx"},
        Case{"backslash inline math", "Mass \\(E=mc^2\\)", "markdown.math", "E=mc^2"},
        Case{"backslash display math", "\\[a_1 * b_2 * c\\]", "markdown.mathBlock",
             "a_1 * b_2 * c"},
        Case{"raw html block", "<div onclick=\"x()\">hi</div>", "markdown.html",
             "<div onclick=\"x()\">hi</div>"},
        Case{"inline html as text", "a <b>bold</b> c", "markdown.paragraph", "a <b>bold</b> c"},
        Case{"filtered tag as text", "<script>alert(1)</script>", "markdown.html",
             "<script>alert(1)</script>"},
        Case{"image", "![A cat](https://example.com/cat.png)", "markdown.image", ""},
        Case{"link", "[site](https://example.com)", "markdown.paragraph", "site"}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::string name = info.param.name;
      for (auto& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(MarkdownDocumentTest, MathKeepsTexVerbatimAndLeavesMoneyAndCodeAlone) {
  EXPECT_EQ(findMath("$a*b*c$ and $$x_1$$ and \\(y\\) and \\[z\\]"),
            (std::vector<MathSpan>{{"a*b*c", false}, {"x_1", true}, {"y", false}, {"z", true}}));
  EXPECT_TRUE(findMath("costs $5 and $10").empty());
  EXPECT_TRUE(findMath("`$x$` in code").empty());
  EXPECT_TRUE(findMath("```\n$x$\n```").empty());
  EXPECT_TRUE(findMath("$ a$ and \\$b$").empty());
  // Unclosed within the paragraph (as while streaming): text, not math.
  EXPECT_TRUE(findMath("$a\n\nb$").empty());
  Document doc = parse("$a*b*c$");
  ASSERT_EQ(doc.blocks.size(), 1u);
  ASSERT_EQ(doc.blocks[0].inlines.size(), 1u);
  EXPECT_EQ(doc.blocks[0].inlines[0].kind, InlineKind::math);
  EXPECT_EQ(doc.blocks[0].inlines[0].text, "a*b*c");
  // Private-use characters of the text survive the placeholders.
  EXPECT_EQ(parse("\xEE\x80\x80"
                  "0\xEE\x80\x81")
                .blocks[0]
                .inlines[0]
                .text,
            "\xEE\x80\x80"
            "0\xEE\x80\x81");
}

// What the GFM extensions make is made wherever their markers appear, alone in a text or
// among other constructs (the parser leaves out the extensions a text has no marker for).
TEST(MarkdownDocumentTest, ExtensionsApplyWhereverTheirMarkersAppear) {
  struct Found {
    std::size_t links = 0, strikethroughs = 0, tasks = 0;
    void in(const std::vector<Inline>& inlines) {
      for (const Inline& i : inlines) {
        links += i.kind == InlineKind::link;
        strikethroughs += i.kind == InlineKind::strikethrough;
        in(i.children);
      }
    }
    void in(const std::vector<Block>& blocks) {
      for (const Block& b : blocks) {
        tasks += b.taskChecked.has_value();
        in(b.inlines);
        in(b.children);
      }
    }
  };
  struct Case {
    const char* markdown;
    std::size_t links, strikethroughs, tasks;
  };
  const Case cases[] = {
      {"plain words with a wall.", 0, 0, 0},
      {"~~gone~~", 0, 1, 0},
      {"- [ ] open\n- [x] done\n- [X] too", 0, 0, 3},
      {"mail a@b.co", 1, 0, 0},
      {"Visit www.example.com", 1, 0, 0},
      {"See https://example.com and ftp://a.b", 2, 0, 0},
      {"| a |\n|---|\n| ~x~ www.e.org |\n\n- [ ] t", 1, 1, 1},
  };
  for (const Case& c : cases) {
    Found found;
    found.in(parse(c.markdown).blocks);
    EXPECT_EQ(found.links, c.links) << c.markdown;
    EXPECT_EQ(found.strikethroughs, c.strikethroughs) << c.markdown;
    EXPECT_EQ(found.tasks, c.tasks) << c.markdown;
  }
}

TEST(MarkdownDocumentTest, DeepNestingIsBoundedInsteadOfOverflowingTheStack) {
  std::string quotes(100000, '>');
  Document doc = parse(quotes + " deep");
  int depth = 0;
  const Block* block = doc.blocks.empty() ? nullptr : &doc.blocks[0];
  while (block && !block->children.empty()) {
    ++depth;
    block = &block->children[0];
  }
  EXPECT_LE(depth, kMaxNestingDepth);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->inlines.at(0).text, "deep");
  std::string brackets(50000, '*');
  parse(brackets + "x" + brackets);  // no crash
}

// A long text is parsed in pieces; a block that runs past where a piece would end (a fence, a
// loose list, a quote, a paragraph, each with blank lines or heading-like lines inside) is still
// one block, and the blocks around it are what they are in a short text.
TEST(MarkdownDocumentTest, ALongTextParsesAsOneWhateverRunsAcrossItsPieces) {
  struct LongBlock {
    const char* name;
    std::string opening, line, closing;
    BlockKind kind;
  };
  const std::vector<LongBlock> cases = {
      {"fence", "```\n", "# not a heading\n\nplain\n\n", "```\n", BlockKind::codeBlock},
      {"loose list", "", "- item\n\n  more of it\n\n", "", BlockKind::list},
      {"quote", "", "> quoted\n>\n", "", BlockKind::blockQuote},
      {"paragraph", "", "words and $x$ math\n", "", BlockKind::paragraph},
  };
  for (const LongBlock& c : cases) {
    std::string text = "# Before\n\n" + c.opening;
    while (text.size() < 200'000) text += c.line;
    text += c.closing + "\nAfter.\n";
    Document doc = parse(text);
    ASSERT_EQ(doc.blocks.size(), 3u) << c.name;
    EXPECT_EQ(outline(text).at(1).kind, c.kind) << c.name;
    EXPECT_EQ(doc.blocks[0], parse("# Before").blocks.at(0)) << c.name;
    EXPECT_EQ(doc.blocks[1].kind, c.kind) << c.name;
    EXPECT_EQ(doc.blocks[2], parse("After.").blocks.at(0)) << c.name;
  }
  // Many short blocks: the same as each of them parsed alone.
  std::string text;
  std::vector<Block> expected;
  for (int i = 0; text.size() < 300'000; ++i) {
    std::string section = "## Part " + std::to_string(i) + "\n\nSome *text* and $y_" +
                          std::to_string(i) + "$.\n\n1. one\n2. two\n\n";
    text += section;
    for (Block& block : parse(section).blocks) expected.push_back(std::move(block));
  }
  EXPECT_EQ(parse(text).blocks, expected);
  // The outlines are of the same blocks, and say what a block's height is guessed from.
  std::vector<BlockOutline> outlines = outline(text);
  ASSERT_EQ(outlines.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(outlines[i].kind, expected[i].kind) << i;
  EXPECT_EQ(outlines[0].level, 2);
  EXPECT_EQ(outlines[0].length, std::string("Part 0").size());
  EXPECT_EQ(outlines[2].children.size(), 2u);  // the list's items
}

// A parse that also makes the outlines makes the blocks a parse alone makes, and the outlines
// `outline` makes: math as its placeholder's length, code by its lines, a costly stretch as plain
// text, a text of many pieces.
TEST(MarkdownDocumentTest, OutlinesMadeWithTheParseAreThoseMadeAlone) {
  std::string answer;
  for (int i = 0; answer.size() < 20'000; ++i) {
    answer += "## Section " + std::to_string(i) +
              "\n\nWhy *it* **holds**, `code`, a [link](https://e.com/" + std::to_string(i) +
              ") and $x^2$.\n\n- one\n- two $$y$$\n\n";
    if (i % 3 == 0) answer += "| a | b |\n|:--|--:|\n| 1 | 22 |\n\n";
    if (i % 4 == 0) answer += "```cpp\nint main() {}\n\n```\n\n> quoted\n> text\n\n";
  }
  std::string costly = "# Start\n\n";
  while (costly.size() < 40'000) costly += "*a [b](c) _d_ ";
  costly += "\n\nAfter *that*.\n";
  std::string many;
  while (many.size() < 150'000) many += answer.substr(0, 5'000);
  for (const std::string& text :
       {answer, costly, many, std::string("[a]: /u\n\n[a] and \\(x\\)")}) {
    std::vector<BlockOutline> outlines;
    const Document document = parse(text, &outlines);
    EXPECT_EQ(document, parse(text)) << text.substr(0, 40);
    EXPECT_EQ(outlines, outline(text)) << text.substr(0, 40);
    EXPECT_EQ(outlines.size(), document.blocks.size()) << text.substr(0, 40);
    // Parsed in the pieces a view keeps, one after the other: the same blocks.
    std::vector<std::size_t> starts = pieceStarts(text, 4096);
    starts.insert(starts.begin(), 0);
    starts.push_back(text.size());
    std::vector<Block> pieced;
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
      for (Block& block :
           parse(std::string_view(text).substr(starts[i], starts[i + 1] - starts[i])).blocks)
        pieced.push_back(std::move(block));
    }
    EXPECT_EQ(pieced, document.blocks) << text.substr(0, 40);
  }
}

TEST(MarkdownViewTest, NodesKeepStableIdsAsTheTextGrows) {
  platform::TestEnvironment env;
  auto markdown = std::make_shared<Observable<std::string>>("# Head\n\nFirst paragraph.");
  auto view = host([markdown] { return MarkdownText(markdown->get()); });
  ViewTester tester(*view, env);
  std::string firstID = *tester.require(NodeQuery::text("First paragraph.")).explicitID;
  markdown->set("# Head\n\nFirst paragraph.\n\n- item");
  tester.settle();
  EXPECT_EQ(*tester.require(NodeQuery::text("First paragraph.")).explicitID, firstID);
  EXPECT_EQ(tester.require(NodeQuery::text("Head")).explicitID, "md.0");
  EXPECT_TRUE(tester.exists(NodeQuery::id("md.2.0")));  // the list's first item
}

TEST(MarkdownViewTest, LinksOpenThroughTheEnvironmentAndRenderersTakeTheirScheme) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  platform::Workspace::shared().reset();
  std::vector<std::string> rendered;
  auto view = host([&rendered] {
    Node text = MarkdownText(
        "See [docs](https://example.com/docs), [note](applenotes:note/1) and "
        "[Cited](ondrel-note-citation:note/2).");
    text = linkRenderer(std::move(text), "applenotes",
                        [](const std::string&, Node label) { return label; });
    text = linkRenderer(std::move(text), "ondrel-note-citation",
                        [&rendered](const std::string& url, Node label) {
                          rendered.push_back(url);
                          return Button(label, [] {}).id("chip");
                        });
    return linksUnderlined(std::move(text), true);
  });
  ViewTester tester(*view, env);
  ASSERT_FALSE(rendered.empty());
  EXPECT_EQ(rendered.back(), "ondrel-note-citation:note/2");
  EXPECT_TRUE(tester.exists(NodeQuery::id("chip")));
  NodeData& paragraph = tester.require(NodeQuery::id("md.0"));
  // The http link is an underlined run; the blocked scheme is only its label.
  auto link = std::find_if(paragraph.runs.begin(), paragraph.runs.end(),
                           [](const TextRun& r) { return r.link.has_value(); });
  ASSERT_NE(link, paragraph.runs.end());
  EXPECT_TRUE(link->underline);
  EXPECT_EQ(std::count_if(paragraph.runs.begin(), paragraph.runs.end(),
                          [](const TextRun& r) { return r.link.has_value(); }),
            1);
  EXPECT_TRUE(tester.tapLink(NodeQuery::id("md.0"), "https://example.com/docs"));
  EXPECT_EQ(platform::Workspace::shared().openedURLs(),
            (std::vector<std::string>{"https://example.com/docs"}));
}

class RecordingFontGroup final : public FontGroup {
 public:
  std::optional<Font> font(TextRole role) const override {
    asked.push_back(role);
    if (role == TextRole::heading1) return Font::system(17, FontWeight::semibold);
    return std::nullopt;
  }
  mutable std::vector<TextRole> asked;
};

TEST(MarkdownViewTest, InheritedSettingsReachTheBlocks) {
  platform::TestEnvironment env;
  auto group = std::make_shared<RecordingFontGroup>();
  std::vector<std::optional<std::string>> languages;
  std::size_t tables = 0, quotes = 0;
  auto view = host([&] {
    Node text = MarkdownText(
        "# Title\n\nBody\n\n```swift\nlet x = 1\n```\n\n```\nplain\n```\n\n> quote\n\n"
        "| h1 | h2 |\n|---|---|\n| a | b |\n| c | d |");
    text = fontGroup(std::move(text), group);
    text = font(std::move(text), TextRole::body, Font::system(12));
    text = codeBlockStyle(std::move(text), [&](const CodeBlockConfiguration& c) {
      languages.push_back(c.language);
      return Text(c.code).id("custom-code");
    });
    text = blockQuoteStyle(std::move(text), [&](Node content) {
      ++quotes;
      return content.padding(2).accessibilityIdentifier("custom-quote");
    });
    text = tableStyle(std::move(text), [&](const TableConfiguration& t) {
      ++tables;
      EXPECT_EQ(t.header.size(), 2u);
      EXPECT_EQ(t.rows.size(), 2u);
      EXPECT_EQ(t.rows[1].index, 1u);
      EXPECT_EQ(t.rows[0].cells[0].columnSpan, 1);
      return Grid({t.headerRow, Divider(), t.rows[0].row, Divider(), t.rows[1].row}, 0, 0);
    });
    return tableCellPadding(std::move(text), Edge::kHorizontal, 9);
  });
  ViewTester tester(*view, env);
  ASSERT_GE(group->asked.size(), static_cast<std::size_t>(kTextRoleCount));
  for (int i = 0; i < kTextRoleCount; ++i) EXPECT_EQ(group->asked[i], static_cast<TextRole>(i));
  EXPECT_EQ(tester.require(NodeQuery::text("Title")).resolvedFont.size, 17);
  EXPECT_EQ(tester.require(NodeQuery::text("Body")).resolvedFont.size, 12);
  EXPECT_EQ(languages, (std::vector<std::optional<std::string>>{"swift", std::nullopt}));
  EXPECT_TRUE(tester.exists(NodeQuery::id("custom-quote")));
  EXPECT_GE(quotes, 1u);
  EXPECT_GE(tables, 1u);
  NodeData& cell = tester.require(NodeQuery::text("a"));
  ASSERT_NE(cell.parent, nullptr);
  EXPECT_EQ(cell.parent->insets.leading, 9);
  EXPECT_EQ(cell.parent->insets.top, 4);
}

TEST(MarkdownViewTest, ImagesAreAddressesAndTheFullFormScrolls) {
  platform::TestEnvironment env;
  auto view =
      host([] { return MarkdownView("Look: ![Chart](https://example.com/c.png \"Sales\")"); });
  view->setFrameSize({300, 100});
  ViewTester tester(*view, env);
  NodeData& image = tester.require(NodeQuery::id("markdown.image"));
  EXPECT_EQ(image.axLabel, "Chart");
  EXPECT_EQ(image.accessibilityExtras().axValue, "https://example.com/c.png");
  EXPECT_TRUE(image.imageExtras().imageData.empty());  // nothing was fetched
  EXPECT_TRUE(tester.exists(NodeQuery::kind(NodeKind::scrollView)));
}

TEST(MarkdownStreamTest, EachReplacementIsOneAndTheHeadIsNotParsedAgain) {
  platform::TestEnvironment env;
  auto source = std::make_shared<StreamSource>("# Answer\n\n");
  auto view = host([source] {
    return StreamReader(source, [](std::shared_ptr<const Document> snapshot) {
      return MarkdownText(std::move(snapshot));
    });
  });
  ViewTester tester(*view, env);
  EXPECT_TRUE(tester.exists(NodeQuery::text("Answer")));  // shown at once
  std::string text = "# Answer\n\n";
  std::string paragraph = "A long paragraph that keeps the head of the answer busy. ";
  for (int i = 0; i < 20; ++i) text += paragraph;
  text += "\n\nSecond block starts";
  source->setText(text);
  tester.settle();
  source->setText(text + " and grows");
  tester.settle();
  EXPECT_EQ(source->replacementCount(), 2u);
  EXPECT_TRUE(tester.exists(NodeQuery::text("Second block starts and grows")));
  // Only the open last block was handed to the parser.
  EXPECT_EQ(source->lastParsedLength(), std::string("Second block starts and grows").size());
  // The incremental result equals a whole parse.
  EXPECT_EQ(*source->snapshot(), parse(text + " and grows"));
}

// Deltas that begin with a space put one before each paragraph after the first.
TEST(MarkdownStreamTest, AParagraphIndentedByASpaceDoesNotMakeTheHeadParsedAgain) {
  IncrementalParser parser;
  const std::string paragraph = " A paragraph of the answer, indented by its delta.\n\n";
  std::string text = "- a listed point\n\n";  // the item's content starts two columns in
  for (int i = 0; i < 20; ++i) text += paragraph;
  const std::string open = " The open one";
  parser.parse(text);
  EXPECT_EQ(*parser.parse(text + open), parse(text + open));
  // The paragraph the open one closed, and the open one.
  EXPECT_EQ(parser.lastParsedLength(), paragraph.size() + open.size());
}

// Answers often put a list right after a paragraph: the paragraph is done once the list starts.
TEST(MarkdownStreamTest, AListAfterAParagraphDoesNotMakeTheParagraphParsedAgain) {
  IncrementalParser parser;
  const std::string paragraph = "A paragraph that leads into the list below it.\n\n";
  parser.parse(paragraph + "- first");
  const std::string open = "- first item\n- second";
  EXPECT_EQ(*parser.parse(paragraph + open), parse(paragraph + open));
  EXPECT_EQ(parser.lastParsedLength(), open.size());
}

// Link reference definitions apply to the whole text, yet a stream that holds one still hands
// only its open tail to the parser; a definition that arrives later changes the settled blocks
// that cite it, and those alone are said to have changed.
TEST(MarkdownStreamTest, ADefinitionKeepsTheParseIncrementalAndALaterOneRedrawsWhatCitesIt) {
  IncrementalParser parser;
  std::string text = "[guide]: https://example.com/guide\n\nRead [the guide][guide].\n\n";
  for (int i = 0; i < 20; ++i) text += "A paragraph that goes on for a while.\n\n";
  text += "Then [see later] for more.\n\nThe open one";
  parser.parse(text);
  text += " grows";
  EXPECT_EQ(*parser.parse(text), parse(text));
  EXPECT_EQ(parser.lastParsedLength(), std::string("The open one grows").size());

  Document before = *parser.parse(text);
  text += "\n\n[see later]: /later";
  Document after = *parser.parse(text);
  ASSERT_EQ(after, parse(text));
  const std::size_t citing = 21;  // the paragraph with "[see later]"
  ASSERT_EQ(after.blocks[citing].inlines[1].kind, InlineKind::link);
  EXPECT_EQ(parser.unchangedBlocks(), citing);
  for (std::size_t i = 0; i < citing; ++i) EXPECT_EQ(after.blocks[i], before.blocks[i]) << i;
}

TEST(MarkdownStreamTest, IncrementalParsingMatchesWholeParsingWhileATextGrows) {
  const std::string text =
      "# Plan\n\n1. first\n2. second\n\n   continued item\n\nParagraph with $x$ math.\n\n"
      "```\ncode\n\nwith blank\n```\n\n> quote\nlazy\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n"
      "- [x] task\n\nEnd.";
  IncrementalParser parser;
  for (std::size_t n = 1; n <= text.size(); n += 3) {
    auto snapshot = parser.parse(text.substr(0, n));
    ASSERT_EQ(*snapshot, parse(text.substr(0, n))) << "after " << n << " characters";
  }
}

// A source told which head of its text stayed parses as the whole text, also when the head kept
// ends inside its settled blocks (the rest of those is still compared).
TEST(MarkdownStreamTest, AReplacedTailParsesAsTheWholeTextWhateverHeadItKeeps) {
  std::string text = "# One\n\nTwo paragraphs\n\nand";
  StreamSource source(text);
  source.snapshot();
  const struct {
    std::size_t kept;
    const char* tail;
  } steps[] = {{text.size(), " more\n\n- a list"},
               {9, "o changed\n\nand more"},
               {100, "\n\nThen"},
               {0, "Another answer\n\n"},
               {5, ""}};
  for (const auto& step : steps) {
    text = text.substr(0, std::min(step.kept, text.size())) + step.tail;
    source.replaceAfter(step.kept, step.tail);
    EXPECT_EQ(source.text(), text);
    EXPECT_EQ(*source.snapshot(), parse(text)) << text;
  }
  EXPECT_EQ(source.replacementCount(), 5u);
}

// The parser brings its last snapshot up to date in place only once nobody holds it: a snapshot
// a reader keeps stays what it was, and the blocks said to be unchanged are the earlier ones.
TEST(MarkdownStreamTest, AKeptSnapshotStaysAsItWasAndUnchangedBlocksAreTheEarlierOnes) {
  IncrementalParser parser;
  const std::string first = "# One\n\nTwo\n\nThree";
  auto kept = parser.parse(first);
  const Document before = *kept;
  EXPECT_EQ(parser.unchangedBlocks(), 0u);
  parser.parse(first + " grows\n\nFour");
  EXPECT_EQ(*kept, before);  // held while the parser went on
  // Released snapshots are reused; each one still equals a whole parse, and the blocks said to
  // be unchanged equal those of the snapshot before.
  std::string text = first + " grows\n\nFour";
  Document previous = *parser.parse(text);
  for (const char* more : {" and five", "\n\nSix\n\n", "Seven"}) {
    text += more;
    Document now = *parser.parse(text);
    ASSERT_EQ(now, parse(text)) << text;
    ASSERT_LE(parser.unchangedBlocks(), std::min(now.blocks.size(), previous.blocks.size()));
    for (std::size_t i = 0; i < parser.unchangedBlocks(); ++i)
      EXPECT_EQ(now.blocks[i], previous.blocks[i]) << i;
    previous = std::move(now);
  }
  EXPECT_GE(parser.unchangedBlocks(), 3u);
  // Another text: nothing carries over.
  EXPECT_EQ(*parser.parse("Else\n\nentirely"), parse("Else\n\nentirely"));
  EXPECT_EQ(parser.unchangedBlocks(), 0u);
}

// What a tree shows under the node `rootID`: every node's identity, kind, frame and text, in tree
// order.
std::vector<std::string> picture(HostingView& host, platform::TestEnvironment& env,
                                 const std::string& rootID = "md") {
  ViewTester tester(host, env);
  NodeData& root = tester.require(NodeQuery::id(rootID));
  std::vector<std::string> lines;
  forEachNode(root, [&](NodeData& d) {
    std::ostringstream line;
    line << d.identity().substr(root.identity().size()) << " " << nodeKindName(d.kind) << " "
         << d.frame.minX() << "," << d.frame.minY() << " " << d.frame.width() << "x"
         << d.frame.height() << " " << d.text();
    lines.push_back(line.str());
  });
  return lines;
}

TEST(MarkdownStreamTest, AStreamedAnswerShowsWhatTheWholeAnswerShowsAndKeepsItsSettledBlocks) {
  platform::TestEnvironment env;
  const std::string text =
      "# Plan\n\nSome *text* with `code`, a [link](https://example.com) and $x^2$.\n\n"
      "- first\n- [ ] task\n\n| a | b |\n|:--|--:|\n| 1 | 22 |\n\n"
      "```cpp\nint main() { return 0; } // a line wider than the view is\n```\n\n"
      "> quoted\n\n1. one\n2. two\n\nThe end of the answer.";
  auto source = std::make_shared<StreamSource>("");
  auto streamed = host([source] {
    return StreamReader(source, [](std::shared_ptr<const Document> snapshot) {
      return MarkdownText(std::move(snapshot));
    });
  });
  streamed->setFrameSize({240, 600});
  ViewTester tester(*streamed, env);
  NodeData* heading = nullptr;
  for (std::size_t n = 5; n < text.size() + 5; n += 5) {
    std::string prefix = text.substr(0, std::min(n, text.size()));
    source->setText(prefix);
    tester.settle();
    auto whole = host([prefix] { return MarkdownText(prefix); });
    whole->setFrameSize({240, 600});
    ASSERT_EQ(picture(*streamed, env), picture(*whole, env)) << "after " << n;
    if (n > 20) {
      // The heading's block is done: it is the same node, not built again.
      NodeData* now = &tester.require(NodeQuery::id("md.0"));
      if (heading) EXPECT_EQ(now, heading) << "after " << n;
      EXPECT_TRUE(now->isSettled);  // and the host kept its resolution
      heading = now;
    }
  }
  // Scrolling the code block of a kept block moves its code.
  Rect before = tester.frame(NodeQuery::id("md.4"));
  NodeData& code =
      tester.require(NodeQuery::text("int main() { return 0; } // a line wider than the view is"));
  double left = code.frame.minX();
  tester.scrollWheel(NodeQuery::id("md.4"), 0, 40);
  EXPECT_EQ(tester.frame(NodeQuery::id("md.4")), before);
  EXPECT_LT(
      tester.require(NodeQuery::text("int main() { return 0; } // a line wider than the view is"))
          .frame.minX(),
      left);
}

// Under the settings modifiers (a new configuration at every evaluation) blocks that called no
// factory are kept, and the ones that did follow what the factory shows now.
TEST(MarkdownViewTest, SettingsModifiersKeepPlainBlocksAndRebuildFactoryBlocks) {
  platform::TestEnvironment env;
  Observable<std::string> badge{"one"};
  Observable<int> tick{0};
  const std::string text = "# Title\n\n```sh\nls\n```\n\nSee [note](ondrel-note://1).";
  auto view = host([&] {
    tick.get();
    Node node = MarkdownText(text);
    node = font(std::move(node), TextRole::body, Font::system(12));
    node = codeBlockStyle(std::move(node), [&badge](const CodeBlockConfiguration& c) {
      return Text(badge.peek() + ": " + c.code);
    });
    return linkRenderer(std::move(node), "ondrel-note", [](const std::string& url, Node label) {
      return Button(label, [] {}).id(url);
    });
  });
  ViewTester tester(*view, env);
  NodeData* title = &tester.require(NodeQuery::id("md.0"));
  EXPECT_TRUE(tester.exists(NodeQuery::text("one: ls")));
  badge.set("two");
  tick.set(1);
  tester.settle();
  EXPECT_EQ(&tester.require(NodeQuery::id("md.0")), title);
  EXPECT_TRUE(tester.exists(NodeQuery::text("two: ls")));
  EXPECT_TRUE(tester.exists(NodeQuery::id("ondrel-note://1")));
}

// A text kept in pieces yet of few blocks is shown whole, as its parse shows it: one whose lines
// are few (its pieces parsed as they are outlined), and one whose many lines are few blocks (its
// pieces read from their lines, then parsed whole).
TEST(MarkdownViewTest, APiecedTextOfFewBlocksShowsWhatItsParseShows) {
  std::string fewLines, manyLines;
  const std::string sentence =
      "goes on *for a while* with `code` and [a link](https://example.com), past the view. ";
  for (int i = 0; i < 40; ++i)
    fewLines += "Paragraph " + std::to_string(i) + " " + sentence + sentence + sentence + "\n\n";
  for (int i = 0; i < 45; ++i)
    manyLines += "Step " + std::to_string(i) + " " + sentence +
                 "\n\n```sh\nmake\nmake test\nmake install\n```\n\n";
  for (const std::string& text : {fewLines, manyLines}) {
    platform::TestEnvironment env;
    auto shown = [&env](std::function<Node()> content) {
      auto view = host(std::move(content));
      view->setFrameSize({300, 20'000});
      ViewTester(*view, env);
      return view;
    };
    auto fromText = shown([text] { return MarkdownText(text); });
    auto fromParse =
        shown([text] { return MarkdownText(std::make_shared<const Document>(parse(text))); });
    EXPECT_EQ(picture(*fromText, env), picture(*fromParse, env)) << text.substr(0, 40);
  }
}

// A long answer builds the blocks in and near its viewport, each as a short answer shows it, and
// the others when a scroll brings them near: shown as a text (kept in pieces) or as a parsed
// snapshot.
TEST(MarkdownViewTest, ALongAnswerBuildsTheBlocksNearItsViewportAndTheOthersOnScroll) {
  auto sections = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      text += "## Section " + std::to_string(i) + "\n\nWhy *this* holds, with `code` and a " +
              "[link](https://example.com/" + std::to_string(i) + ").\n\n- one\n- two\n\n";
    }
    return text;
  };
  using Form = std::function<Node(const std::string&)>;
  const std::vector<std::pair<const char*, Form>> forms = {
      {"text", [](const std::string& text) { return MarkdownView(text); }},
      {"snapshot",
       [](const std::string& text) {
         return ScrollView(Axis::vertical,
                           MarkdownText(std::make_shared<const Document>(parse(text))).padding(12))
             .id("md.scroll");
       }},
  };
  for (const auto& [name, form] : forms) {
    platform::TestEnvironment env;
    auto shown = [&env, form](const std::string& text) {
      auto view = host([text, form] { return form(text); });
      view->setFrameSize({300, 200});
      ViewTester(*view, env);
      return view;
    };
    auto longAnswer = shown(sections(200));  // 600 blocks
    auto shortAnswer = shown(sections(20));
    ViewTester tester(*longAnswer, env);
    auto headings = [&tester] { return tester.findAll(NodeQuery::id("markdown.heading")).size(); };
    EXPECT_GT(headings(), 0u) << name;
    EXPECT_LT(headings(), 20u) << name;
    for (std::size_t i = 0; i < headings() * 3; ++i) {
      std::string id = "md." + std::to_string(i);
      EXPECT_EQ(picture(*longAnswer, env, id), picture(*shortAnswer, env, id)) << name << " " << id;
    }
    EXPECT_FALSE(tester.exists(NodeQuery::id("md.597"))) << name;

    tester.scrollWheel(NodeQuery::id("md.scroll"), 1e6);
    tester.settle();
    EXPECT_TRUE(tester.exists(NodeQuery::text("Section 199"))) << name;
    EXPECT_TRUE(tester.exists(NodeQuery::id("md.599"))) << name;
    EXPECT_FALSE(tester.exists(NodeQuery::id("md.0"))) << name;
    EXPECT_LT(headings(), 20u) << name;
    // The end of the content is the end of the scroll: the last block's bottom meets the padding.
    NodeData& scroll = tester.require(NodeQuery::id("md.scroll"));
    EXPECT_EQ(tester.frame(NodeQuery::id("md.599")).maxY() + 12, scroll.frame.maxY()) << name;
  }
}

}  // namespace
}  // namespace ondrel::ui::markdown
