#pragma once
// Where the simulated Notes draws a note's text: its paragraphs in their styles' fonts (title,
// heading and subheading larger and bold, monostyled text in the monospaced face, every other
// style in body text), wrapped at the editor's width into lines, each line as high as its font
// asks. Accessibility's bounds of a range, the caret and selection the screen draws and the
// offset a click hits are all read from one layout, so they agree with each other and with
// the measurer's fonts.
//
// Coordinates are relative to the top-left of the text (the editor's frame), x to the right and
// y downwards. A value that does not refer to the document: it shares the paragraphs it laid
// out (which never change) with the cache it was given, if any.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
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
  // The x of the caret before each unit of [start, end] (end − start + 1 values), held by the
  // layout's paragraph.
  std::span<const double> carets;
  double caretX(std::size_t offset) const { return carets[offset - start]; }
  // A paragraph that is one table attachment is one line holding the table's grid, which
  // stands `kTableMargin` below the line's top.
  std::shared_ptr<const NoteTableGeometry> table;
};

// Makes `line` the line of a table when it is a paragraph of one table attachment that `tables`
// knows: as high as the grid and its margins, as wide as the grid (its carets then in `carets`).
void placeTableLine(const NoteDocument& document, const NoteTableSizer& tables, NoteLine& line,
                    std::vector<double>& carets);

namespace detail {
struct LaidParagraph;
}

// What the layouts of one note keep between reads: each paragraph laid out whole, its lines
// relative to its start and top, for the revision of the document, the width and the measurer
// they were laid out for. A later layout takes the paragraphs that the changes since did not
// touch as they are (those after a change moved by what it added) and shapes only the others,
// so a read anywhere in a long note costs its lines' positions, not their shaping. The
// paragraphs of a table attachment are always laid out anew (a table changes without its
// text). Not synchronised: its owner locks it, as it locks the document.
class NoteLayoutCache {
 public:
  NoteLayoutCache();
  ~NoteLayoutCache();
  NoteLayoutCache(const NoteLayoutCache&);
  NoteLayoutCache& operator=(const NoteLayoutCache&);

  void clear();

 private:
  friend class NoteLayout;
  struct Entry {
    std::size_t start = 0;
    std::shared_ptr<const detail::LaidParagraph> laid;
  };
  // The paragraphs still right for `document`, by start, leaving the cache empty until `keep`.
  std::vector<Entry> take(const NoteDocument& document, double width, const TextMeasurer& measurer);
  void keep(std::vector<Entry> entries) { entries_ = std::move(entries); }

  std::uint64_t revision_ = 0;
  double width_ = -1;
  const TextMeasurer* measurer_ = nullptr;
  std::vector<Entry> entries_;
};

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
  // `tables`: the grids of the note's table attachments. `cache`: the paragraphs kept from
  // earlier layouts of the same note, taken where still right and given this layout's.
  NoteLayout(const NoteDocument& document, double width, const TextMeasurer& measurer,
             std::optional<ParagraphStyle> trailingStyle = std::nullopt, Extent extent = {},
             const NoteTableSizer& tables = {}, NoteLayoutCache* cache = nullptr);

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
  // Appends the lines of `laid` (starting at `start`, at `top`) that the extent asks for; false
  // when it ended them.
  bool addLines(const detail::LaidParagraph& laid, std::size_t from, std::size_t start,
                std::size_t index, double& top, const Extent& extent);
  bool isTrailingSurrogateAt(const NoteLine& line, std::size_t offset) const;

  std::size_t length_ = 0;
  double width_;
  // By paragraph index: each paragraph's lines and text, and where it starts.
  std::vector<std::shared_ptr<const detail::LaidParagraph>> paragraphs_;
  std::vector<std::size_t> starts_;
  std::vector<NoteLine> lines_;
  bool complete_ = false;
};

}  // namespace ondrel::platform::notes
