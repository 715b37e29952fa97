#pragma once
// Where the simulated Notes draws a note's text: its paragraphs in their styles' fonts (title,
// heading and subheading larger and bold, monostyled text in the monospaced face, every other
// style in body text), wrapped at the editor's width into lines, each line as high as its font
// asks. Accessibility's bounds of a range, the caret and selection the screen draws and the
// offset a click hits are all read from one layout, so they agree with each other and with
// the measurer's fonts.
//
// Coordinates are relative to the top-left of the text (the editor's frame), x to the right and
// y downwards. A value: it keeps its own copy of the text it laid out, not the document.
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/Geometry.h"
#include "platform/desktop/TextMeasurer.h"
#include "platform/desktop/notes/NoteDocument.h"
#include "platform/desktop/notes/NoteTableLayout.h"

namespace ondrel::platform::notes {

// The font and line height of a paragraph style. The screen page's style sheet gives the same
// styles the same faces and weights (bold for title, heading and subheading, the monospaced
// face for monostyled text); the sizes and line heights reach it with each line.
struct ParagraphTypography {
  TextFont font;
  double lineHeight = 17;
};
ParagraphTypography typographyOf(ParagraphStyle style);

struct NoteLine {
  std::size_t start = 0;       // the first unit drawn on the line
  std::size_t end = 0;         // after the last, before the paragraph's line break
  std::size_t paragraph = 0;   // index in `NoteDocument::allParagraphs()`
  bool endsParagraph = false;  // false: the paragraph wraps onto the next line
  double top = 0;
  double height = 0;
  TextFont font;  // the paragraph's font (bold and italic runs change only their weight or slant)
  // The x of the caret before each unit of [start, end] (end − start + 1 values).
  std::vector<double> carets;
  double caretX(std::size_t offset) const { return carets[offset - start]; }
  // A paragraph that is one table attachment is one line holding the table's grid, which
  // stands `kTableMargin` below the line's top.
  std::shared_ptr<const NoteTableGeometry> table;
};

// Makes `line` the line of a table when it is a paragraph of one table attachment that `tables`
// knows: as high as the grid and its margins, as wide as the grid.
void placeTableLine(const NoteDocument& document, const NoteTableSizer& tables, NoteLine& line);

// How far to lay a note out: every line that starts above `height` or at or before `offset`,
// and no further (a long note is laid out only as far as it is read or drawn).
struct NoteLayoutExtent {
  double height = std::numeric_limits<double>::infinity();
  std::size_t offset = std::numeric_limits<std::size_t>::max();
};

class NoteLayout {
 public:
  using Extent = NoteLayoutExtent;
  // `trailingStyle`: the style of an empty last paragraph, which has no unit to carry one.
  // `tables`: the grids of the note's table attachments.
  NoteLayout(const NoteDocument& document, double width, const TextMeasurer& measurer,
             std::optional<ParagraphStyle> trailingStyle = std::nullopt, Extent extent = {},
             const NoteTableSizer& tables = {});

  const std::vector<NoteLine>& lines() const { return lines_; }
  // Whether the lines reach the end of the text (else the extent ended them).
  bool isComplete() const { return complete_; }
  double height() const { return lines_.empty() ? 0 : lines_.back().top + lines_.back().height; }

  // The line a caret at `offset` stands on (a wrapped line's end is the next line's start).
  std::size_t lineOf(std::size_t offset) const;
  // On one line the run of the range's characters (a collapsed range is a caret of width 0),
  // over several lines those lines at the full width. (Ranges are read on the lines laid out:
  // lay out at least as far as the range's end.)
  Rect boundsForRange(TextRange range) const;
  // One band per line the range covers, as the selection is drawn: a line the selection goes on
  // past ends at its last character, or at the full width when its paragraph's break is
  // selected too.
  std::vector<Rect> selectionRects(TextRange range) const;
  // The caret offset a click at `point` puts: on the line under it (the first or last line
  // above or below the text), before the character whose left half it hits, after the one
  // whose right half it hits.
  std::size_t offsetAt(Point point) const;

 private:
  std::size_t lineOfEnd(std::size_t offset) const;
  std::size_t clamped(std::size_t offset) const;

  std::size_t length_ = 0;
  std::u16string text_;  // the text of the lines laid out
  double width_;
  std::vector<NoteLine> lines_;
  bool complete_ = false;
};

}  // namespace ondrel::platform::notes
