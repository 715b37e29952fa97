// Tables in the simulated Notes: the table documents read back as written (and damaged ones as
// nothing), the editor's table command and its cells under the keys, the grid in the layout, and
// the tables of a library saved and read again.
#include <gtest/gtest.h>

#include "platform/Utf8.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/notes/NotesLibrary.h"
#include "platform/desktop/notes/internal/NoteEditor.h"
#include "testing/NoteStoreBuilder.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel::platform::notes {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Each cell names its own row and column, so a swapped or shifted cell shows in a comparison.
// gridOf(2, 2) gives {"0:0", "0:1"} and {"1:0", "1:1"}.
NoteTable gridOf(std::size_t rows, std::size_t columns) {
  NoteTable table;
  for (std::size_t r = 0; r < rows; ++r) {
    table.rows.emplace_back();
    for (std::size_t c = 0; c < columns; ++c)
      table.rows.back().push_back(std::to_string(r) + ":" + std::to_string(c));
  }
  return table;
}

// Each case is encoded and decoded twice, compressed and plain. The expected rows stand apart from
// the table because the reader fills uneven rows up to the full width.
TEST(NoteTableReaderTest, ReadsWhatTheWriterWritesAndNothingFromDamagedData) {
  struct Case {
    const char* name;
    NoteTable table;
    Rows expected;
  };
  // The last cell holds a line break and a letter outside ASCII, and both must come back
  // unchanged.
  const Rows small = {{"Quarter", "Revenue"}, {"Q1", "120"}, {"Q2", "1\n35 \u00e9"}};
  NoteTable throughContents{small};
  throughContents.rowsThroughContents = true;
  NoteTable rightToLeft{small};
  rightToLeft.rightToLeft = true;
  NoteTable withoutCells{small};
  // Without the cells the row and column sets still give the size, so three rows of two empty
  // strings are expected rather than a failure.
  withoutCells.omitCellColumns = true;
  const Case cases[] = {
      {"plain", NoteTable{small}, small},
      {"rows through the ordering's contents", throughContents, small},
      {"right to left", rightToLeft, small},
      {"no cells", withoutCells, Rows(3, std::vector<std::string>(2))},
      {"uneven rows", NoteTable{{{"a"}, {"b", "c"}}}, {{"a", ""}, {"b", "c"}}},
      {"empty", NoteTable{}, {}},
      {"1,000 rows of 50 columns", gridOf(1000, 50), gridOf(1000, 50).rows},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = NoteTableReader::decode(NoteStoreWriter::encodeTable(c.table));
    // The lines below dereference the result, so a failed read must end the test here; the trace
    // then tells which case it was.
    ASSERT_TRUE(read);
    EXPECT_EQ(read->rows, c.expected);
    EXPECT_EQ(read->rightToLeft, c.table.rightToLeft);
    // The plain document (without gzip) reads too.
    EXPECT_EQ(NoteTableReader::decode(NoteStoreWriter::encodeTableDocument(c.table))->rows,
              c.expected);
  }
  const Bytes document = NoteStoreWriter::encodeTableDocument(NoteTable{small});
  // Four kinds of failure: no bytes, a document cut in half, a gzip start without a complete
  // stream behind it, and a well-formed note body that holds no table.
  const Bytes damaged[] = {
      {},
      Bytes(document.begin(), document.begin() + static_cast<std::ptrdiff_t>(document.size() / 2)),
      Bytes{0x1F, 0x8B, 0x08, 0x00, 0x01, 0x02},
      NoteStoreWriter::plainBody("not a table"),
  };
  for (const auto& bytes : damaged) EXPECT_FALSE(NoteTableReader::decode(bytes)) << bytes.size();
}

class NoteEditorTablesTest : public ::testing::Test {
 protected:
  // Usable only while the caret is in a table, because tableCaret() is dereferenced without a
  // check.
  const NoteTable& table() const { return editor_.tables().at(editor_.tableCaret()->table); }
  NoteEditor editor_{NoteDocument(u"Intro")};
};

TEST_F(NoteEditorTablesTest, TheTableCommandPutsTheCaretInTheFirstCellAndKeysFillTheCells) {
  // A selection is a start and a length, so {5, 0} is the caret behind the last letter of "Intro".
  editor_.setSelection({5, 0});
  ASSERT_TRUE(editor_.apply(FormatCommand::table));
  EXPECT_EQ(editor_.document().text(), u"Intro\n\uFFFC");
  ASSERT_TRUE(editor_.tableCaret());
  EXPECT_EQ(editor_.tableCaret()->cell, (NoteTableCell{0, 0}));
  // In the text a table is a single character in a paragraph of its own. Five letters and the line
  // break put it at index 6, and the selection stays there while the caret moves among the cells.
  EXPECT_EQ(editor_.selection(), (TextRange{6, 0}));

  editor_.insertText(u"Item");
  // false moves forward and true moves back, as the step from the "2x" cell to the one before it
  // shows further down.
  ASSERT_TRUE(editor_.moveToNextCell(false));
  editor_.insertText(u"Cost");
  EXPECT_FALSE(editor_.insertNewline());  // to the next row: no edit
  EXPECT_EQ(editor_.tableCaret()->cell, (NoteTableCell{1, 0}));
  ASSERT_TRUE(editor_.moveToNextCell(false));
  editor_.insertText(u"Tea");
  EXPECT_TRUE(editor_.insertNewline());  // the last row: a row is added
  EXPECT_EQ(editor_.tableCaret()->cell, (NoteTableCell{2, 0}));
  ASSERT_TRUE(editor_.moveToNextCell(false));
  editor_.insertText(u"2x");
  // Inside a cell this removes one character of the cell, so "2x" becomes "2" and the placeholder
  // in the text stays.
  EXPECT_TRUE(editor_.deleteBackward());
  ASSERT_TRUE(editor_.moveToNextCell(true));
  editor_.insertText(u"Milk");
  // The cell at row 1, column 0 is empty because the caret passed through it without typing.
  EXPECT_EQ(table().rows, (Rows{{"Item", "Cost"}, {"", "Tea"}, {"Milk", "2"}}));
  // Many edits of one table are reported once, and taking the report clears it, so the second call
  // finds nothing.
  EXPECT_EQ(editor_.takeChangedTables().size(), 1u);
  EXPECT_TRUE(editor_.takeChangedTables().empty());
  // The text around the table never changed.
  EXPECT_EQ(editor_.document().text(), u"Intro\n\uFFFC");

  // Down from the last row leaves the table; text typed after it gets a paragraph of its own.
  editor_.moveDown(false);
  EXPECT_FALSE(editor_.tableCaret());
  editor_.insertText(u"After");
  EXPECT_EQ(editor_.document().text(), u"Intro\n\uFFFC\nAfter");
  editor_.setSelection({0, 0});
  // With the caret outside the table, typing goes into the note's text again.
  editor_.insertText(u"x");
  EXPECT_EQ(editor_.document().text(), u"xIntro\n\uFFFC\nAfter");
}

TEST_F(NoteEditorTablesTest, TheTableCommandOverASelectionMakesItsTextTheCells) {
  editor_.setDocument(NoteDocument(u"one two three"));
  editor_.setSelection({4, 3});
  ASSERT_TRUE(editor_.apply(FormatCommand::table));
  // {4, 3} covers "two", which moves into the cell. The text on both sides keeps its spaces and
  // gets paragraphs of its own.
  EXPECT_EQ(editor_.document().text(), u"one \n\uFFFC\n three");
  EXPECT_EQ(table().rows, (Rows{{"two"}}));

  editor_.setDocument(NoteDocument(u"a\tb\nc\td\n"));
  // The selection covers all 8 characters. Tabs separate columns and line breaks separate rows,
  // and the final line break does not start a third row.
  editor_.setSelection({0, 8});
  ASSERT_TRUE(editor_.apply(FormatCommand::table));
  EXPECT_EQ(table().rows, (Rows{{"a", "b"}, {"c", "d"}}));
}

TEST_F(NoteEditorTablesTest, TheGridIsSizedToItsCellsAndDamagedOrHugeTablesStillLayOut) {
  auto document = NoteDocument(u"Title\n\uFFFC\n\uFFFC\n\uFFFC\nEnd");
  const auto paragraphs = document.allParagraphs();
  const char* ids[] = {"small", "damaged", "huge"};
  // Paragraph 0 is the title, so the three placeholders are paragraphs 1 to 3.
  for (int i = 0; i < 3; ++i)
    document.setCharacterAttributes(paragraphs[i + 1].start, {.attachment = ids[i]});
  editor_.setDocument(document);
  editor_.setTables({{"small", NoteTable{{{"a much longer cell", "x"}, {"y\nz", ""}}}},
                     {"huge", gridOf(1000, 50)}},
                    {"damaged"});
  const auto layout = editor_.layout(600);
  ASSERT_TRUE(layout.isComplete());
  const auto& lines = layout.lines();
  ASSERT_EQ(lines.size(), 5u);
  const auto& small = *lines[1].table;
  EXPECT_EQ(small.columns(), 2u);
  // columnLefts has one entry more than there are columns, the right edge of the last, so the
  // difference of two neighbours is a width. The long text makes the first column the wider one.
  EXPECT_GT(small.columnLefts[1], small.columnLefts[2] - small.columnLefts[1]);
  // A lone "x" needs less than the minimum, so the minimum applies.
  EXPECT_DOUBLE_EQ(small.columnLefts[2] - small.columnLefts[1], kTableMinimumColumnWidth);
  // The second row holds two lines.
  EXPECT_DOUBLE_EQ(small.rowTops[2] - small.rowTops[1],
                   2 * (kTableLineHeight) + 2 * kTableCellPaddingY);
  // The line is higher than its grid by one margin above and one below.
  EXPECT_DOUBLE_EQ(lines[1].height, small.height() + 2 * kTableMargin);
  EXPECT_TRUE(lines[2].table && lines[2].table->damaged);
  EXPECT_EQ(lines[3].table->rows(), 1000u);
  EXPECT_EQ(lines[3].table->columns(), 50u);
  // The line after the huge table starts exactly where that table ends, so the full height of its
  // 1,000 rows is counted.
  EXPECT_DOUBLE_EQ(lines[4].top, lines[3].top + lines[3].height);

  // A click in a cell puts the caret there; a damaged table takes no caret. The grids stand at
  // the text's inset.
  EXPECT_EQ(lines[1].indent, kTextInset);
  const Rect frame(100, 100, 600, 400);
  // The frame starts at (100, 100), and clicks are given in the same coordinates as the frame, so
  // its origin is added to the layout's positions.
  const double gridTop = 100 + lines[1].top + kTableMargin;
  const double gridLeft = 100 + kTextInset;
  ASSERT_TRUE(editor_.clickTableCell(
      {gridLeft + small.columnLefts[1] + 10, gridTop + small.rowTops[1] + 5}, frame));
  EXPECT_EQ(editor_.tableCaret()->cell, (NoteTableCell{1, 1}));
  EXPECT_FALSE(
      editor_.clickTableCell({gridLeft + 10, 100 + lines[2].top + kTableMargin + 5}, frame));
}

TEST(NoteTablesLibraryTest, EditedTablesAreSavedAndDamagedOnesReadAsDamaged) {
  TestEnvironment environment;
  testing::TemporaryDirectory directory;
  const auto file = directory.file("NoteStore.sqlite");
  testing::NoteStoreBuilder builder;
  const auto account = builder.addAccount({"iCloud", std::nullopt});
  const auto folder = builder.addFolder({"Notes", account});
  NoteBody body{"Sums\n\uFFFC\n\uFFFC", {}};
  // The run lengths must add up to the text: 5 for the title with its line break, then 1 each for
  // a placeholder, a line break and a placeholder, 8 in all.
  body.runs = {{.length = 5, .styleType = NoteStyleType::kTitle},
               {.length = 1, .attachmentIdentifier = "T1"},
               {.length = 1},
               {.length = 1, .attachmentIdentifier = "T2"}};
  const auto note = builder.addNote({.title = "Sums",
                                     .folder = folder,
                                     .account = account,
                                     .body = NoteStoreWriter::encodeNoteBody(body)});
  builder.addAttachment({.note = note,
                         .identifier = "T1",
                         .mergeableData1 = NoteStoreWriter::encodeTable({{{"a", "b"}}})});
  // Three bytes that do not decode as a table, so this identifier must turn up among the damaged
  // ones.
  builder.addAttachment({.note = note, .identifier = "T2", .mergeableData1 = Bytes{1, 2, 3}});
  builder.write(file);

  auto library = NotesLibrary::open(file);
  ASSERT_TRUE(library) << library.error().message;
  NotesNote* sums = (*library)->note(note);
  ASSERT_TRUE(sums);
  EXPECT_EQ(sums->tables.at("T1").rows, (Rows{{"a", "b"}}));
  EXPECT_EQ(sums->damagedTables, std::set<std::string>{"T2"});
  sums->tables.at("T1").rows[0][1] = "edited";
  // Changing the cells is not enough: save() writes only the tables whose identifiers are in this
  // set.
  sums->changedTables.insert("T1");
  ASSERT_TRUE((*library)->save(*sums, 800000000.0));
  // Closes the first connection, so what is read next comes from the file and not from the edited
  // objects.
  library->reset();

  auto reopened = NotesLibrary::open(file);
  ASSERT_TRUE(reopened);
  // This is the real proof of the write, because save() also reports success for a library that is
  // read-only.
  EXPECT_EQ((*reopened)->note(note)->tables.at("T1").rows, (Rows{{"a", "edited"}}));
  EXPECT_EQ((*reopened)->note(note)->damagedTables, std::set<std::string>{"T2"});
}

}  // namespace
}  // namespace ondrel::platform::notes
