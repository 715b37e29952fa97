/*
 * Turns a table's cell text into column and row edges, maps points back to cells, and fits a grid
 * into a note's text line. Measuring splits each cell with `cellLines`, and the running sums it
 * builds serve the hit tests as sorted lists to search. `placeTableLine` gets its grid from the
 * caller's sizer and changes the line only once every check has passed.
 */
#include "platform/desktop/notes/NoteTableLayout.h"

#include <algorithm>

#include "platform/Utf8.h"
#include "platform/desktop/TextGeometry.h"
#include "platform/desktop/notes/NoteLayout.h"

namespace ondrel::platform::notes {
namespace {

double lineWidth(std::u16string_view line, const TextMeasurer& measurer) {
  if (line.empty()) return 0;
  const auto carets = measurer.caretPositions(line, kTableFont);
  return carets.empty() ? 0 : carets.back();
}

}  // namespace

// The views point into `text`, so its storage must outlive them. Empty text gives one empty line,
// and a trailing break adds an empty last line.
std::vector<std::u16string_view> cellLines(std::u16string_view text) {
  std::vector<std::u16string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!isLineBreak(text[i])) continue;
    lines.push_back(text.substr(start, i - start));
    // CR followed by LF counts as one break, so the pair adds no empty line.
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

Rect NoteTableGeometry::cellFrame(NoteTableCell cell) const {
  if (cell.row >= rows() || cell.column >= columns()) return {};
  return {columnLefts[cell.column], rowTops[cell.row],
          columnLefts[cell.column + 1] - columnLefts[cell.column],
          rowTops[cell.row + 1] - rowTops[cell.row]};
}

std::size_t NoteTableGeometry::rowAt(double y) const {
  if (rows() == 0) return 0;
  // Searching from the second edge finds the row's bottom. With tops {0, 25, 50}, y = 25 finds 50
  // at index 2, giving row 1; a y past the end is held to the last row.
  const auto below = std::upper_bound(rowTops.begin() + 1, rowTops.end(), y);
  return std::min(rows() - 1, static_cast<std::size_t>(below - rowTops.begin()) - 1);
}

std::optional<NoteTableCell> NoteTableGeometry::cellAt(Point point) const {
  // The right and bottom edges lie outside, and an empty grid fails here too, before `columns() -
  // 1` could wrap.
  if (damaged || point.x < 0 || point.y < 0 || point.x >= width() || point.y >= height())
    return std::nullopt;
  const auto right = std::upper_bound(columnLefts.begin() + 1, columnLefts.end(), point.x);
  const auto column =
      std::min(columns() - 1, static_cast<std::size_t>(right - columnLefts.begin()) - 1);
  return NoteTableCell{rowAt(point.y), column};
}

NoteTableGeometry measureTable(const NoteTable& table, const TextMeasurer& measurer) {
  std::size_t columns = 0;
  for (const auto& row : table.rows) columns = std::max(columns, row.size());
  const std::size_t rows = columns == 0 ? 1 : table.rows.size();
  columns = std::max<std::size_t>(columns, 1);
  std::vector<double> widths(columns, kTableMinimumColumnWidth);
  NoteTableGeometry geometry;
  geometry.rowTops.reserve(rows + 1);
  geometry.rowTops.push_back(0);
  for (std::size_t r = 0; r < rows; ++r) {
    std::size_t lines = 1;
    if (r < table.rows.size()) {
      for (std::size_t c = 0; c < table.rows[r].size(); ++c) {
        const auto text = utf16FromUTF8(table.rows[r][c]);
        const auto parts = cellLines(text);
        lines = std::max(lines, parts.size());
        for (const auto part : parts) {
          const double width = lineWidth(part, measurer) + 2 * kTableCellPaddingX;
          // The lower bound is the widest line so far, so a column only grows: from 48, a width of
          // 60 gives 60, a later 50 keeps 60, and 500 stops at 320.
          widths[c] = std::clamp(width, widths[c], kTableMaximumColumnWidth);
        }
      }
    }
    geometry.rowTops.push_back(geometry.rowTops.back() +
                               static_cast<double>(lines) * kTableLineHeight +
                               2 * kTableCellPaddingY);
  }
  geometry.columnLefts.reserve(columns + 1);
  geometry.columnLefts.push_back(0);
  for (const double width : widths)
    geometry.columnLefts.push_back(geometry.columnLefts.back() + width);
  return geometry;
}

NoteTableGeometry damagedTableGeometry(const TextMeasurer& measurer) {
  const double width =
      lineWidth(utf16FromUTF8(kDamagedTableText), measurer) + 2 * kTableCellPaddingX;
  NoteTableGeometry geometry;
  geometry.columnLefts = {0, width};
  geometry.rowTops = {0, kTableLineHeight + 2 * kTableCellPaddingY};
  geometry.damaged = true;
  return geometry;
}

void placeTableLine(const NoteDocument& document, const NoteTableSizer& tables, NoteLine& line,
                    std::vector<double>& carets, double left) {
  const auto& text = document.text();
  if (line.end != line.start + 1 || !line.endsParagraph || text[line.start] != u'\uFFFC') return;
  // An attachment wrapped onto the last line of a longer paragraph also ends it, so the character
  // before must be a break.
  if (line.start > 0 && !isLineBreak(text[line.start - 1])) return;
  const auto& attachment = document.attributesAt(line.start).character.attachment;
  if (!attachment) return;
  auto grid = tables(*attachment);
  if (!grid) return;
  line.height = grid->height() + 2 * kTableMargin;
  // Two carets, one at each side of the grid, since the line holds a single character.
  carets = {left, left + grid->width()};
  line.carets = carets;
  line.indent = left;  // a grid stands at the text's left edge, whatever its style
  line.table = std::move(grid);
}

}  // namespace ondrel::platform::notes
