#include "platform/desktop/notes/internal/NoteEditor.h"

#include <gtest/gtest.h>

#include "platform/Utf8.h"

namespace ondrel::platform::notes {
namespace {

using S = ParagraphStyle;

NoteDocument documentOf(std::u16string_view text, std::vector<ParagraphAttributes> styles = {}) {
  NoteDocument document(std::u16string{text});
  const auto paragraphs = document.allParagraphs();
  for (std::size_t i = 0; i < styles.size() && i < paragraphs.size(); ++i)
    document.setParagraphAttributes(paragraphs[i], styles[i]);
  return document;
}

S styleAt(const NoteEditor& editor, std::size_t offset) {
  return editor.document().attributesAt(offset).paragraph.style;
}

TEST(NoteDocumentTest, ParagraphsEndAtEveryLineBreakAndCountCrLfOnce) {
  const NoteDocument document(u"a\r\nb\u2028c\u0085d\re");
  const auto paragraphs = document.allParagraphs();
  ASSERT_EQ(paragraphs.size(), 5u);
  EXPECT_EQ(paragraphs[0], (NoteDocument::Paragraph{0, 1, 3}));
  EXPECT_EQ(paragraphs[1], (NoteDocument::Paragraph{3, 4, 5}));
  EXPECT_EQ(document.paragraphAt(2), paragraphs[0]);  // the LF of CR LF
  EXPECT_EQ(paragraphs[4], (NoteDocument::Paragraph{9, 10, 10}));
}

// The paragraphs of an edited document are found from its kept line breaks; after every edit
// they must be those of the same text read afresh, and the paragraph attributes stay whole.
TEST(NoteDocumentTest, EditsKeepTheParagraphsOfTheTextAndTheirAttributes) {
  struct Edit {
    TextRange range;
    std::u16string_view text;
  };
  const Edit edits[] = {
      {{3, 0}, u"xyz"},     // typing inside the heading
      {{10, 1}, u""},       // the break removed: the body joins the heading
      {{4, 0}, u"\r\n"},    // a CR LF
      {{5, 0}, u"q"},       // between its CR and LF
      {{0, 2}, u"\u2028"},  // a break at the start
      {{7, 99}, u"end\n"},  // a range past the end
      {{0, 0}, u""},
  };
  NoteDocument document = documentOf(u"Heading\nbody", {{S::heading}});
  for (const auto& edit : edits) {
    SCOPED_TRACE(utf8FromUTF16(edit.text));
    document.replace(edit.range, edit.text, TextAttributes{});
    const NoteDocument fresh(document.text());
    for (std::size_t offset = 0; offset <= document.length(); ++offset)
      EXPECT_EQ(document.paragraphAt(offset), fresh.paragraphAt(offset)) << offset;
    for (const auto& paragraph : document.allParagraphs()) {
      for (std::size_t i = paragraph.start; i < paragraph.end; ++i) {
        EXPECT_EQ(document.attributesAt(i).paragraph,
                  document.attributesAt(paragraph.start).paragraph);
      }
    }
  }
  // Typed inside the heading, the letters took its style.
  NoteDocument heading = documentOf(u"Heading\nbody", {{S::heading}});
  heading.replace({3, 0}, u"xyz", TextAttributes{});
  EXPECT_EQ(heading.attributesAt(4).paragraph.style, S::heading);
  EXPECT_EQ(heading.attributesAt(11).paragraph.style, S::body);
  // Equal documents compare equal, whatever their own tables hold.
  NoteDocument copy(heading.text());
  copy.setParagraphAttributes(copy.paragraphAt(0), {S::heading});
  EXPECT_EQ(copy, heading);
  copy.setCharacterAttributes(0, {.bold = true});
  EXPECT_NE(copy, heading);
}

// A reader appends a note run by run; the document it builds must be the one the same runs
// give through `replace` at the end: paragraphs that join the run before them, CR LF split
// between two runs, breaks inside runs, the last unit taken off.
TEST(NoteDocumentTest, ABuiltDocumentIsTheOneItsRunsMakeThroughEdits) {
  struct Run {
    std::u16string_view text;
    TextAttributes attributes;
  };
  const TextAttributes heading{{S::heading}, {}};
  const TextAttributes boldItem{{S::checklist, true, false, 2}, {.bold = true}};
  const TextAttributes link{{S::body, false, true}, {.link = "https://example.com/?a=1"}};
  const TextAttributes image{{S::bulletedList}, {.attachment = "PASTED-IMAGE-1"}};
  const Run runs[] = {
      {u"Head", heading},
      {u"ing joined", boldItem},
      {u" and more\nItem", boldItem},
      {u"", heading},
      {u" tail\r", link},
      {u"\nafter CR LF", heading},
      {u"\u2028x\ny\r\nz", image},
      {u"\uFFFC", image},
      {u"\n\n", link},
      {u"last\r", heading},
      {u"\n", boldItem},
  };
  NoteDocument edited;
  NoteDocument::Builder builder;
  for (std::size_t count = 0; const auto& run : runs) {
    edited.replace({edited.length(), 0}, run.text, run.attributes);
    builder.append(run.text, run.attributes);
    ++count;
    SCOPED_TRACE(count);
    ASSERT_EQ(builder.text(), edited.text());
  }
  edited.replace({edited.length() - 1, 1}, u"", {});
  builder.removeLast();
  const NoteDocument built = builder.take();
  EXPECT_EQ(built, edited);
  EXPECT_EQ(built.allParagraphs(), edited.allParagraphs());
  for (std::size_t offset = 0; offset < built.length(); ++offset)
    EXPECT_EQ(built.attributesAt(offset), edited.attributesAt(offset)) << offset;
  EXPECT_EQ(built.attributesAt(6).paragraph.style, S::heading);  // joined the heading
  EXPECT_EQ(builder.take(), NoteDocument());
  // A set met again is the one appended before: with what stood between them removed, the two
  // runs of it are one, as in the edited document.
  NoteDocument twice;
  for (const auto& attributes : {heading, boldItem, link, heading, boldItem}) {
    builder.append(u"ab", attributes);
    twice.replace({twice.length(), 0}, u"ab", attributes);
  }
  NoteDocument again = builder.take();
  again.replace({2, 4}, u"", {});
  twice.replace({2, 4}, u"", {});
  EXPECT_EQ(again.toBody(), twice.toBody());
}

TEST(NoteDocumentTest, BodyRoundTripKeepsEveryAttribute) {
  NoteDocument document = documentOf(u"Title\nItem\nQuote \U0001F600 link",
                                     {{S::title}, {S::checklist, true}, {S::body, false, true}});
  document.setCharacterAttributes(11, {.bold = true, .italic = true, .underline = true});
  document.setCharacterAttributes(12, {.strikethrough = true, .highlight = true});
  document.setCharacterAttributes(13, {.monospaced = true});
  for (std::size_t i = 20; i < 24; ++i) document.setCharacterAttributes(i, {.link = "https://x.y"});
  const auto body = document.toBody();
  const auto decoded = NoteBodyReader::decode(NoteStoreWriter::encodeNoteBody(body));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(NoteDocument::fromBody(*decoded), document);
  // Code keeps its face as the run's font, as Notes stores it; other versions' mono faces too.
  EXPECT_EQ(decoded->runs[4].fontName, "Menlo-Regular");
  NoteBody courier = body;
  courier.runs[4].fontName = "Courier";
  courier.runs[5].fontName = "Helvetica";
  const auto read = NoteDocument::fromBody(courier);
  EXPECT_TRUE(read.attributesAt(13).character.monospaced);
  EXPECT_FALSE(read.attributesAt(14).character.monospaced);
  EXPECT_EQ(document.title(), "Title");
  EXPECT_EQ(document.snippet(), "Item");
}

TEST(NoteEditorTest, AStyleOnTheEmptyLastLineIsWhatIsTypedThere) {
  NoteEditor editor(documentOf(u"Plan\n", {{S::body}}));
  editor.setSelection({5, 0});
  EXPECT_TRUE(editor.apply(FormatCommand::title));
  EXPECT_TRUE(editor.apply(FormatCommand::quote));
  editor.insertText(u"Packing");
  EXPECT_EQ(styleAt(editor, 5), S::title);
  EXPECT_TRUE(editor.document().attributesAt(5).paragraph.blockQuote);
  EXPECT_EQ(styleAt(editor, 0), S::body);
  // Return continues the quote on a new empty last line; Block Quote there ends it.
  editor.insertNewline();
  EXPECT_TRUE(editor.isActive(FormatCommand::quote));
  EXPECT_TRUE(editor.apply(FormatCommand::quote));
  EXPECT_FALSE(editor.isActive(FormatCommand::quote));
  editor.insertText(u"After");
  EXPECT_FALSE(editor.document().attributesAt(13).paragraph.blockQuote);
  EXPECT_TRUE(editor.document().attributesAt(5).paragraph.blockQuote);
}

TEST(NoteEditorTest, ReturnContinuesListsEndsEmptyItemsAndLeavesTitles) {
  NoteEditor editor(documentOf(u"Title\nitem", {{S::title}, {S::bulletedList}}));
  editor.setSelection({5, 0});
  editor.insertNewline();
  EXPECT_EQ(styleAt(editor, 6), S::body);  // the paragraph after a title is body text
  editor.setSelection({editor.document().length(), 0});
  editor.insertNewline();
  editor.insertText(u"next");
  EXPECT_EQ(editor.document().utf8Text(), "Title\n\nitem\nnext");
  EXPECT_EQ(styleAt(editor, 12), S::bulletedList);
  editor.insertNewline();
  editor.insertNewline();  // an empty item: the list ends, no new line
  EXPECT_EQ(editor.document().utf8Text(), "Title\n\nitem\nnext\n");
}

TEST(NoteEditorTest, DeleteRemovesPairsAndCrLfAsOneAndListStyleFirst) {
  NoteEditor editor(documentOf(u"a\r\n\U0001F600", {{S::body}, {S::body}}));
  editor.setSelection({5, 0});
  editor.deleteBackward();
  EXPECT_EQ(editor.document().text(), u"a\r\n");
  editor.deleteBackward();
  EXPECT_EQ(editor.document().text(), u"a");
  NoteEditor list(documentOf(u"x\ny", {{S::body}, {S::checklist}}));
  list.setSelection({2, 0});
  list.deleteBackward();
  EXPECT_EQ(styleAt(list, 2), S::body);
  EXPECT_EQ(list.document().text(), u"x\ny");
}

TEST(NoteEditorTest, FormatCommandsToggleAndMarksFollowTheSelection) {
  NoteEditor editor(documentOf(u"one\ntwo\nthree"));
  editor.setSelection({0, 7});
  struct Case {
    FormatCommand command;
    bool activeAfter;
  } cases[] = {
      {FormatCommand::bulletedList, true}, {FormatCommand::bulletedList, false},
      {FormatCommand::heading, true},      {FormatCommand::quote, true},
      {FormatCommand::quote, false},       {FormatCommand::bold, true},
      {FormatCommand::bold, false},        {FormatCommand::strikethrough, true},
  };
  for (const auto& c : cases) {
    editor.apply(c.command);
    EXPECT_EQ(editor.isActive(c.command), c.activeAfter) << static_cast<int>(c.command);
  }
  EXPECT_EQ(styleAt(editor, 8), S::body);  // the third paragraph was not selected
  editor.setSelection({8, 0});
  EXPECT_FALSE(editor.isActive(FormatCommand::heading));
  editor.apply(FormatCommand::italic);  // a caret: the next typed text is italic
  editor.insertText(u"x");
  EXPECT_TRUE(editor.document().attributesAt(8).character.italic);
  EXPECT_FALSE(editor.document().attributesAt(9).character.italic);
}

// Tab and Shift-Tab (Format > Indentation) move each list item the selection touches one level
// in or out; other paragraphs stay, Shift-Tab at the top and Tab at the deepest level change
// nothing, and without a list item in the selection Tab is no indent at all.
TEST(NoteEditorTest, TabAndShiftTabIndentAndOutdentTheSelectedListItems) {
  // "Title\na\nb\nc\nd\nbody": offsets 6, 8, 10, 12 and 14 start the paragraphs after the title.
  const std::vector<ParagraphAttributes> start = {{S::title},
                                                  {S::bulletedList},
                                                  {S::numberedList, false, false, 1},
                                                  {S::checklist, true},
                                                  {S::dashedList, false, false, kMaximumListIndent},
                                                  {S::body}};
  constexpr int deepest = kMaximumListIndent;
  struct Case {
    const char* name;
    TextRange selection;
    FormatCommand command;
    bool selectsItem;
    bool changed;
    std::vector<int> indents;  // of the six paragraphs after the command
  } cases[] = {
      {"Tab in a bulleted item",
       {7, 0},
       FormatCommand::increaseIndent,
       true,
       true,
       {0, 1, 1, 0, deepest, 0}},
      {"Tab at an item's start",
       {8, 0},
       FormatCommand::increaseIndent,
       true,
       true,
       {0, 0, 2, 0, deepest, 0}},
      {"Shift-Tab in a numbered item",
       {9, 0},
       FormatCommand::decreaseIndent,
       true,
       true,
       {0, 0, 0, 0, deepest, 0}},
      {"Shift-Tab at the top",
       {6, 0},
       FormatCommand::decreaseIndent,
       true,
       false,
       {0, 0, 1, 0, deepest, 0}},
      {"Tab at the deepest level",
       {13, 0},
       FormatCommand::increaseIndent,
       true,
       false,
       {0, 0, 1, 0, deepest, 0}},
      {"a selection over three items",
       {6, 5},
       FormatCommand::increaseIndent,
       true,
       true,
       {0, 1, 2, 1, deepest, 0}},
      {"a selection over the title and an item",
       {2, 5},
       FormatCommand::increaseIndent,
       true,
       true,
       {0, 1, 1, 0, deepest, 0}},
      {"Tab in body text",
       {15, 0},
       FormatCommand::increaseIndent,
       false,
       false,
       {0, 0, 1, 0, deepest, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NoteEditor editor(documentOf(u"Title\na\nb\nc\nd\nbody", start));
    editor.setSelection(c.selection);
    EXPECT_EQ(editor.selectsListItem(), c.selectsItem);
    EXPECT_EQ(editor.apply(c.command), c.changed);
    std::vector<int> indents;
    for (const auto& p : editor.document().allParagraphs())
      indents.push_back(editor.document().attributesAt(p.start).paragraph.indent);
    EXPECT_EQ(indents, c.indents);
    EXPECT_TRUE(editor.document().attributesAt(10).paragraph.checked);  // only the level moves
    EXPECT_EQ(editor.selection(), c.selection);
  }
}

// A new item continues its level and numbered items count within their level; an empty last
// item takes its level for what is typed there; a paragraph leaving the list leaves its level.
TEST(NoteEditorTest, ListLevelsGoOnThroughReturnAndNumberByLevel) {
  NoteEditor editor(documentOf(u"one", {{S::numberedList}}));
  editor.setSelection({3, 0});
  editor.insertNewline();
  EXPECT_TRUE(editor.apply(FormatCommand::increaseIndent));  // the empty last item
  editor.insertText(u"in");
  editor.insertNewline();
  editor.insertText(u"in2");
  editor.insertNewline();
  EXPECT_TRUE(editor.apply(FormatCommand::decreaseIndent));
  editor.insertText(u"two");
  EXPECT_EQ(editor.document().utf8Text(), "one\nin\nin2\ntwo");
  std::vector<std::pair<int, std::string>> items;
  for (const auto& run : editor.runs({0, editor.document().length()})) {
    items.push_back({editor.document().attributesAt(run.range.location).paragraph.indent,
                     run.listPrefix.value_or("")});
  }
  EXPECT_EQ(items,
            (std::vector<std::pair<int, std::string>>{{0, "1."}, {1, "1."}, {1, "2."}, {0, "2."}}));
  // Outside a list Tab is no indent; a list item made body text is back at the margin.
  editor.setSelection({5, 0});
  EXPECT_TRUE(editor.apply(FormatCommand::body));
  EXPECT_EQ(editor.document().attributesAt(5).paragraph, ParagraphAttributes{});
  EXPECT_FALSE(editor.selectsListItem());
}

TEST(NoteEditorTest, ArrowsMoveAndExtendOverSurrogatePairs) {
  NoteEditor editor(documentOf(u"ab\U0001F600\ncd"));
  editor.setSelection({2, 0});
  editor.moveRight(true);
  EXPECT_EQ(editor.selection(), (TextRange{2, 2}));
  editor.moveLeft(false);
  EXPECT_EQ(editor.selection(), (TextRange{2, 0}));
  editor.moveDown(false);
  EXPECT_EQ(editor.selection(), (TextRange{7, 0}));
  editor.moveUp(true);
  EXPECT_EQ(editor.selection(), (TextRange{2, 5}));
}

TEST(NoteEditorTest, RunsAndBoundsDescribeTheText) {
  NoteEditor editor(
      documentOf(u"Head\nx\ny", {{S::heading}, {S::numberedList}, {S::numberedList}}));
  const auto runs = editor.runs({0, 8});
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].styleName, "Heading");
  EXPECT_EQ(runs[2].listPrefix, "2.");
  std::string plain;
  for (const auto& run : runs) plain += run.text;
  EXPECT_EQ(plain, editor.document().utf8Text());
  // Under the heading's taller line, past the text inset, the item's marker margin and one
  // 7-point body unit in (the desktop's fixed metrics); lines whole within the inset.
  const double heading = typographyOf(S::heading).lineHeight;
  const double item = 100 + kTextInset + kListMarkerMargin;
  EXPECT_EQ(editor.boundsForRange({6, 0}, Rect(100, 50, 300, 200)),
            Rect(item + 7, 50 + heading, 0, 17));
  EXPECT_EQ(editor.boundsForRange({0, 6}, Rect(0, 0, 300, 200)),
            Rect(kTextInset, 0, 300 - 2 * kTextInset, heading + 17));
  EXPECT_EQ(editor.offsetAt({item + 5, 50 + heading + 2}, Rect(100, 50, 300, 200)), 6u);
}

}  // namespace
}  // namespace ondrel::platform::notes
