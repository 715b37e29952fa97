#pragma once
// A text view's rows: where each laid-out line starts and how wide it is, kept for the metrics
// they were laid out with. An edit marks the units it touched; the next use lays out again only
// from the row before the edited word until a row starts where one started before (at a word
// after the edit), so a key typed into a text of megabytes costs a few rows, not the whole text.
// Every row is one line height high; a row's units are placed one after another from the left
// edge (wrapping happens only between rows), so any row is laid out alone from its start.
//
// The line breaking is the text view's: words wrap at spaces and line breaks (and after a hyphen
// that a letter follows), spaces stay on their line, a word wider than a line breaks where it
// reaches the edge. Main executor only.
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/desktop/Geometry.h"
#include "ui/Font.h"
#include "ui/TextEditing.h"

namespace ondrel::ui::internal {

// What the rows depend on besides the text.
struct TextRowMetrics {
  Font font;
  double left = 0;   // where a line starts
  double right = 0;  // where it must end
  double top = 0;
  double lineHeight = 0;
  bool wordWraps = true;
  bool operator==(const TextRowMetrics&) const = default;
};

class TextRows {
 public:
  struct Row {
    std::size_t start = 0;
    double width = 0;  // from the left edge to the end of its last unit
  };
  // The width of the attachment character at an index (nullopt: an ordinary character).
  using AttachmentWidth = std::function<std::optional<double>(std::size_t)>;

  // The text changed: `range` of the text before became `inserted` units.
  void replaced(TextRange range, std::size_t inserted);
  // Forgets every row (the whole text was replaced).
  void invalidate() { rows_.clear(); }

  // Brings the rows up to date with `text` and `metrics`; at least one row, the last one empty
  // when the text is empty or ends with a line break.
  void update(std::u16string_view text, const TextRowMetrics& metrics,
              const AttachmentWidth& attachmentWidth);
  const std::vector<Row>& rows() const { return rows_; }
  double widest() const { return widest_; }
  // The rows holding at least one unit (all but an empty last one).
  std::size_t filledRows(std::size_t length) const {
    return !rows_.empty() && rows_.back().start >= length ? rows_.size() - 1 : rows_.size();
  }
  // The row holding the unit at `index` (the last row for the end).
  std::size_t rowOf(std::size_t index) const;
  // Tells `visit` the rectangle of each unit of row `row` in order, until it answers false.
  void visitRow(std::u16string_view text, std::size_t row,
                const std::function<bool(std::size_t, const platform::Rect&)>& visit);

 private:
  double advance(std::u16string_view text, std::size_t i);
  // Lays out from `from` (the start of a text or a unit after a space or a line break, where a
  // row begins with nothing carried over), appending rows to `out`, until `stop` takes the start
  // of a next row (not appended) or the text ends; the start of the row it stopped at, if any.
  std::optional<std::size_t> layOut(std::u16string_view text, std::size_t from,
                                    std::vector<Row>& out,
                                    const std::function<bool(std::size_t)>& stop);

  std::vector<Row> rows_;
  double widest_ = 0;
  TextRowMetrics metrics_;
  AttachmentWidth attachmentWidth_;
  // The units whose rows are not known, as the text is now; none: the rows are up to date.
  std::optional<TextRange> dirty_;
  // ASCII widths for the metrics' font (negative: not measured yet), measured once a font: a long
  // text is mostly a few dozen characters again. The views of a thread share one table a font (a
  // table of its own was half of a small view).
  std::shared_ptr<std::array<double, 128>> asciiWidths_;
};

}  // namespace ondrel::ui::internal
