#pragma once
// Where the simulated Notes draws a table attachment: a grid in a paragraph of its own, each
// column as wide as its widest cell line (within a minimum and a maximum; a longer line is cut at
// the cell's edge), each row as high as its tallest cell's lines (a cell's text breaks only at its
// own line breaks), the cell text in body text. A table whose data is damaged is one box that says
// so. Coordinates are relative to the grid's top-left. Values; any thread.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/Geometry.h"
#include "platform/desktop/TextMeasurer.h"
#include "platform/desktop/notes/NoteStoreFormat.h"

namespace ondrel::platform::notes {

inline constexpr std::string_view kDamagedTableText = "This table can\u2019t be shown.";
inline constexpr double kTableCellPaddingX = 8;
inline constexpr double kTableCellPaddingY = 4;
inline constexpr double kTableLineHeight = 17;
inline constexpr double kTableMinimumColumnWidth = 48;
inline constexpr double kTableMaximumColumnWidth = 320;
// The room above and below the grid in its line.
inline constexpr double kTableMargin = 6;
inline const TextFont kTableFont{.size = 13};

// A cell of a table: its row and column.
struct NoteTableCell {
  std::size_t row = 0;
  std::size_t column = 0;
  bool operator==(const NoteTableCell&) const = default;
};

struct NoteTableGeometry {
  std::vector<double> columnLefts;  // one more than the columns: the last is the grid's width
  std::vector<double> rowTops;      // one more than the rows: the last is the grid's height
  bool damaged = false;             // drawn as one box holding `kDamagedTableText`
  double width() const { return columnLefts.empty() ? 0 : columnLefts.back(); }
  double height() const { return rowTops.empty() ? 0 : rowTops.back(); }
  std::size_t rows() const { return rowTops.empty() ? 0 : rowTops.size() - 1; }
  std::size_t columns() const { return columnLefts.empty() ? 0 : columnLefts.size() - 1; }
  Rect cellFrame(NoteTableCell cell) const;
  // The cell under `point`; nothing outside the grid (and for a damaged table).
  std::optional<NoteTableCell> cellAt(Point point) const;
  // The first row whose bottom is below `y`.
  std::size_t rowAt(double y) const;
};

// A table's grid; a table without rows or columns is drawn as one empty cell, which is where
// typing into it starts its first row.
NoteTableGeometry measureTable(const NoteTable& table, const TextMeasurer& measurer);
NoteTableGeometry damagedTableGeometry(const TextMeasurer& measurer);

// The lines of a cell's text, as it is drawn (its own line breaks).
std::vector<std::u16string_view> cellLines(std::u16string_view text);

// What the layout asks for each table attachment it meets: the grid of the attachment's table,
// or nothing when the attachment is no table (it is then drawn as a character).
using NoteTableSizer =
    std::function<std::shared_ptr<const NoteTableGeometry>(const std::string& attachment)>;

}  // namespace ondrel::platform::notes
