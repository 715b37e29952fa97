// The tables of the editor: inserting one (from the selection's text, or empty), the caret in a
// cell and what the keys do there (typing, Delete, Return, Tab, the arrows), the grids the layout
// draws, and text typed beside a table, which goes into a paragraph of its own as the table keeps
// its line.
#include <algorithm>

#include "platform/Crypto.h"
#include "platform/Utf8.h"
#include "platform/desktop/TextGeometry.h"
#include "platform/desktop/notes/internal/NoteEditor.h"

namespace ondrel::platform::notes {
namespace {

// The selection's text as a table's cells: a row for each line, a column for each tab.
NoteTable tableOfText(std::u16string_view text) {
  // "a\tb\nc" first gives rows of two cells and one cell, and the padding at the end makes the
  // second row "c" and an empty cell.
  NoteTable table;
  for (const auto line : cellLines(text)) {
    std::vector<std::string> row;
    std::size_t start = 0;
    // i runs one past the last unit so that the end of the line closes its last cell as a tab
    // would. A blank line thus gives one empty cell, and a trailing tab an empty last one.
    for (std::size_t i = 0; i <= line.size(); ++i) {
      if (i < line.size() && line[i] != u'\t') continue;
      row.push_back(utf8FromUTF16(line.substr(start, i - start)));
      start = i + 1;
    }
    table.rows.push_back(std::move(row));
  }
  // A selection that ends with its paragraph's break has no row after it.
  if (table.rows.size() > 1 && table.rows.back() == std::vector<std::string>{""})
    table.rows.pop_back();
  // The other methods count on rows of equal width, so short rows are filled with empty cells up
  // to the widest.
  std::size_t columns = 0;
  for (const auto& row : table.rows) columns = std::max(columns, row.size());
  for (auto& row : table.rows) row.resize(columns);
  return table;
}

}  // namespace

// Replaces the tables as a whole. With `changed`, each of the new tables counts as edited; without
// it none does, whatever was edited before.
void NoteEditor::setTables(std::map<std::string, NoteTable> tables, std::set<std::string> damaged,
                           bool changed) {
  tables_ = std::move(tables);
  damagedTables_ = std::move(damaged);
  changedTables_.clear();
  if (changed) {
    for (const auto& [identifier, table] : tables_) changedTables_.insert(identifier);
  }
  // Grids measured from the old tables and a caret naming one of them would outlive what they
  // describe.
  geometry_.clear();
  tableCaret_.reset();
}

// U+FFFC alone does not make a table, as any attachment may stand behind it: its identifier must
// also be among the readable or the damaged tables. An offset at or past the end is false.
bool NoteEditor::isTableAt(std::size_t offset) const {
  if (offset >= document_.length() || document_.text()[offset] != u'\uFFFC') return false;
  const auto& attachment = document_.attributesAt(offset).character.attachment;
  return attachment && (tables_.contains(*attachment) || damagedTables_.contains(*attachment));
}

// Returns the text with the breaks it needs to stay off a table's line. "ab" typed after a table
// that ends its line becomes "\nab" and the caret moves on by one; typed at the line start before
// a table it becomes "ab\n", and the caret stays, since that break comes after it.
std::u16string NoteEditor::besideTable(std::u16string_view text, std::size_t& caret) const {
  std::u16string placed(text);
  if (text.empty()) return placed;
  const auto& all = document_.text();
  const std::size_t from = selection_.location;
  const std::size_t to = selection_.end();
  // The unit after the selection counts, not the one after its start, because the selected text is
  // about to be replaced.
  const bool lineEndsAfter = to >= all.size() || isLineBreak(all[to]);
  if (from > 0 && isTableAt(from - 1) && lineEndsAfter && !isLineBreak(text.front())) {
    placed.insert(placed.begin(), u'\n');
    ++caret;
  }
  const bool lineStartsBefore = from == 0 || isLineBreak(all[from - 1]);
  if (isTableAt(to) && lineStartsBefore && !isLineBreak(text.back())) placed.push_back(u'\n');
  return placed;
}

// Measures a table on first use and keeps the grid until an edit erases it. The shared pointer
// lets a caller go on using a grid after it has left the cache.
std::shared_ptr<const NoteTableGeometry> NoteEditor::tableGeometry(
    const std::string& attachment) const {
  if (const auto cached = geometry_.find(attachment); cached != geometry_.end())
    return cached->second;
  std::shared_ptr<const NoteTableGeometry> grid;
  if (const auto table = tables_.find(attachment); table != tables_.end()) {
    grid = std::make_shared<NoteTableGeometry>(measureTable(table->second, *textMeasurer()));
  } else if (damagedTables_.contains(attachment)) {
    grid = std::make_shared<NoteTableGeometry>(damagedTableGeometry(*textMeasurer()));
  } else {
    // An unknown identifier is not cached, so a table stored under it later is still found.
    return nullptr;
  }
  geometry_[attachment] = grid;
  return grid;
}

bool NoteEditor::insertTable() {
  NoteTable table =
      selection_.length > 0 ? tableOfText(selectedText()) : NoteTable{{{"", ""}, {"", ""}}};
  const std::string identifier = uuidV4String();
  // Stored before the caret enters it: enterCell reads the cell's text to find its end.
  tables_[identifier] = std::move(table);
  changedTables_.insert(identifier);
  // The table takes a paragraph of its own, in body style, where the selection was.
  TextAttributes attributes;
  attributes.character.attachment = identifier;
  // Both neighbours are looked at before the replacement, which changes the text and its offsets.
  const auto& text = document_.text();
  const bool textBefore = selection_.location > 0 && !isLineBreak(text[selection_.location - 1]);
  const bool textAfter = selection_.end() < text.size() && !isLineBreak(text[selection_.end()]);
  document_.replace(selection_, u"\uFFFC", attributes);
  std::size_t at = selection_.location;
  // The break after the table goes in first, while `at` is still the table's offset; the one
  // before it then pushes the table on by one. With the caret between "ab" and "cd", the table
  // lands at 2, and after both breaks it is at 3, alone on its line.
  if (textAfter) document_.replace({at + 1, 0}, u"\n", TextAttributes{});
  if (textBefore) {
    const TextAttributes before = document_.attributesAt(at - 1);
    document_.replace({at, 0}, u"\n", before);
    ++at;
  }
  // Done once the breaks stand, so that the reset reaches the table's paragraph and not the text
  // it was inserted into.
  document_.setParagraphAttributes(document_.paragraphAt(at), {});
  // Notes puts the caret in the first cell, after its text.
  enterCell(identifier, at, {0, 0}, true);
  trailingParagraph_.reset();
  return true;
}

// Puts the document's own selection on the table's character at `at` and the caret in the cell, at
// its start or its end. The caret is set with offset 0 first because cellText finds the cell
// through it.
void NoteEditor::enterCell(const std::string& table, std::size_t at, NoteTableCell cell,
                           bool atEnd) {
  collapse(at);
  anchor_ = at;
  typingAttributes_.reset();
  tableCaret_ = TableCaret{table, at, cell, 0};
  if (atEnd) tableCaret_->offset = cellText().size();
}

// Needs a table caret. A damaged table or a cell outside the rows reads as empty. Cells are stored
// as UTF-8, but caret offsets count the UTF-16 units of this string.
std::u16string NoteEditor::cellText() const {
  const auto table = tables_.find(tableCaret_->table);
  if (table == tables_.end()) return {};
  const auto& rows = table->second.rows;
  const auto [row, column] = tableCaret_->cell;
  if (row >= rows.size() || column >= rows[row].size()) return {};
  return utf16FromUTF8(rows[row][column]);
}

void NoteEditor::setCellText(const std::u16string& text) {
  auto& table = tables_[tableCaret_->table];
  const auto [row, column] = tableCaret_->cell;
  // An empty table starts its first row where it is typed into.
  if (table.rows.empty()) table.rows.emplace_back(1);
  // A cell outside the rows takes no text, and the table is then not marked as changed.
  if (row >= table.rows.size() || column >= table.rows[row].size()) return;
  table.rows[row][column] = utf8FromUTF16(text);
  changedTables_.insert(tableCaret_->table);
  // The cached grid was measured with the old text; tableGeometry measures it again when next
  // asked.
  geometry_.erase(tableCaret_->table);
}

bool NoteEditor::insertInCell(std::u16string_view text) {
  if (text.empty()) return false;
  auto content = cellText();
  // The stored offset may lie past the end of the text, where insert would throw.
  const std::size_t offset = std::min(tableCaret_->offset, content.size());
  content.insert(offset, text);
  setCellText(content);
  tableCaret_->offset = offset + text.size();
  return true;
}

// Deletes backwards within the cell only. At its start it returns false and leaves the cell before
// it alone.
bool NoteEditor::deleteInCell() {
  auto content = cellText();
  std::size_t offset = std::min(tableCaret_->offset, content.size());
  if (offset == 0) return false;
  std::size_t from = offset - 1;
  // A surrogate pair goes as one. In "a" and an emoji with the caret at 3, unit 2 is a low
  // surrogate after a high one, so units 1 and 2 are erased and the caret ends at 1.
  if (from > 0 && content[from] >= 0xDC00 && content[from] < 0xE000 &&
      content[from - 1] >= 0xD800 && content[from - 1] < 0xDC00)
    --from;
  content.erase(from, offset - from);
  setCellText(content);
  tableCaret_->offset = from;
  return true;
}

// Returns true only when it added a row, not when it just moved the caret down.
bool NoteEditor::newlineInCell() {
  auto& table = tables_[tableCaret_->table];
  const std::size_t row = tableCaret_->cell.row;
  // Copied, as enterCell assigns a new table caret while it uses these values.
  const std::string identifier = tableCaret_->table;
  const std::size_t at = tableCaret_->at;
  // Return starts the next row at its first cell; in the last row it adds the row first, as
  // Notes does.
  bool added = false;
  if (row + 1 >= table.rows.size()) {
    std::size_t columns = 1;
    for (const auto& r : table.rows) columns = std::max(columns, r.size());
    // A table without rows gets two: the one the caret was in and the new one below it, each of
    // one cell.
    if (table.rows.empty()) table.rows.emplace_back(columns);
    table.rows.emplace_back(columns);
    changedTables_.insert(identifier);
    geometry_.erase(identifier);
    added = true;
  }
  enterCell(identifier, at, {row + 1, 0}, true);
  return added;
}

// In a table of two columns, Tab goes from {0, 1} to {1, 0} and Shift-Tab back. In the very last
// or first cell the caret stays there, goes to the end of the text, and the result is still true.
bool NoteEditor::moveToNextCell(bool backwards) {
  if (!tableCaret_) return false;
  const auto grid = tableGeometry(tableCaret_->table);
  if (!grid || grid->columns() == 0) return false;
  auto [row, column] = tableCaret_->cell;
  if (backwards) {
    if (column > 0) {
      --column;
    } else if (row > 0) {
      --row;
      column = grid->columns() - 1;
    }
  } else if (column + 1 < grid->columns()) {
    ++column;
  } else if (row + 1 < grid->rows()) {
    ++row;
    column = 0;
  }
  enterCell(tableCaret_->table, tableCaret_->at, {row, column}, true);
  return true;
}

// Returns true when it has dealt with the key: the table was selected, or the caret went from the
// line below into its last cell. False leaves the key to the caller.
bool NoteEditor::backspaceAtTable() {
  const std::size_t at = selection_.location;
  const auto& text = document_.text();
  if (selection_.length > 0 || at == 0) return false;
  if (isTableAt(at - 1)) {
    // As Notes does, the first Backspace selects the table, so nothing goes unseen.
    selection_ = {at - 1, 1};
    anchor_ = at - 1;
    typingAttributes_.reset();
    return true;
  }
  // The caret must be at the start of the line right below: at offset 5 the break is unit 4 and
  // the table unit 3.
  if (at < 2 || !isLineBreak(text[at - 1]) || !isTableAt(at - 2)) return false;
  const auto& attachment = document_.attributesAt(at - 2).character.attachment;
  const auto grid = tableGeometry(*attachment);
  // A damaged table has no cell to enter, so it is selected whole instead.
  if (!grid || grid->damaged || !tables_.contains(*attachment)) {
    selection_ = {at - 2, 1};
    anchor_ = at - 2;
    return true;
  }
  // At least one of each, so that the subtraction below cannot wrap round for an empty table; its
  // caret goes to {0, 0}.
  const std::size_t rows = std::max<std::size_t>(grid->rows(), 1);
  const std::size_t columns = std::max<std::size_t>(grid->columns(), 1);
  enterCell(*attachment, at - 2, {rows - 1, columns - 1}, true);
  return true;
}

bool NoteEditor::leaveTable() {
  if (!tableCaret_) return false;
  // Just after the table's character, still on its line. Read before the caret is reset.
  const std::size_t after = tableCaret_->at + 1;
  tableCaret_.reset();
  collapse(after);
  anchor_ = after;
  return true;
}

// Moves by one character and stops at either end of the cell; it does not go on to the next one.
void NoteEditor::moveInCell(int direction) {
  const auto content = cellText();
  std::size_t& offset = tableCaret_->offset;
  offset = std::min(offset, content.size());
  if (direction < 0 && offset > 0) {
    --offset;
    // Never stops inside a surrogate pair: with a pair in units 1 and 2, left from 3 goes to 1,
    // and right from 1 goes to 3.
    if (offset > 0 && content[offset] >= 0xDC00 && content[offset] < 0xE000) --offset;
  } else if (direction > 0 && offset < content.size()) {
    ++offset;
    if (offset < content.size() && content[offset] >= 0xDC00 && content[offset] < 0xE000) ++offset;
  }
}

// Moves by table rows, not by the lines inside a cell, and keeps the column.
void NoteEditor::moveCellVertically(int direction) {
  const auto grid = tableGeometry(tableCaret_->table);
  const auto [row, column] = tableCaret_->cell;
  const std::size_t at = tableCaret_->at;
  if (direction < 0 && row == 0) {
    // Up from the first row: the end of the line above the table.
    tableCaret_.reset();
    // The offset in front of the break before the table; a table that starts the note leaves the
    // caret at 0.
    const std::size_t before = at > 0 ? at - 1 : 0;
    collapse(before);
    anchor_ = before;
    return;
  }
  if (direction > 0 && (!grid || row + 1 >= grid->rows())) {
    leaveTable();
    return;
  }
  enterCell(tableCaret_->table, at, {direction < 0 ? row - 1 : row + 1, column}, true);
}

bool NoteEditor::clickTableCell(Point point, const Rect& frame) {
  // From here on, coordinates count from the top left of the whole text, scrolled part included.
  const Point inText{point.x - frame.minX(), point.y - frame.minY() + scrollOffset(frame)};
  const auto laidOut = layout(frame.width(), {.height = inText.y, .offset = 0});
  for (const auto& line : laidOut.lines()) {
    if (!line.table || inText.y < line.top || inText.y >= line.top + line.height) continue;
    const auto cell =
        line.table->cellAt({inText.x - line.indent, inText.y - line.top - kTableMargin});
    if (!cell) return false;
    const auto& attachment = document_.attributesAt(line.start).character.attachment;
    if (!attachment || !tables_.contains(*attachment)) return false;
    // Enters the cell first, because cellText below reads the cell the caret is in.
    enterCell(*attachment, line.start, *cell, false);
    // The caret goes where the click is in the cell's line, as in text.
    const auto content = cellText();
    const Rect box = line.table->cellFrame(*cell);
    const auto lines = cellLines(content);
    const double y = inText.y - line.top - kTableMargin - box.minY() - kTableCellPaddingY;
    // A click in the padding above the text counts as the first line, and one below it as the
    // last. The clamp to 0 also keeps a negative value out of the unsigned cast.
    const std::size_t index =
        std::min(lines.size() - 1, static_cast<std::size_t>(std::max(0.0, y) / kTableLineHeight));
    // The lines are views into `content`, so the distance between the pointers is the line's
    // offset in it; `content` must outlive them.
    const std::size_t lineStart = static_cast<std::size_t>(lines[index].data() - content.data());
    const double x = inText.x - line.indent - box.minX() - kTableCellPaddingX;
    const auto carets = textMeasurer()->caretPositions(lines[index], kTableFont);
    std::size_t offset = 0;
    // Goes to the nearer side of each character: with carets at 0, 7 and 14, x = 10 passes the
    // middle at 3.5 but not the one at 10.5, which gives offset 1.
    while (offset < lines[index].size() && offset + 1 < carets.size() &&
           x > (carets[offset] + carets[offset + 1]) / 2) {
      ++offset;
    }
    tableCaret_->offset = lineStart + offset;
    return true;
  }
  return false;
}

// The reverse of clickTableCell, with the same margins and padding, so a change to either must be
// made in both. Gives nothing without a table caret or when its line in this layout holds no
// table.
std::optional<Rect> NoteEditor::tableCaretRect(const NoteLayout& layout) const {
  if (!tableCaret_) return std::nullopt;
  const auto& lines = layout.lines();
  const std::size_t index = layout.lineOf(tableCaret_->at);
  if (index >= lines.size() || !lines[index].table) return std::nullopt;
  const auto& line = lines[index];
  const Rect box = line.table->cellFrame(tableCaret_->cell);
  const auto content = cellText();
  const std::size_t offset = std::min(tableCaret_->offset, content.size());
  const auto parts = cellLines(content);
  std::size_t row = 0;
  // Finds the last line that starts at or before the caret: with lines starting at 0 and 3, offset
  // 2 is in the first and offset 3 in the second.
  for (; row + 1 < parts.size(); ++row) {
    if (static_cast<std::size_t>(parts[row + 1].data() - content.data()) > offset) break;
  }
  const std::size_t start = static_cast<std::size_t>(parts[row].data() - content.data());
  // Only the text before the caret is measured, so the last position is the caret's x.
  const auto carets =
      textMeasurer()->caretPositions(parts[row].substr(0, offset - start), kTableFont);
  const double x = carets.empty() ? 0 : carets.back();
  return Rect(line.indent + box.minX() + kTableCellPaddingX + x,
              line.top + kTableMargin + box.minY() + kTableCellPaddingY +
                  static_cast<double>(row) * kTableLineHeight,
              0, kTableLineHeight);
}

}  // namespace ondrel::platform::notes
