#pragma once
// A note's content as its readers share it: paragraphs with their style, list kind and level,
// checklist state and quote, each a sequence of spans with the character styles the note gives
// them, tables as grids of cell texts, and attachments that could not be read as placeholders.
// The quick-open preview, the Markdown and plain-text copies, the Markdown export and the PDF
// are all made from this one reading, whether it came from the store's note body or from the
// body script's HTML.
//
// Styles come from the note's attributes only: the characters of a span are the note's own, so
// `markdown` escapes every character that Markdown would read as syntax (emphasis markers,
// backslashes, brackets, a "#" or "1." at a line's start, leading spaces…) and `plainText`
// keeps them as they are. Both are one walk over the content, linear in its size. A value;
// the functions are pure and safe from any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notes/NoteImage.h"

namespace ondrel {

struct NoteTextSpan {
  std::string text;  // UTF-8, the note's characters
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strikethrough = false;
  bool code = false;  // monospaced inside a line of text
  std::optional<std::string> link;
  // An image attachment instead of text: its index in `NoteContent::images`, or -1 for one that
  // could not be read.
  std::optional<int> image;
  bool operator==(const NoteTextSpan&) const = default;
};

enum class NoteParagraphStyle {
  body,
  title,
  heading,
  subheading,
  monostyled,
  bulletedList,
  dashedList,
  numberedList,
  checklist,
};

struct NoteBlock {
  enum class Kind { paragraph, table, damagedTable };
  Kind kind = Kind::paragraph;
  NoteParagraphStyle style = NoteParagraphStyle::body;
  int level = 0;  // list items: 0 at the top, one more for each indent
  bool checked = false;
  bool quote = false;
  std::vector<NoteTextSpan> spans;             // paragraph
  std::vector<std::vector<std::string>> rows;  // table: the first row is the header
  bool operator==(const NoteBlock&) const = default;

  bool isListItem() const;
  // The paragraph's characters, spans joined (images count as none).
  std::string text() const;
};

struct NoteContent {
  std::vector<NoteBlock> blocks;
  std::vector<NoteImage> images;
  bool operator==(const NoteContent&) const = default;

  // The text of a table attachment that could not be read.
  static std::string damagedTablePlaceholder();

  // Markdown that a CommonMark reader (with pipe tables, task items and strikethrough) reads back
  // as this content: headings, block quotes with "> " on every line, fenced monostyled blocks,
  // nested lists, pipe tables, emphasis, strikethrough, code spans and links. Consecutive lines of
  // one block end in hard line breaks; blocks are separated by a blank line. Underline and
  // highlight have no Markdown and are left out.
  std::string markdown() const;
  // The note's characters: one line per paragraph, a table as its rows of tab-separated cells,
  // an image as "[Image n]", a damaged table as its placeholder; empty lines at both ends left out.
  std::string plainText() const;

  // `text` as characters of a Markdown paragraph (or heading, with `inHeading`) that starts a
  // line when `atLineStart`: every character a reader would take as syntax is escaped.
  static std::string escapeMarkdown(std::string_view text, bool atLineStart, bool inHeading);
};

}  // namespace ondrel
