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
  for (std::size_t i = 26; i < 30; ++i)
    document.setCharacterAttributes(i, {.link = "https://a.b/?x=\"1\""});
  const std::string html = noteHTML(document, {});
  EXPECT_NE(html.find("<div><h1>Title</h1></div>"), std::string::npos) << html;
  EXPECT_NE(html.find("<blockquote><div>quoted &lt;&amp;&gt;</div>"), std::string::npos) << html;
  EXPECT_EQ(noteDocumentFromHTML(html), document) << html;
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
