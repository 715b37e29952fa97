/*
 * Checks the conversion of note HTML to text and images, mostly through tables of input and
 * expected output. Most tests run the whole parse with the cleanup off, so an expected text shows
 * the combined effect of the passes; the image header, size estimate and Markdown cleanup are
 * called directly. Image payloads are generated at the size a limit needs. Where a refusal has to
 * be told apart by its reason, a log capture is set up before the call and its messages are
 * counted.
 */
#include "notes/content/NoteContentParser.h"

#include <gtest/gtest.h>

#include "platform/Crypto.h"
#include "platform/Logger.h"

namespace ondrel {
namespace {

// Encodes `bytes` copies of `fill`, three bytes to four characters. In a short last group the
// absent bytes are 0 in `n` and "=" in the output: four bytes of 0x5A give "WlpaWg==".
std::string base64Of(std::size_t bytes, unsigned char fill = 0x5A) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::vector<unsigned char> data(bytes, fill);
  for (std::size_t i = 0; i < data.size(); i += 3) {
    const std::uint32_t n = (data[i] << 16) | ((i + 1 < data.size() ? data[i + 1] : 0) << 8) |
                            (i + 2 < data.size() ? data[i + 2] : 0);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += i + 1 < data.size() ? alphabet[(n >> 6) & 63] : '=';
    out += i + 2 < data.size() ? alphabet[n & 63] : '=';
  }
  return out;
}

std::string imageTag(std::size_t bytes, std::string_view subtype = "png") {
  return "<img src=\"data:image/" + std::string(subtype) + ";base64," + base64Of(bytes) + "\">";
}

// Collects this category's messages while it lives. The sink holds `this`, so the destructor has
// to remove it before the object goes, and a second capture at the same time would replace the
// first.
struct LogCapture {
  LogCapture() {
    platform::Logger::setSink([this](const platform::LogRecord& record) {
      if (record.category == "NoteContentParser") messages.push_back(record.message);
    });
  }
  ~LogCapture() { platform::Logger::setSink(nullptr); }
  // Counts messages that contain `text`, not occurrences: each message adds at most one.
  std::size_t count(std::string_view text) const {
    std::size_t n = 0;
    for (const auto& m : messages) n += m.find(text) != std::string::npos;
    return n;
  }
  std::vector<std::string> messages;
};

TEST(NoteContentParserTest, ConvertsNoteHTMLToMarkdownLikeText) {
  // In the entity case D800 is a surrogate and 1114112 is 0x110000, one past the last code point,
  // so both references stay as written. In the `<br>` case four breaks leave three empty lines, of
  // which one remains.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"<p>One</p><p>Two</p>", "One\n\nTwo"},
      {"a<br><br><br><br>b", "a\n\nb"},
      {"<ul><li>x</li>\n  <li>y</li></ul>", "- x\n- y"},
      {"<ol><li>x</li><li>y</li></ol>", "1. x\n2. y"},
      {"<ol><li>a<ul><li>b</li></ul></li></ol>", "1. a\n- b"},
      {"<li>loose</li>", "- loose"},
      {"<input type=\"checkbox\" checked>done <input type='checkbox'>open <input type=text>x",
       "[x] done [ ] open x"},
      {"<input type=checkbox checked=\"checked\">a", "[x] a"},
      {"&AMP; &amp; &nbsp;x &#65;&#x41; &#xD800; &#1114112; &copy; &#X41;",
       "& & x AA &#xD800; &#1114112; &copy; &#X41;"},
      {"&lt;b&gt;bold&lt;/b&gt;", "<b>bold</b>"},
      {"<h1>Title</h1><div><b>bold</b> and <i>it</i> <code>c</code></div>",
       "# Title\n\n**bold** and *it* `c`"},
      {"<blockquote>quoted</blockquote>", "> quoted"},
      {"<a href=\"https://example.com\">link text</a>", "link text"},
      {"<span style=\"x\">a</span>   <font>b</font>", "a b"},
      {"x\xC2\xA0\xC2\xA0y\xEF\xBF\xBCz", "x yz"},
  };
  for (const auto& [html, text] : cases) {
    EXPECT_EQ(NoteContentParser::parse(html, false).text, text) << html;
  }
}

TEST(NoteContentParserTest, PreformattedBlocksBecomeFencesThatTheCodeCannotClose) {
  // The fence must differ from what the code contains. With runs of five backticks and four
  // tildes, the expected fence is five tildes, one longer than the tilde run, so neither run can
  // close it.
  const std::pair<std::string, std::string> cases[] = {
      {"<pre>a  b\n\n\nc</pre>", "```\na  b\n\n\nc\n```"},
      {"<pre><code class=x>let x = 1;<br>y</code></pre>", "```\nlet x = 1;\ny\n```"},
      {"<pre>has ``` inside</pre>", "~~~\nhas ``` inside\n~~~"},
      {"<pre>````` and ~~~~</pre>", "~~~~~\n````` and ~~~~\n~~~~~"},
      {"<pre>&lt;tag&gt;</pre>", "```\n<tag>\n```"},
  };
  for (const auto& [html, text] : cases) {
    EXPECT_EQ(NoteContentParser::parse(html, false).text, text) << html;
  }
}

TEST(NoteContentParserTest, TablesBecomePipeTablesAndKeepVisibleAngleBrackets) {
  // A pipe row has to fit on one line, so a break in a cell stays `<br>` and a "|" in the text is
  // escaped. The separator follows the first row even when its cells are `td`.
  const std::pair<std::string, std::string> cases[] = {
      {"<table><tr><th>A</th><th>B</th></tr><tr><td>1<br>2</td><td>x|y</td></tr>"
       "<tr><td></td><td>z</td></tr></table>",
       "| A | B |\n| --- | --- |\n| 1<br>2 | x\\|y |\n| | z |"},
      // A cell's visible "<" and ">" and its ampersand survive the tag strip and are decoded once.
      {"<table><tr><td>a &lt;b&gt; c</td><td>x &lt; y &amp;&amp; y &gt; "
       "z</td><td>&amp;lt;</td></tr></table>",
       "| a <b> c | x < y && y > z | &lt; |\n| --- | --- | --- |"},
      // A table whose cells are all blank stays HTML; its tags become line breaks.
      {"<table><tr><td> </td></tr></table>after", "after"},
  };
  for (const auto& [html, text] : cases) {
    EXPECT_EQ(NoteContentParser::parse(html, false).text, text) << html;
  }
}

TEST(NoteContentParserTest, InlineImagesAreCollectedWithinTheBudget) {
  LogCapture logs;
  std::string html;
  // Nine images meet a limit of eight. The ninth and the four tags after it add no image; together
  // they leave three unnumbered placeholders.
  for (int i = 0; i < 9; ++i) html += imageTag(10) + "<br>";
  html += "<img src=\"https://example.com/a.png\"><img src='data:image/gif;base64,R0lG'>";
  html += "<img alt=x><img src=data:image/png;base64,AAAA>";
  const auto result = NoteContentParser::parse(html, false);
  ASSERT_EQ(result.images.size(), 8u);
  EXPECT_EQ(result.images[0].mimeSubtype, "png");
  EXPECT_EQ(result.images[0].data, std::vector<std::uint8_t>(10, 0x5A));
  EXPECT_EQ(result.text,
            "[Image 1]\n[Image 2]\n[Image 3]\n[Image 4]\n[Image 5]\n[Image 6]\n[Image 7]\n"
            "[Image 8]\n[Image]\n[Image][Image]");
  EXPECT_EQ(logs.count("image count budget is exhausted"), 2u);
}

TEST(NoteContentParserTest, DataURLHeadersAndSizeBudgets) {
  const std::string payload = base64Of(4);
  const std::pair<std::string, bool> sources[] = {
      {"data:image/png;base64," + payload, true},
      {"data:image/png;charset=utf-8;base64," + payload, true},
      {"DATA:IMAGE/PNG;BASE64," + payload, false},  // "image/" compares with case
      {"data:image/png," + payload, false},         // not base64
      {"data:image/png;base64", false},             // no comma
      {"data:image/svg+xml;base64,PHN2Zy8+", true},
      {"data:image/png;base64,!!!!", false},  // nothing decodes
      {"data:image/png;base64,QU\nJD\n", true},
  };
  for (const auto& [source, accepted] : sources) {
    // A fresh budget for each source keeps one case from using up the allowance of the next.
    NoteContentParser::ImageBudget budget;
    EXPECT_EQ(NoteContentParser::decodeDataURLImage(source, budget).has_value(), accepted)
        << source;
  }
  NoteContentParser::ImageBudget budget;
  EXPECT_EQ(NoteContentParser::decodeDataURLImage("data:image/PNG;base64," + payload, budget)
                ->mimeSubtype,
            "PNG");

  // Padding is subtracted and whitespace ignored: " Q U\nJD " holds four base64 characters, hence
  // 3 bytes.
  EXPECT_EQ(NoteContentParser::estimatedBase64DecodedLength("QQ=="), 1u);
  EXPECT_EQ(NoteContentParser::estimatedBase64DecodedLength("QUJD"), 3u);
  EXPECT_EQ(NoteContentParser::estimatedBase64DecodedLength(" Q U\nJD "), 3u);
  EXPECT_EQ(NoteContentParser::estimatedBase64DecodedLength(""), 0u);

  // Exactly 8 MiB passes the single-image check; one byte more is refused on the estimate.
  LogCapture logs;
  // 8,388,608 bytes and one byte more both encode to 11,184,812 characters; they differ only in
  // one "=" at the end. The estimate has to take padding into account to separate them.
  NoteContentParser::ImageBudget exact;
  EXPECT_TRUE(NoteContentParser::decodeDataURLImage(
      "data:image/png;base64," + base64Of(NoteContentParser::kMaximumImageBytes), exact));
  NoteContentParser::ImageBudget over;
  EXPECT_FALSE(NoteContentParser::decodeDataURLImage(
      "data:image/png;base64," + base64Of(NoteContentParser::kMaximumImageBytes + 1), over));
  EXPECT_EQ(logs.count("exceeds single-image budget"), 1u);
}

TEST(NoteContentParserTest, TotalBudgetRefusesOnlyWhatNoLongerFits) {
  LogCapture logs;
  // Each image is below the single limit. Three take 24,000,000 of 25,165,824 bytes and leave
  // 1,165,824, so 2,000,000 is refused and 1,000,000 still fits. The refused one uses up neither
  // budget nor number, so the last is "[Image 4]".
  std::string html = imageTag(8'000'000) + imageTag(8'000'000) + imageTag(8'000'000) +
                     imageTag(2'000'000) + imageTag(1'000'000);
  const auto result = NoteContentParser::parse(html, false);
  ASSERT_EQ(result.images.size(), 4u);
  EXPECT_EQ(result.images[3].data.size(), 1'000'000u);
  EXPECT_EQ(result.text, "[Image 1][Image 2][Image 3][Image][Image 4]");
  EXPECT_EQ(logs.count("exceeds remaining image budget"), 1u);
}

TEST(NoteContentParserTest, MarkdownCleanupRepairsMarkersAndMergesSplitHeadings) {
  // Similar inputs that differ in one respect sit side by side: "****" next to a heading or
  // between paragraphs, headings with or without a blank line between them, equal or different
  // levels. The two Chinese headings join without a space, and the fenced case must come back
  // unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"###\ntext", "text"},
      {"### Kept", "### Kept"},
      {"**\ntext", "text"},
      {"# H\n****\ntext", "# H\ntext"},
      {"a\n\n****\n\nb", "a\n\n****\n\nb"},
      {"**bold** end**", "**bold** end"},
      {"**lone start", "lone start"},
      {"x **** ** y", "x ** y"},
      {"a ** ** b", "a b"},
      {"# Quarterly\n# Plan", "# Quarterly Plan"},
      {"# Quarterly\n\n# Plan", "# Quarterly\n\n# Plan"},
      {"# Quarterly\n## Plan", "# Quarterly\n## Plan"},
      {"# Hello,\n# world", "# Hello,world"},
      {"# \xE4\xB8\xAD\xE6\x96\x87\n# \xE6\xA0\x87\xE9\xA2\x98",
       "# \xE4\xB8\xAD\xE6\x96\x87\xE6\xA0\x87\xE9\xA2\x98"},
      {"# Plan\n# 2024", "# Plan 2024"},
      {"```\n###\n**\n# a\n# b\n```", "```\n###\n**\n# a\n# b\n```"},
  };
  for (const auto& [text, cleaned] : cases) {
    EXPECT_EQ(NoteContentParser::cleanMarkdown(text), cleaned) << text;
  }
}

TEST(NoteContentParserTest, MalformedHTMLNeverFailsAndUnclosedElementsPassThrough) {
  // "< b and c >" reads as a `b` tag and becomes "**", while "1 < 2" has no ">" and stays text. An
  // unclosed `pre` gets its opening fence only.
  const std::pair<std::string, std::string> cases[] = {
      {"<table><tr><td>open", "open"},
      {"<pre>never closed", "```\nnever closed"},
      {"a < b and c > d", "a ** d"},
      {"<img src=\"data:image/png;base64,AAAA\"", "<img src=\"data:image/png;base64,AAAA\""},
      {"<<b>x", "<**x"},
      {"1 < 2", "1 < 2"},
  };
  for (const auto& [html, text] : cases) {
    EXPECT_EQ(NoteContentParser::parse(html, false).text, text) << html;
  }
}

}  // namespace
}  // namespace ondrel
