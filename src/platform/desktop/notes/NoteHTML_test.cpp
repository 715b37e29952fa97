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

// Every kind of list at every level a person indents to comes back from the store body (the
// paragraph style's indent amount, left out at the top) and from the body HTML (lists nested
// inside the items above them) as it was.
TEST(NoteHTMLTest, ListLevelsRoundTripThroughTheStoreBodyAndTheBodyHTML) {
  struct Case {
    const char* name;
    std::vector<ParagraphAttributes> items;  // one paragraph each, after a title
    const char* html;                        // the lists' markup, empty: not checked
  } cases[] = {
      {"a bullet under a bullet",
       {{S::bulletedList}, {S::bulletedList, false, false, 1}},
       "<ul><li>i0<ul><li>i1</li></ul></li></ul>"},
      {"back out to the top",
       {{S::numberedList}, {S::numberedList, false, false, 1}, {S::numberedList}},
       "<ol><li>i0<ol><li>i1</li></ol></li><li>i2</li></ol>"},
      {"another kind a level in",
       {{S::numberedList}, {S::dashedList, false, false, 1}, {S::checklist, true, false, 2}},
       "<ol><li>i0<ul class=\"dashed\"><li>i1<ul class=\"checklist\"><li "
       "class=\"checked\">i2</li></ul></li></ul></li></ol>"},
      {"a first item below the top",
       {{S::bulletedList, false, false, 2}, {S::bulletedList}},
       "<ul><ul><ul><li>i0</li></ul></ul><li>i1</li></ul>"},
      {"two kinds at one level",
       {{S::checklist}, {S::bulletedList, false, false, 1}, {S::dashedList, false, false, 1}},
       "<ul class=\"checklist\"><li>i0<ul><li>i1</li></ul><ul class=\"dashed\"><li>i2</li></ul>"
       "</li></ul>"},
      {"quoted items",
       {{S::bulletedList, false, true}, {S::bulletedList, false, true, 1}},
       "<blockquote><ul><li>i0<ul><li>i1</li></ul></li></ul></blockquote>"},
      {"the deepest level", {{S::dashedList, false, false, kMaximumListIndent}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string text = u"Title";
    for (std::size_t i = 0; i < c.items.size(); ++i) text += u"\ni" + std::u16string(1, u'0' + i);
    NoteDocument document(text);
    const auto paragraphs = document.allParagraphs();
    document.setParagraphAttributes(paragraphs[0], {S::title});
    for (std::size_t i = 0; i < c.items.size(); ++i)
      document.setParagraphAttributes(paragraphs[i + 1], c.items[i]);

    const auto stored = NoteBodyReader::decode(NoteStoreWriter::encodeNoteBody(document.toBody()));
    ASSERT_TRUE(stored);
    EXPECT_EQ(NoteDocument::fromBody(*stored), document);
    std::size_t unit = 0;
    for (const auto& run : stored->runs) {
      const int indent = document.attributesAt(unit).paragraph.indent;
      if (indent == 0) {
        EXPECT_FALSE(run.indentAmount) << unit;
      } else {
        EXPECT_EQ(run.indentAmount, indent) << unit;
      }
      unit += static_cast<std::size_t>(run.length.value_or(0));
    }

    const std::string html = noteHTML(document, {});
    if (*c.html) EXPECT_NE(html.find(c.html), std::string::npos) << html;
    EXPECT_EQ(noteDocumentFromHTML(html), document) << html;
  }
  // A store's level past any the editor makes is read as the deepest one.
  NoteBody deep{"x",
                {{.length = 1, .styleType = NoteStyleType::kBulletedList, .indentAmount = 400}}};
  EXPECT_EQ(NoteDocument::fromBody(deep).attributesAt(0).paragraph.indent, kMaximumListIndent);
}

}  // namespace
}  // namespace ondrel::platform::notes
