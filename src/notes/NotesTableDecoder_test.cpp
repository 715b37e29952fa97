/*
 * Checks table decoding mostly from end to end: NoteStoreBuilder encodes a small table,
 * decodeTableText reads it back, and the exact Markdown or fallback list is compared. Flags on
 * NoteTable select the less common document shapes. The last tests call the string filter and the
 * parsing helpers directly with small inputs.
 */
#include "notes/NotesTableDecoder.h"

#include <gtest/gtest.h>

#include "notes/NotesDatabaseAccess.h"
#include "testing/NoteStoreBuilder.h"

namespace ondrel {
namespace {

using testing::NoteStoreBuilder;
using testing::NoteTable;

std::optional<std::string> decode(const NoteTable& table) {
  return NotesDatabaseAccess::decodeTableText(NoteStoreBuilder::encodeTable(table));
}

TEST(NotesTableDecoderTest, TableWithEmptyCellRendersThreeLines) {
  EXPECT_EQ(decode({{{"Name", "Qty"}, {"Apples", ""}}}),
            "| Name | Qty |\n| --- | --- |\n| Apples |   |");
}

TEST(NotesTableDecoderTest, MultiLineCellsAndPipesAreEscaped) {
  // The "\r\n" yields two breaks because the decoder turns the carriage return into a line feed of
  // its own. The pipe is escaped so it does not start another cell.
  EXPECT_EQ(decode({{{"H"}, {"line one\r\nline | two"}}}),
            "| H |\n| --- |\n| line one<br><br>line \\| two |");
}

TEST(NotesTableDecoderTest, RightToLeftTableListsColumnsLastFirst) {
  NoteTable table{{{"a", "b", "c"}, {"1", "2", "3"}}};
  table.rightToLeft = true;
  EXPECT_EQ(decode(table), "| c | b | a |\n| --- | --- | --- |\n| 3 | 2 | 1 |");
}

TEST(NotesTableDecoderTest, RowReachedThroughOrderingContentsTakesItsPosition) {
  NoteTable table{{{"h1", "h2"}, {"x", "y"}}};
  table.rowsThroughContents = true;
  EXPECT_EQ(decode(table), "| h1 | h2 |\n| --- | --- |\n| x | y |");
}

TEST(NotesTableDecoderTest, MissingCellColumnsFallsBackToDistinctStrings) {
  NoteTable table{{{"Fruit", "Fruit"}, {"Pear", "42"}}};
  // Without its cells no table object is complete, so the strings are listed instead. "Fruit"
  // appears once because repeats are dropped, and "42" is missing because it has only digits.
  table.omitCellColumns = true;
  EXPECT_EQ(decode(table), "[Table]\nFruit\nPear");
}

TEST(NotesTableDecoderTest, DocumentOfOnlyKeysUUIDsAndNumbersYieldsNothing) {
  testing::ProtobufWriter w;
  // Each string is stopped by a different rule: an exact key name, the UUID pattern, digits and
  // marks only, and a known prefix.
  w.bytes(1, std::string_view("crRows"))
      .bytes(2, std::string_view("3F2504E0-4F89-11D3-9A0C-0305E82C3301"))
      .bytes(3, std::string_view("12 - 34"))
      .bytes(4, std::string_view("com.apple.notes.ICTable"));
  EXPECT_FALSE(NotesDatabaseAccess::decodeTableText(w.data()));
  EXPECT_FALSE(NotesDatabaseAccess::decodeTableText({}));
}

TEST(NotesTableDecoderTest, FallbackFilterTable) {
  struct Case {
    const char* text;
    bool accepted;
  };
  const Case cases[] = {
      {"Groceries", true},
      {"com.apple.notes.table", false},
      {"CRTableRow", false},
      {"identity", false},
      {"x CRTableColumnDirection", false},
      {"id 3F2504E0-4F89-11D3-9A0C-0305E82C3301", false},
      {"12_3$ -", false},
      {"\xe6\x97\xa5\xe6\x9c\xac", true},
      {"...", false},
      {"Caf\xc3\xa9 au lait", true},
  };
  for (const auto& c : cases) EXPECT_EQ(isTableFallbackText(c.text), c.accepted) << c.text;
}

TEST(NotesTableDecoderTest, OutOfRangeIndexesAreSkipped) {
  testing::ProtobufWriter id;
  // These bytes hold a single varint, so the ordered set is absent and the count is 0, and the
  // cell dictionary is absent too, leaving the grid untouched.
  id.varint(6, 99);
  TablePositions positions;
  EXPECT_EQ(readTableOrderedSet(id.data(), positions, {}, {}), 0);
  TableGrid grid(1, std::vector<std::string>(1));
  fillTableCells(id.data(), positions, positions, grid, {});
  EXPECT_EQ(grid[0][0], "");
  // All 64 bits set reads as a negative number, and with no other field left there is no ID.
  EXPECT_EQ(parseTableObjectID(testing::ProtobufWriter().varint(2, ~0ull).data()), std::nullopt);
}

}  // namespace
}  // namespace ondrel
