/*
 * Checks that a note written as HTML and read back is the same note, by building documents in
 * memory, passing them through the writer and the reader and comparing the result with the
 * original. Some cases also pin exact markup, so that a writer and reader that changed together
 * would still be noticed, and foreign markup is fed to the reader alone. List levels take a second
 * path as well, through the encoded store body. Each test builds its own documents and shares no
 * state with the others. Positions are UTF-16 units counted by hand from the sample text, so
 * editing a sample means recounting them.
 */
#include "platform/desktop/notes/NoteHTML.h"

#include <gtest/gtest.h>

#include "platform/Utf8.h"

namespace ondrel::platform::notes {
namespace {

using S = ParagraphStyle;

// The sample's paragraphs start at units 0, 6, 10, 14, 25 and 26; the one at 25 is empty and has
// to survive the trip too.
TEST(NoteHTMLTest, NotesFormRoundTripsParagraphAndCharacterFormats) {
  NoteDocument document(u"Title\none\ntwo\nquoted <&>\n\nlink");
  // Taken once, before styling: setting attributes leaves the text alone, so these ranges stay
  // valid for the calls below.
  const auto paragraphs = document.allParagraphs();
  document.setParagraphAttributes(paragraphs[0], {S::title});
  document.setParagraphAttributes(paragraphs[1], {S::checklist, true});
  document.setParagraphAttributes(paragraphs[2], {S::checklist});
  document.setParagraphAttributes(paragraphs[3], {S::body, false, true});
  // Units 10 and 11 are the "t" and "w" of "two", so one word holds two differently styled letters
  // and a plain one.
  document.setCharacterAttributes(10, {.bold = true, .italic = true});
  document.setCharacterAttributes(11, {.monospaced = true});
  // Units 26 to 29 are "link". The address holds double quotes, which must be escaped inside the
  // href attribute to come back unchanged.
  for (std::size_t i = 26; i < 30; ++i)
    document.setCharacterAttributes(i, {.link = "https://a.b/?x=\"1\""});
  const std::string html = noteHTML(document, {});
  EXPECT_NE(html.find("<div><h1>Title</h1></div>"), std::string::npos) << html;
  EXPECT_NE(html.find("<blockquote><div>quoted &lt;&amp;&gt;</div>"), std::string::npos) << html;
  // Covers what the two searches above do not: the checked and unchecked items, the single-letter
  // styles, the link and the empty paragraph.
  EXPECT_EQ(noteDocumentFromHTML(html), document) << html;
}

// Code inside a line keeps the monospaced face; a code block is a monostyled paragraph whose
// text needs no face of its own.
TEST(NoteHTMLTest, CodeInALineIsMonospacedAndACodeBlockMonostyled) {
  // The line break between the div and the pre separates blocks only; it must not add a paragraph
  // of its own.
  const auto document = noteDocumentFromHTML(
      "<div>Run <code>make &amp;&amp; go</code> now</div>\n<pre><code>x = 1</code></pre>");
  EXPECT_EQ(document.utf8Text(), "Run make && go now\nx = 1");
  for (std::size_t i = 0; i < document.length(); ++i) {
    // "Run " takes units 0 to 3 and "make && go" the ten units 4 to 13. The loop runs on over the
    // code block at 19 to 23, where the flag must be off even though that text stands in a code
    // element too.
    const bool code = i >= 4 && i < 14;
    EXPECT_EQ(document.attributesAt(i).character.monospaced, code) << i;
  }
  EXPECT_EQ(document.attributesAt(19).paragraph.style, S::monostyled);
  EXPECT_NE(noteHTML(document, {}).find("Run <code>make &amp;&amp; go</code> now"),
            std::string::npos);
}

TEST(NoteHTMLTest, ForeignHTMLKeepsTextAndDropsScripts) {
  // The head's title "t" must vanish along with the script, while the text of the unknown element
  // becomes a paragraph after the list.
  const auto document = noteDocumentFromHTML(
      "<html><head><title>t</title><script>alert(1)</script></head><body><p>A&nbsp;&#x1F600;"
      "</p><ol><li>x</li></ol><unknown>kept</unknown></body></html>");
  EXPECT_EQ(document.utf8Text(), "A\u00A0\U0001F600\nx\nkept");
  // Unit 5 is the "x": "A" and the no-break space take one unit each, the emoji a surrogate pair
  // at 2 and 3, and the line break is 4.
  EXPECT_EQ(document.attributesAt(5).paragraph.style, S::numberedList);
}

// Every kind of list at every level a person indents to comes back from the store body (the
// paragraph style's indent amount, left out at the top) and from the body HTML (lists nested
// inside the items above them) as it was.
TEST(NoteHTMLTest, ListLevelsRoundTripThroughTheStoreBodyAndTheBodyHTML) {
  // The attributes are given in order as style, checked, block quote and indent. An item at indent
  // n sits n + 1 lists deep, so a first item at indent 2 opens three lists before its li.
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
    // Gives the items the texts i0, i1 and so on, which the expected markup names. The
    // one-character suffix is a digit only for up to ten items.
    for (std::size_t i = 0; i < c.items.size(); ++i) text += u"\ni" + std::u16string(1, u'0' + i);
    NoteDocument document(text);
    const auto paragraphs = document.allParagraphs();
    document.setParagraphAttributes(paragraphs[0], {S::title});
    for (std::size_t i = 0; i < c.items.size(); ++i)
      document.setParagraphAttributes(paragraphs[i + 1], c.items[i]);

    const auto stored = NoteBodyReader::decode(NoteStoreWriter::encodeNoteBody(document.toBody()));
    // Stops the whole test, later cases included, since the lines below dereference the result.
    ASSERT_TRUE(stored);
    EXPECT_EQ(NoteDocument::fromBody(*stored), document);
    // The first unit of the current run, found by adding up the run lengths. With "Title\ni0\ni1",
    // a run starting at unit 9 belongs to i1 and must carry that item's level.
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
    // A case without expected markup skips only this search; its round trip is still compared.
    if (*c.html) EXPECT_NE(html.find(c.html), std::string::npos) << html;
    EXPECT_EQ(noteDocumentFromHTML(html), document) << html;
  }
  // A store's level past any the editor makes is read as the deepest one.
  NoteBody deep{"x",
                {{.length = 1, .styleType = NoteStyleType::kBulletedList, .indentAmount = 400}}};
  EXPECT_EQ(NoteDocument::fromBody(deep).attributesAt(0).paragraph.indent, kMaximumListIndent);
}

// A document of runs, each run's paragraph attributes taken by the paragraphs it starts.
struct StyledRun {
  // Holds its own line breaks; the run after one starts a new paragraph and brings that
  // paragraph's attributes.
  std::u16string text;
  ParagraphAttributes paragraph = {};
  CharacterAttributes character = {};
};
// Each run is inserted at the current end, so the order of the runs is the order of the text.
NoteDocument documentOf(const std::vector<StyledRun>& runs) {
  NoteDocument document;
  for (const auto& run : runs)
    document.replace({document.length(), 0}, run.text, {run.paragraph, run.character});
  return document;
}

// Every paragraph style, character style and attachment the simulated Notes stores (and the
// pictures it embeds), written as the note's HTML and read back: the same text, attributes,
// tables and images.
TEST(NoteHTMLTest, EveryStoredStyleRoundTripsThroughTheNotesHTML) {
  const ParagraphAttributes quoted{S::body, false, true};
  // The cell "<b>&amp;</b>" is literal text, so it must be escaped on writing and not come back as
  // a bold ampersand.
  const std::vector<std::vector<std::string>> cells = {{"Name", "<b>&amp;</b>"},
                                                       {"two\nlines", "\u00E9"}};
  struct Case {
    const char* name;
    std::vector<StyledRun> runs;
  } cases[] = {
      {"body", {{u"one\ntwo"}}},
      {"title", {{u"Title\n", {S::title}}, {u"after"}}},
      {"heading", {{u"Heading\n", {S::heading}}, {u"after"}}},
      {"subheading", {{u"Sub\n", {S::subheading}}, {u"after"}}},
      {"monostyled", {{u"x = 1\n  y\n", {S::monostyled}}, {u"after"}}},
      {"bulleted list", {{u"a\nb\n", {S::bulletedList}}, {u"after"}}},
      {"dashed list", {{u"a\nb\n", {S::dashedList}}, {u"after"}}},
      {"numbered list", {{u"a\nb\n", {S::numberedList}}, {u"after"}}},
      {"checklist", {{u"open\n", {S::checklist}}, {u"done\n", {S::checklist, true}}, {u"after"}}},
      {"lists one after another",
       {{u"a\n", {S::bulletedList}}, {u"b\n", {S::numberedList}}, {u"c", {S::dashedList}}}},
      {"empty list item", {{u"a\n\nc", {S::bulletedList}}}},
      {"list levels",
       {{u"a\n", {S::bulletedList}},
        {u"b\n", {S::bulletedList, false, false, 1}},
        {u"c\n", {S::checklist, true, false, 2}},
        {u"d", {S::numberedList}}}},
      {"block quote", {{u"before\n"}, {u"quoted\ntwice\n", quoted}, {u"after"}}},
      {"list in a block quote",
       {{u"a\n", {S::bulletedList}},
        {u"b\n", {S::bulletedList, false, true}},
        {u"c\n", {S::checklist, true, true}},
        {u"d", {S::bulletedList}}}},
      {"heading in a block quote", {{u"H\n", {S::heading, false, true}}, {u"q", quoted}}},
      {"bold", {{u"a "}, {u"bold", {}, {.bold = true}}, {u" b"}}},
      {"italic", {{u"a "}, {u"italic", {}, {.italic = true}}, {u" b"}}},
      {"underline", {{u"a "}, {u"under", {}, {.underline = true}}, {u" b"}}},
      {"strikethrough", {{u"a "}, {u"struck", {}, {.strikethrough = true}}, {u" b"}}},
      {"highlight", {{u"a "}, {u"marked", {}, {.highlight = true}}, {u" b"}}},
      {"monospaced in a line", {{u"run "}, {u"make && go", {}, {.monospaced = true}}}},
      {"link", {{u"see "}, {u"here", {}, {.link = "https://a.b/?x=\"1\"&y=<2>"}}, {u"."}}},
      {"every character style at once",
       {{u"all",
         {S::numberedList},
         {true, true, true, true, true, true, std::string("https://a.b/")}}}},
      {"characters HTML escapes", {{u"<&> \"' \u00A0 \U0001F600\ttab  two spaces"}}},
      {"empty paragraphs", {{u"a\n\n\nb"}}},
      {"table", {{u"before\n"}, {u"\uFFFC", {}, {.attachment = "PASTED-TABLE-1"}}, {u"\nafter"}}},
      {"image", {{u"see "}, {u"\uFFFC", {}, {.attachment = "PASTED-IMAGE-1"}}, {u" here"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NoteDocument document = documentOf(c.runs);
    // The reader numbers attachments itself, so the ids here must follow its scheme for the
    // documents to compare equal. Both maps go to every case, though only two cases refer to an
    // entry.
    const std::map<std::string, NoteTable> tables = {{"PASTED-TABLE-1", {cells}}};
    const std::map<std::string, NoteImageAttachment> images = {
        {"PASTED-IMAGE-1", {"image/png", {0x89, 'P', 'N', 'G', 0, 0xFF}}}};
    const std::string html = noteHTML(document, tables, images);
    const NoteFragment read = noteFragmentFromHTML(html);
    EXPECT_EQ(read.document, document) << html;
    // Text is escaped, so a match is a real tag and not sample text. Cases without an image must
    // read back an empty map.
    const bool hasImage = html.find("<img") != std::string::npos;
    EXPECT_EQ(read.images, hasImage ? images : decltype(images){});
    const bool hasTable = html.find("<table>") != std::string::npos;
    EXPECT_EQ(read.tables.size(), hasTable ? 1u : 0u);
    // Looked up only when a table was written, because at() throws on a missing key.
    if (hasTable) EXPECT_EQ(read.tables.at("PASTED-TABLE-1").rows, cells) << html;
  }
}

// A 10 MB note reads whole: every paragraph, in order, with its styles.
TEST(NoteHTMLTest, ATenMegabyteNoteReadsWhole) {
  const ParagraphAttributes styles[] = {{S::body},         {S::heading},
                                        {S::bulletedList}, {S::checklist, true},
                                        {S::numberedList}, {S::body, false, true}};
  std::vector<StyledRun> runs;
  std::size_t bytes = 0;
  for (std::size_t i = 0; bytes < 10'000'000; ++i) {
    const auto& paragraph = styles[i % std::size(styles)];
    // The number makes each paragraph's text unique, so a lost, repeated or swapped one shows in
    // the text comparison.
    const std::u16string number = utf16FromUTF8("Paragraph " + std::to_string(i) + " ");
    runs.push_back({number, paragraph});
    // Six styles alternate with two weights, so body, bulleted and numbered paragraphs get the
    // bold run and the other three do not.
    runs.push_back({u"with bold & <escaped> text", paragraph, {.bold = i % 2 == 0}});
    runs.push_back(
        {u" and a plain tail that makes the line about a hundred bytes long.\n", paragraph});
    // A low estimate that ends the loop after 100,000 paragraphs: the first already holds 12 + 26
    // + 66 = 104 characters before any markup.
    bytes += 100;
  }
  NoteDocument document = documentOf(runs);
  document.replace({document.length() - 1, 1}, u"", {});  // no empty last line
  const std::string html = noteHTML(document, {});
  // Confirms the size on the HTML itself, as the count above is only an estimate.
  ASSERT_GE(html.size(), 10'000'000u);
  const NoteDocument read = noteDocumentFromHTML(html);
  EXPECT_EQ(read.allParagraphs().size(), document.allParagraphs().size());
  // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of text as EXPECT_EQ
  // would.
  EXPECT_TRUE(read.text() == document.text());
  EXPECT_TRUE(read == document);
}

}  // namespace
}  // namespace ondrel::platform::notes
