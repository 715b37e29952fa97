#include "platform/desktop/notes/NoteHTML.h"

#include <gtest/gtest.h>

namespace ondrel::platform::notes {
namespace {

using S = ParagraphStyle;

TEST(NoteHTMLTest, NotesFormRoundTripsParagraphAndCharacterFormats) {
  NoteDocument document(u"Title\none\ntwo\nquoted <&>\n\nlink");
  const auto paragraphs = document.allParagraphs();
  document.setParagraphAttributes(paragraphs[0], {S::title});
  document.setParagraphAttributes(paragraphs[1], {S::checklist, true});
  document.setParagraphAttributes(paragraphs[2], {S::checklist});
  document.setParagraphAttributes(paragraphs[3], {S::body, false, true});
  document.setCharacterAttributes(10, {.bold = true, .italic = true});
  document.setCharacterAttributes(11, {.monospaced = true});
  for (std::size_t i = 26; i < 30; ++i)
    document.setCharacterAttributes(i, {.link = "https://a.b/?x=\"1\""});
  const std::string html = noteHTML(document, {});
  EXPECT_NE(html.find("<div><h1>Title</h1></div>"), std::string::npos) << html;
  EXPECT_NE(html.find("<blockquote><div>quoted &lt;&amp;&gt;</div>"), std::string::npos) << html;
  EXPECT_EQ(noteDocumentFromHTML(html), document) << html;
}

// Code inside a line keeps the monospaced face; a code block is a monostyled paragraph whose
// text needs no face of its own.
TEST(NoteHTMLTest, CodeInALineIsMonospacedAndACodeBlockMonostyled) {
  const auto document = noteDocumentFromHTML(
      "<div>Run <code>make &amp;&amp; go</code> now</div>\n<pre><code>x = 1</code></pre>");
  EXPECT_EQ(document.utf8Text(), "Run make && go now\nx = 1");
  for (std::size_t i = 0; i < document.length(); ++i) {
    const bool code = i >= 4 && i < 14;
    EXPECT_EQ(document.attributesAt(i).character.monospaced, code) << i;
  }
  EXPECT_EQ(document.attributesAt(19).paragraph.style, S::monostyled);
  EXPECT_NE(noteHTML(document, {}).find("Run <code>make &amp;&amp; go</code> now"),
            std::string::npos);
}

TEST(NoteHTMLTest, ForeignHTMLKeepsTextAndDropsScripts) {
  const auto document = noteDocumentFromHTML(
      "<html><head><title>t</title><script>alert(1)</script></head><body><p>A&nbsp;&#x1F600;"
      "</p><ol><li>x</li></ol><unknown>kept</unknown></body></html>");
  EXPECT_EQ(document.utf8Text(), "A\u00A0\U0001F600\nx\nkept");
  EXPECT_EQ(document.attributesAt(5).paragraph.style, S::numberedList);
}

}  // namespace
}  // namespace ondrel::platform::notes
