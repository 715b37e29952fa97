/*
 * Runs the HTML helpers on short literal inputs: the response gate, charset decoding, entity
 * decoding, and the extraction of text, title, meta values and excerpt. The functions are pure, so
 * the tests need no fixture and share no state. Most expectations compare exact results, so a
 * change in white space or in the order of fallbacks shows up here.
 */
#include "web/HTMLContent.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

TEST(HTMLContentTest, GateRefusesFailuresAndOtherTypes) {
  using Kind = WebPageContentHTMLResult::Kind;
  EXPECT_EQ(htmlResponseProblem(404, "text/html")->status, 404);
  EXPECT_FALSE(htmlResponseProblem(200, "TEXT/HTML; charset=utf-8"));
  // Passes because the gate looks for "html" anywhere in the type, and "xhtml" contains it.
  EXPECT_FALSE(htmlResponseProblem(200, "application/xhtml+xml"));
  auto json = htmlResponseProblem(200, "application/json");
  EXPECT_EQ(json->kind, Kind::unsupportedContentType);
  EXPECT_EQ(json->contentType, "application/json");
  // A missing header is refused too, and stays nothing rather than becoming an empty string, so
  // the caller can word that case itself.
  EXPECT_EQ(htmlResponseProblem(200, std::nullopt)->contentType, std::nullopt);
}

TEST(HTMLContentTest, BodyUsesTheDeclaredCharsetThenUTF8ThenWindows1252) {
  // "日本" in Shift_JIS, declared by the response.
  EXPECT_EQ(decodedHTMLBody("\x93\xfa\x96\x7b", false, "text/html; charset=Shift_JIS"), "日本");
  // Declared by the page itself in its first KiB.
  EXPECT_EQ(decodedHTMLBody("<meta charset=\"windows-1251\"><p>\xcf\xf0\xe8", false),
            "<meta charset=\"windows-1251\"><p>При");
  EXPECT_TRUE(decodedHTMLBody("<meta http-equiv=\"Content-Type\" content=\"text/html; "
                              "charset=euc-kr\">\xc7\xd1",
                              false)
                  ->ends_with(">한"));
  // Undeclared: UTF-8 when it is, Windows-1252 otherwise (curly quotes, not C1 controls).
  EXPECT_EQ(decodedHTMLBody("caf\xc3\xa9", false), "café");
  // Bytes 0x93 and 0x94 can't start a UTF-8 character, so the UTF-8 step fails and Windows-1252
  // decides.
  EXPECT_EQ(decodedHTMLBody("\x93quoted\x94", false), "“quoted”");
  // A character cut by the size limit is dropped.
  EXPECT_EQ(decodedHTMLBody("ab\xe2\x82", true), "ab");
  EXPECT_EQ(decodedHTMLBody("", false), std::nullopt);
}

TEST(HTMLContentTest, EntitiesAreDecodedAfterCollapsingBlanks) {
  // `&amp;` is decoded before `&lt;`, so `&amp;lt;` first becomes `&lt;` and then `<`. The final
  // `&nbsp;` turns into a blank that the trimming removes.
  EXPECT_EQ(decodedHTMLEntities("  a\n  b &amp;lt; &quot;c&quot; &#39;d&#39;&nbsp;"),
            "a b < \"c\" 'd'");
}

TEST(HTMLContentTest, PageTextDropsChromeAndBreaksAtBlocks) {
  const char* html =
      "<html><head><title>T</title><style>p{}</style></head><body>"
      "<nav>Menu</nav><script>var x = '<p>';</script>"
      "<h1>Heading</h1><p>First   paragraph with <b>bold</b>&amp;more.</p>"
      "<div>Line one<br>Line two</div><!-- hidden --><footer>Foot</footer>"
      "<p>Unclosed <i>tags <p>and &lt;escaped&gt; text</body></html>";
  // The `<p>` inside the script must not start a line, and the unclosed paragraph ends where the
  // next `<p>` begins.
  EXPECT_EQ(strippedHTMLText(html, pageTextElementNames()),
            "Heading\nFirst paragraph with bold &more.\nLine one\nLine two\nUnclosed tags\n"
            "and <escaped> text");
}

TEST(HTMLContentTest, TitleSkipsBotCheckPages) {
  EXPECT_EQ(htmlPageTitle("<title> A &amp; B </title>"), "A & B");
  // The bot-check title is passed over for og:title, here with `content` written before
  // `property`.
  EXPECT_EQ(htmlPageTitle("<title>Just a moment...</title>"
                          "<meta content=\"Real &quot;title&quot;\" property=\"og:title\">"),
            "Real \"title\"");
  EXPECT_EQ(htmlPageTitle("<title>Access Denied</title>"), std::nullopt);
  EXPECT_EQ(htmlPageTitle("<meta name=\"twitter:title\" content=\"Tweet\">"), "Tweet");
}

TEST(HTMLContentTest, MetaContentFindsEitherAttributeOrder) {
  EXPECT_EQ(htmlMetaContent("<meta content='Desc' name='description'>", "description"), "Desc");
  // The first tag matches but is empty, so the search goes on; "X" matches the key "x".
  EXPECT_EQ(htmlMetaContent("<meta name=\"x\" content=\"\"><meta name=\"X\" content=\"y\">", "x"),
            "y");
  EXPECT_EQ(htmlMetaContent("<p>no meta</p>", "x"), std::nullopt);
}

TEST(HTMLContentTest, ExcerptKeepsSixLongLines) {
  std::string html = "<title>A title that is long enough</title>";
  // With the title this makes nine lines of at least 20 characters; the excerpt keeps the title
  // and paragraphs 0 to 4.
  for (int i = 0; i < 8; ++i)
    html += "<p>Paragraph number " + std::to_string(i) + " of the page</p>";
  html += "<p>short</p>";
  auto excerpt = htmlPageExcerpt(html);
  ASSERT_TRUE(excerpt);
  EXPECT_EQ(*excerpt,
            "A title that is long enough Paragraph number 0 of the page Paragraph number 1 of "
            "the page Paragraph number 2 of the page Paragraph number 3 of the page Paragraph "
            "number 4 of the page");
  EXPECT_EQ(htmlPageExcerpt("<p>tiny</p>"), std::nullopt);
}

}  // namespace
}  // namespace ondrel
