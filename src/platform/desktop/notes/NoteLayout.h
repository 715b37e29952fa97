#pragma once
// Where the simulated Notes draws a note's text: its paragraphs in their styles' fonts (title,
// heading and subheading larger and bold, monostyled text in the monospaced face, every other
// style in body text), wrapped at the editor's width into lines, each line as high as its font
// asks, `inset` in from either side of the width (a table's grid too). A block quote's text starts
// after a margin that holds its bar, a list item's after one
// that holds its marker, and below the top level a list item stands `kListIndent` further right
// for each level (its marker with it); a paragraph wraps within what is left of the width.
// Accessibility's bounds of a range, the caret and selection the screen draws and the offset a
// click hits are all read from one layout, so they agree with each other and with the
// measurer's fonts.
//
// Coordinates are relative to the top-left of the text (the editor's frame), x to the right and
// y downwards. A value that does not refer to the document: it shares the lines it laid out
// with the cache it was given, if any, which changes them only while no layout holds them.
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

// The editor's text inset, as a Mac's text view insets its text: the margin between either side
// of the editor and its text (a layout's `inset`).
constexpr double kTextInset = 16;
// How far right each list level stands of the one above it.
constexpr double kListIndent = 24;
// The leading margin of a list item, between its level's indent and its text: its marker (bullet,
// dash, number or checklist circle) is drawn there, inside the text area, and every line of the
// item starts after it.
constexpr double kListMarkerMargin = 22;
// The leading margin of a block quote's text, which holds the quote's bar.
constexpr double kBlockQuoteMargin = 14;
// The x at which a paragraph's lines start after the inset: a block quote's margin, then a list
// item's level indent and marker margin.
double indentOf(const ParagraphAttributes& paragraph);

struct NoteLine {
  std::size_t start = 0;       // the first unit drawn on the line
  std::size_t end = 0;         // after the last, before the paragraph's line break
  std::size_t paragraph = 0;   // index in `NoteDocument::allParagraphs()`
  bool endsParagraph = false;  // false: the paragraph wraps onto the next line
  double top = 0;
  double height = 0;
  double indent = 0;  // the x where the line's text (and its paragraph's marker) starts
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
// knows: as high as the grid and its margins, as wide as the grid standing at `left` (its carets
// then in `carets`).
void placeTableLine(const NoteDocument& document, const NoteTableSizer& tables, NoteLine& line,
                    std::vector<double>& carets, double left);

// How far to lay a note out: every line that starts above `height` or at or before `offset`,
// and no further (a long note is laid out only as far as it is read or drawn).
struct NoteLayoutExtent {
  double height = std::numeric_limits<double>::infinity();
  std::size_t offset = std::numeric_limits<std::size_t>::max();
};

namespace detail {
struct LaidParagraph;
struct LaidNote;
}  // namespace detail

// What the layouts of one note keep between reads: the note's lines as far as they were laid
// out, for the revision of the document, the width, the measurer and the table grids they were
// laid out for, and each paragraph laid out whole, its lines relative to its start and top. A
// later layout of the same revision shares those lines (each read of a key costs nothing more
// than its extent's end found among them); after a change it keeps the lines before the first
// paragraph the change touched, lays out again the paragraphs it touched and moves the lines
// after them by what those gained (after a change too long to lay out ahead of the reads, the
// paragraphs after it are placed again from their kept shaping as far as reads reach), so a
// key costs the paragraphs it touched and a move of the lines after them, not their layout. A
// table's paragraph is laid out anew whenever its grid is a new one (a table changes without its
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
  // The note's lines, still right for `document` and its tables (those that are not are cut
  // off), never shared with a layout while they are changed.
  void take(const NoteDocument& document, double width, double inset, const TextMeasurer& measurer,
            std::optional<ParagraphAttributes> trailing, const NoteTableSizer& tables);
  // Takes the paragraphs from `paragraph` on out of the lines; those that start after
  // `droppedTo` are kept for later, moved to start `movedTo` where `droppedTo` ended.
  void cut(std::size_t paragraph, std::size_t droppedTo, std::size_t movedTo);
  // Lays out again the paragraphs from `first` to `kept` (the first one `change` left as it
  // was, moved) and moves the lines from `kept` on by what they gained; false, changing
  // nothing, when the text between is too long to lay out whole ahead of the reads.
  bool relay(const NoteDocument& document, const TextMeasurer& measurer,
             std::optional<ParagraphAttributes> trailing, const NoteTableSizer& tables,
             std::size_t first, std::size_t kept, const NoteDocument::Change& change);
  // Lays the lines out on as far as `extent` asks.
  void extend(const NoteDocument& document, const TextMeasurer& measurer,
              std::optional<ParagraphAttributes> trailing, const NoteTableSizer& tables,
              const NoteLayoutExtent& extent);
  detail::LaidNote& owned();

  std::uint64_t revision_ = 0;
  double width_ = -1;
  double inset_ = 0;
  const TextMeasurer* measurer_ = nullptr;
  bool sizesTables_ = false;
  std::shared_ptr<detail::LaidNote> note_;
  // Paragraphs laid out whole after the note's lines, by start from the last (the next one
  // the lines reach is at the back).
  std::vector<Entry> spare_;
};

class NoteLayout {
 public:
  using Extent = NoteLayoutExtent;
  // `trailing`: the attributes of an empty last paragraph, which has no unit to carry them.
  // `tables`: the grids of the note's table attachments. `cache`: the lines kept from earlier
  // layouts of the same note, taken where still right and laid on as far as this one reaches.
  // `inset`: the margin left and right of the text within `width`.
  NoteLayout(const NoteDocument& document, double width, const TextMeasurer& measurer,
             std::optional<ParagraphAttributes> trailing = std::nullopt, Extent extent = {},
             const NoteTableSizer& tables = {}, NoteLayoutCache* cache = nullptr, double inset = 0);

  std::span<const NoteLine> lines() const { return lines_; }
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
  bool isTrailingSurrogateAt(const NoteLine& line, std::size_t offset) const;

  std::size_t length_ = 0;
  double width_;
  double inset_;
  // The lines of the revision, shared with the cache and the other layouts of it; this layout's
  // are the first of them, as far as its extent reaches.
  std::shared_ptr<const detail::LaidNote> note_;
  std::span<const NoteLine> lines_;
  bool complete_ = false;
};

}  // namespace ondrel::platform::notes
